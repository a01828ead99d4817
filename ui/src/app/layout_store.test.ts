// @vitest-environment jsdom
import { beforeEach, expect, test } from "vitest";

import {
  read_assistant_shown,
  stored_layout,
  store_assistant_shown,
  store_layout,
} from "./layout_store";

beforeEach(() => localStorage.clear());

test.each<[string, string | null, Record<string, number> | undefined]>([
  [
    "a layout with one size per panel is used",
    '{"main":{"assistant":30,"edit":70}}',
    { assistant: 30, edit: 70 },
  ],
  ["a layout with another number of panels is ignored", '{"main":{"edit":100}}', undefined],
  ["a layout naming other panels is ignored", '{"main":{"assistant":30,"bin":70}}', undefined],
  ["unreadable storage counts as empty", "{not json", undefined],
  ["nothing stored", null, undefined],
])("stored_layout: %s", (_, stored, expected) => {
  if (stored !== null) localStorage.setItem("vantory.layouts.v1", stored);
  expect(stored_layout("main", ["assistant", "edit"])).toEqual(expected);
});

test("each group's layout is kept under its own key beside the others", () => {
  localStorage.setItem("vantory.layouts.v1", "{not json");
  store_layout("main", { assistant: 40, edit: 60 });
  store_layout("main-solo", { edit: 100 });
  expect(JSON.parse(localStorage.getItem("vantory.layouts.v1") as string)).toEqual({
    main: { assistant: 40, edit: 60 },
    "main-solo": { edit: 100 },
  });
});

test.each([
  [null, true],
  ["0", false],
  ["1", true],
  ["yes", true],
])("the assistant panel with %s stored is shown: %s", (stored, shown) => {
  if (stored !== null) localStorage.setItem("vantory.assistant", stored);
  expect(read_assistant_shown()).toBe(shown);
  store_assistant_shown(!shown);
  expect(localStorage.getItem("vantory.assistant")).toBe(shown ? "0" : "1");
});
