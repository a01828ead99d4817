import { expect, test } from "vitest";

import type { Project } from "../project/project_types";
import { editor_error, min_graphic_duration, typed_decimals } from "./MotionTemplateEditor";
import { matching_templates, TEMPLATE_CATEGORIES } from "./MotionTemplateLibrary";
import { advance_clock, still_time } from "./preview_clock";

test.each([
  ["12", 0],
  ["12.3", 1],
  ["12.345", 3],
  ["1.25e3", 2],
  ["-0.5E-2", 1],
  ["7.", 0],
])("typing %s gives %d decimals", (text, decimals) => {
  expect(typed_decimals(text)).toBe(decimals);
});

test("the least duration of an asset is the furthest end of a clip using it", () => {
  const clip = (id: string, assetId: string, out: number) => ({
    id,
    assetId,
    trackId: "g",
    label: "",
    at: 3,
    in: 0,
    out,
    enabled: true,
    gain: 1,
    x: 0,
    y: 0,
    scale: 1,
  });
  const project: Project = {
    id: "p",
    name: "",
    revision: 1,
    updatedAt: "",
    assets: [],
    timeline: {
      width: 1920,
      height: 1080,
      fps: 30,
      tracks: [],
      clips: [clip("a", "mg", 4), clip("b", "mg", 6.2), clip("c", "other", 9)],
    },
  };
  expect(min_graphic_duration(project, "mg")).toBe(6.2);
  expect(min_graphic_duration(project, "unused")).toBe(0.1);
  expect(min_graphic_duration(project)).toBe(0.1);
});

test("the editor's check names the first broken rule, and a scene's timing against the length", () => {
  expect(editor_error("bar-chart", {}, 7)).toBe("");
  expect(editor_error("chat-bubbles", { items: Array(6).fill({ label: "x" }) }, 7)).toBe(
    "此模板最多支持 5 个项目",
  );
  expect(editor_error("bar-chart", { items: [{ label: "a", value: Number.NaN }] }, 7)).not.toBe("");
});

test("search and category narrow the catalog together, the search as typed", () => {
  expect(TEMPLATE_CATEGORIES[0]).toBe("文字特效");
  expect(TEMPLATE_CATEGORIES).toHaveLength(9);
  expect(matching_templates("全部", "")).toHaveLength(39);
  expect(matching_templates("全部", "节点").map((entry) => entry.id)).toEqual([
    "signature-cause",
    "flow-steps",
    "line-chart",
  ]);
  expect(matching_templates("信息图表", "节点").map((entry) => entry.id)).toEqual([
    "signature-cause",
    "flow-steps",
  ]);
  expect(matching_templates("信息图表", "图表")).toEqual([]);
  expect(matching_templates("全部", "节点 ")).toEqual([]);
});

test("the preview clock rests mid-way for short templates and loops", () => {
  expect(still_time(7)).toBe(2.3);
  expect(still_time(3)).toBe(1.5);
  expect(advance_clock(4.9, 0.2, 5)).toBeCloseTo(0.1);
  expect(advance_clock(0, 0.05, 0)).toBeCloseTo(0.05);
});
