import { expect, test } from "vitest";

import { is_generation_event } from "./use_generation_jobs";

test.each([
  ["a generation tool by its tool name", { tool: { toolName: "generate_image" } }, true],
  ["a generation tool by the tool's name", { tool: { name: "generate_video" } }, true],
  ["a generation tool by the event's title", { toolTitle: "generate_music" }, true],
  [
    "the tool name before the title",
    { tool: { toolName: "get_project" }, toolTitle: "generate_image" },
    false,
  ],
  ["the end of a turn", { stage: "complete" }, true],
  ["another tool", { tool: { toolName: "list_generation_jobs" } }, false],
  ["a reply", { stage: "reply", delta: "generate_image" }, false],
  ["no event", null, false],
])("%s", (_, payload, expected) => {
  expect(is_generation_event(payload)).toBe(expected);
});
