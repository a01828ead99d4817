import { expect, test } from "vitest";

import { kept_if_same } from "./kept_state";

const list = [1];
const state = { text: "a", count: 1, list };

test.each([
  ["the same members", { text: "a", count: 1, list }, true],
  ["an equal but new list", { text: "a", count: 1, list: [1] }, false],
  ["a changed member", { text: "b", count: 1, list }, false],
  ["a member more", { text: "a", count: 1, list, more: true }, false],
])("%s keeps the state: %s", (_name, next, kept) => {
  expect(kept_if_same(state, next as typeof state) === state).toBe(kept);
});
