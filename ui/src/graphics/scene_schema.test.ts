import { describe, expect, test } from "vitest";
import * as z from "zod";

import { resolve_graphic_params } from "./graphic_params";
import {
  AnimationSceneSchema,
  check_scene_timing,
  flatten_scene_elements,
  GraphicValidationError,
  scene_image_ids,
  validate_scene,
} from "./scene_schema";

type Raw = Record<string, unknown>;

function scene(elements: Raw[], extra: Raw = {}): Raw {
  return { name: "测试场景", elements, ...extra };
}

/** A chain of groups holding one rectangle at the given level (the top level is level 1). */
function nested(levels: number): Raw {
  let element: Raw = { id: `leaf`, type: "rect" };
  for (let level = levels - 1; level >= 1; level -= 1)
    element = { id: `group-${level}`, type: "group", children: [element] };
  return element;
}

/** Every breach validate_scene reports, or none. */
function breaches(value: unknown): string[] {
  try {
    validate_scene(value);
    return [];
  } catch (error) {
    expect(error).toBeInstanceOf(GraphicValidationError);
    return (error as GraphicValidationError).breaches;
  }
}

function images(count: number): Raw[] {
  return Array.from({ length: count }, (_, index) => ({
    id: `image-${index}`,
    type: "image",
    assetId: `asset-${index}`,
  }));
}

describe("hostile scenes", () => {
  const group = (children: Raw[], extra: Raw = {}): Raw => ({
    id: `g${Math.random().toString(36).slice(2, 8)}`,
    type: "group",
    rotation: 45,
    opacity: 0.5,
    ...extra,
    children,
  });
  test.each([
    {
      name: "a 32768² ellipse in two turned translucent groups",
      elements: [group([group([{ id: "e", type: "ellipse", width: 32768, height: 32768 }])])],
      breach: /^e 放大后约 46341 像素，超过画面长边的 3 倍（5760 像素）$/,
    },
    {
      name: "a rect at scale 20 on a 4096² canvas",
      elements: [{ id: "r", type: "rect", width: 1000, height: 1000, scale: 20 }],
      extra: { width: 4096, height: 4096 },
      breach: /^r 放大后约 28284 像素，超过画面长边的 3 倍（12288 像素）$/,
    },
    {
      name: "a group scaled up by a keyframe",
      elements: [
        group([{ id: "c", type: "rect" }], { keyframes: [{ time: 1, values: { scale: 20 } }] }),
      ],
      breach: /^c 放大后约/,
    },
    {
      name: "a bar on the canvas reaching more than a canvas past its edge",
      elements: [{ id: "bar", type: "rect", x: 1000, width: 4000, height: 50 }],
      breach: /^bar 显示在画面上时伸出画面边缘超过一个画面的宽度或高度$/,
    },
    {
      name: "a bell in a text",
      elements: [{ id: "t", type: "text", text: "响\u0007铃" }],
      breach: /^elements\.0\.text: 文字不能包含控制字符（换行、制表符除外）$/,
    },
    {
      name: "a NUL in a chart label",
      elements: [
        { id: "c", type: "chart", chartType: "bar", data: [{ label: "a\u0000", value: 1 }] },
      ],
      breach: /^elements\.0\.data\.0\.label: 文字不能包含控制字符/,
    },
    {
      name: "a noncharacter in the name",
      elements: [{ id: "t", type: "text", text: "x" }],
      extra: { name: "场景\uFFFF" },
      breach: /^name: 文字不能包含控制字符/,
    },
  ])("refuses $name", ({ elements, extra, breach }) => {
    const found = breaches(scene(elements, extra));
    expect(found).toHaveLength(1);
    expect(found[0]).toMatch(breach);
  });

  test.each([
    {
      name: "text with line breaks and tabs",
      elements: [{ id: "t", type: "text", text: "一\n二\t三\r" }],
    },
    {
      name: "a small element far off the canvas, drawn nowhere",
      elements: [
        group([group([{ id: "e", type: "ellipse", x: -30000, width: 100, height: 100 }])]),
      ],
    },
    {
      name: "an element sliding in from a canvas away",
      elements: [{ id: "s", type: "rect", x: -1900, keyframes: [{ time: 1, values: { x: 100 } }] }],
    },
    {
      name: "a wide banner three canvases long",
      elements: [{ id: "b", type: "rect", width: 5700, height: 100, x: -1900 }],
    },
  ])("accepts $name", ({ elements }) => {
    expect(breaches(scene(elements))).toEqual([]);
  });
});

