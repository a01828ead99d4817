import { describe, expect, test } from "vitest";

import {
  catalog_model,
  needs_account,
  prompt_blank,
  quote_for,
  read_generation_account,
  with_reference_ids,
} from "./generation_form";

describe("the account of a catalog load", () => {
  test.each([
    ["nothing", null, { connected: false, balance: 0, url: "", email: "" }],
    ["not connected", { connected: false, balance: 5 }, { connected: false, balance: 5 }],
    [
      "connected",
      { connected: true, balance: 12, id: "u1", url: "https://c", email: "a@b" },
      { connected: true, balance: 12, id: "u1", url: "https://c", email: "a@b" },
    ],
    ["a balance that is no number", { connected: true, balance: "9" }, { balance: 0 }],
    ["connected as a string", { connected: "true" }, { connected: false }],
  ])("%s", (_name, reply, expected) => {
    expect(read_generation_account(reply)).toMatchObject(expected);
  });
});

const account = { connected: true, balance: 10, url: "", email: "" };

test.each([
  ["signed out", { ...account, connected: false }, undefined, true],
  ["no quote yet", account, undefined, false],
  ["enough credits", account, { inputText: "{}", costCredits: 10 }, false],
  ["too few credits", account, { inputText: "{}", costCredits: 11 }, true],
  ["a quote without a cost", account, { inputText: "{}" }, false],
])("a submission %s needs the account screen: %s", (_name, who, quote, expected) => {
  expect(needs_account(who, quote)).toBe(expected);
});

test.each([
  [{}, true],
  [{ prompt: "  \n" }, true],
  [{ prompt: " 猫 " }, false],
])("the prompt of %j is blank: %s", (input, expected) => {
  expect(prompt_blank(input)).toBe(expected);
});

test("references are written into the input, and an empty list drops them", () => {
  expect(with_reference_ids({ prompt: "a" }, ["r1", "r2"])).toEqual({
    prompt: "a",
    referenceIds: ["r1", "r2"],
  });
  const input = { prompt: "a", referenceIds: ["r1"] };
  expect(with_reference_ids(input, [])).toEqual({ prompt: "a" });
  expect(input.referenceIds).toEqual(["r1"]);
});

test("the model the input names, else the catalog's first", () => {
  const models = [{ id: "m1" }, { id: "m2" }];
  expect(catalog_model(models, "m2")?.id).toBe("m2");
  expect(catalog_model(models, "gone")?.id).toBe("m1");
  expect(catalog_model([], "m1")).toBeUndefined();
});

test("a quote belongs only to the input it was made for", () => {
  const quote = { inputText: '{"prompt":"a"}', costCredits: 2 };
  expect(quote_for(quote, '{"prompt":"a"}')).toBe(quote);
  expect(quote_for(quote, '{"prompt":"b"}')).toBeUndefined();
  expect(quote_for(undefined, "{}")).toBeUndefined();
});