describe("validate_scene", () => {
  test("fills every default", () => {
    const valid = validate_scene(scene([{ id: "box", type: "rect" }]));
    expect(valid).toMatchObject({
      version: 1,
      width: 1920,
      height: 1080,
      background: "transparent",
      gradients: [],
    });
    expect(valid.elements[0]).toEqual({
      id: "box",
      type: "rect",
      x: 0,
      y: 0,
      width: 400,
      height: 200,
      rotation: 0,
      scale: 1,
      scaleX: 1,
      scaleY: 1,
      anchorX: 0.5,
      anchorY: 0.5,
      opacity: 1,
      reveal: 1,
      start: 0,
      end: 60,
      keyframes: [],
      fill: "#d4f54a",
      stroke: "none",
      strokeWidth: 0,
      radius: 0,
    });
  });

  test("trims the name", () => {
    expect(validate_scene(scene([{ id: "a", type: "rect" }], { name: "  场景 " })).name).toBe(
      "场景",
    );
  });

  test.each([
    ["eight levels of groups pass", [nested(8)], []],
    ["nine levels of groups are refused", [nested(9)], ["元素分组最多八层"]],
    [
      "one id in two groups",
      [
        { id: "g1", type: "group", children: [{ id: "title", type: "text", text: "一" }] },
        { id: "g2", type: "group", children: [{ id: "title", type: "text", text: "二" }] },
      ],
      ["元素 ID 重复：title"],
    ],
    [
      "keyframes at one time",
      [
        {
          id: "box",
          type: "rect",
          keyframes: [
            { time: 1, values: { x: 1 } },
            { time: 1, values: { x: 2 } },
          ],
        },
      ],
      ["box 的关键帧时间须严格递增"],
    ],
    [
      "an end before the start",
      [{ id: "box", type: "rect", start: 3, end: 2 }],
      ["box 的结束时间须晚于开始时间"],
    ],
    [
      "a fill and a stroke naming no gradient",
      [{ id: "box", type: "rect", fill: "gradient:nope", stroke: "gradient:none" }],
      ["box 引用了不存在的渐变", "box 引用了不存在的渐变"],
    ],
    ["eight images pass", images(8), []],
    ["nine images are refused", images(9), ["场景最多引用八张不同图片"]],
    ["one image shown nine times counts once", images(9).map((e) => ({ ...e, assetId: "a" })), []],
    [
      "a line chart of one point",
      [{ id: "c", type: "chart", chartType: "line", data: [{ label: "a", value: 1 }] }],
      ["折线至少需要两个数据点"],
    ],
    [
      "a donut with a negative share",
      [
        {
          id: "c",
          type: "chart",
          chartType: "donut",
          data: [
            { label: "a", value: 3 },
            { label: "b", value: -1 },
          ],
        },
      ],
      ["环图需要非负数据且总和大于零"],
    ],
    [
      "a donut of zeros",
      [{ id: "c", type: "chart", chartType: "donut", data: [{ label: "a", value: 0 }] }],
      ["环图需要非负数据且总和大于零"],
    ],
    [
      "a bar chart whose range leaves a value out",
      [
        {
          id: "c",
          type: "chart",
          chartType: "bar",
          maxValue: 10,
          data: [{ label: "a", value: 12 }],
        },
      ],
      ["c 的坐标范围需要包含全部数据，且最大值大于最小值"],
    ],
    [
      "a bar chart of zeros gets a range of one",
      [{ id: "c", type: "chart", chartType: "bar", data: [{ label: "a", value: 0 }] }],
      [],
    ],
    [
      "a bar chart with a flat given top",
      [
        {
          id: "c",
          type: "chart",
          chartType: "bar",
          minValue: 0,
          maxValue: 0,
          data: [{ label: "a", value: 0 }],
        },
      ],
      ["c 的坐标范围需要包含全部数据，且最大值大于最小值"],
    ],
  ])("%s", (_name, elements, expected) => {
    expect(breaches(scene(elements as Raw[]))).toEqual(expected);
  });

  test("refuses groups nested far too deep to check with the nesting rule alone", () => {
    expect(breaches(scene([nested(64)]))).toEqual(["元素分组最多八层"]);
    expect(breaches(scene([nested(65)]))).toEqual(["元素分组最多八层"]);
    expect(breaches(scene([nested(5000)]))).toEqual(["元素分组最多八层"]);
    expect(() => resolve_graphic_params("custom-scene", { scene: scene([nested(5000)]) })).toThrow(
      "元素分组最多八层",
    );
  });

  test("refuses two gradients with one id", () => {
    const gradient = {
      id: "g",
      stops: [
        { offset: 0, color: "#000000" },
        { offset: 1, color: "#ffffff" },
      ],
    };
    expect(
      breaches(scene([{ id: "a", type: "rect" }], { gradients: [gradient, gradient] })),
    ).toEqual(["渐变 ID 重复"]);
  });

  test("counts groups and their children against 128 elements", () => {
    const group = (name: string) => ({
      id: name,
      type: "group",
      children: Array.from({ length: 63 }, (_, index) => ({
        id: `${name}-${index}`,
        type: "rect",
      })),
    });
    // Two groups of 63 children are 128 elements; one rectangle more is too many.
    const elements = [group("a"), group("b"), { id: "c", type: "rect" }];
    expect(breaches(scene(elements))).toEqual(["场景最多包含 128 个元素（含分组）"]);
    expect(breaches(scene(elements.slice(0, 2)))).toEqual([]);
  });

  test("reports field errors and scene rules together", () => {
    const found = breaches(
      scene([
        { id: "title", type: "text", text: "一", opacity: 1.5 },
        { id: "title", type: "rect", fill: "gradient:missing" },
        {
          id: "photo",
          type: "image",
          assetId: "a",
          crop: { x: 0.5, y: 0, width: 0.6, height: 1 },
        },
        { id: "moving", type: "rect", keyframes: [{ time: 1, values: {} }] },
      ]),
    );
    expect(found).toEqual([
      expect.stringMatching(/^elements\.0\.opacity: /),
      "elements.2.crop: 裁切区域超出图片边界",
      "elements.3.keyframes.0.values: 关键帧需要至少一个变化属性",
      "元素 ID 重复：title",
      "title 引用了不存在的渐变",
    ]);
  });

  test.each([
    ["an unknown key", { id: "a", type: "rect", colour: "#ffffff" }, "elements.0"],
    ["an unknown type", { id: "a", type: "star" }, "elements.0.type"],
    ["an id with a space", { id: "a b", type: "rect" }, "elements.0.id"],
    ["a fill that is no paint", { id: "a", type: "rect", fill: "red" }, "elements.0.fill"],
    ["a path with a letter outside the commands", { id: "a", type: "path", d: "M0 0 X" }, "d"],
    ["a text over 4000 code units", { id: "a", type: "text", text: "😀".repeat(2001) }, "text"],
    [
      "a group child's breach",
      { id: "g", type: "group", children: [{ id: "a", type: "rect", scale: 21 }] },
      "elements.0.children.0.scale",
    ],
  ])("names the breach of %s", (_name, element, named) => {
    const found = breaches(scene([element]));
    expect(found.length).toBeGreaterThan(0);
    expect(found.join("\n")).toContain(named);
  });

  test("refuses a scene with no elements or a blank name", () => {
    expect(breaches(scene([]))[0]).toMatch(/^elements: /);
    expect(breaches(scene([{ id: "a", type: "rect" }], { name: "  " }))[0]).toMatch(/^name: /);
  });

  test("exports as JSON Schema, the group's children included", () => {
    const schema = JSON.stringify(z.toJSONSchema(AnimationSceneSchema, { io: "input" }));
    expect(schema).toContain('"children"');
    expect(schema).toContain('"additionalProperties":false');
  });
});

describe("walking a scene", () => {
  const valid = validate_scene(
    scene([
      { id: "a", type: "image", assetId: "x" },
      {
        id: "g",
        type: "group",
        children: [
          { id: "b", type: "image", assetId: "y" },
          { id: "h", type: "group", children: [{ id: "c", type: "image", assetId: "x" }] },
        ],
      },
      { id: "d", type: "image", assetId: "z" },
    ]),
  );

  test("flatten_scene_elements lists an element before its children", () => {
    expect(flatten_scene_elements(valid.elements).map((e) => e.id)).toEqual([
      "a",
      "g",
      "b",
      "h",
      "c",
      "d",
    ]);
  });

  test("scene_image_ids lists each image once in first-seen order", () => {
    expect(scene_image_ids(valid)).toEqual(["x", "y", "z"]);
  });
});

describe("check_scene_timing", () => {
  const timed = (elements: Raw[]) => validate_scene(scene(elements));

  test("refuses an element starting at the end and passes a last keyframe at the end", () => {
    expect(() => check_scene_timing(timed([{ id: "late", type: "rect", start: 6 }]), 6)).toThrow(
      "late 的开始时间或关键帧超出动画时长",
    );
    const ok = timed([
      {
        id: "box",
        type: "rect",
        start: 5.9,
        keyframes: [{ time: 6, values: { x: 10 } }],
      },
    ]);
    expect(() => check_scene_timing(ok, 6)).not.toThrow();
  });

  test("names the first offending element in pre-order", () => {
    const late = timed([
      {
        id: "g",
        type: "group",
        children: [{ id: "inner", type: "rect", keyframes: [{ time: 6.5, values: { x: 1 } }] }],
      },
      { id: "after", type: "rect", start: 7 },
    ]);
    expect(() => check_scene_timing(late, 6)).toThrow("inner 的开始时间或关键帧超出动画时长");
  });
});
