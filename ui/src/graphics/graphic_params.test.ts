import { describe, expect, test } from "vitest";
import * as z from "zod";

import {
  build_graphic_context,
  graphic_content_patch,
  GraphicParamsSchema,
  max_template_items,
  merge_graphic_params,
  MOTION_TEMPLATES,
  resolve_graphic_params,
  template_by_id,
} from "./graphic_params";

const SCENE = {
  name: "场景",
  elements: [{ id: "title", type: "text", text: "你好" }],
};

function items(values: number[]) {
  return values.map((value, index) => ({ label: `项目 ${index + 1}`, value }));
}

/** The message resolve fails with, or "ok". */
function outcome(templateId: string, patch: unknown): string {
  try {
    resolve_graphic_params(templateId, patch);
    return "ok";
  } catch (error) {
    return (error as Error).message;
  }
}

describe("template_by_id", () => {
  test("finds catalog templates and the custom scene, which is never listed", () => {
    expect(template_by_id("bar-chart").name).toBe("柱状比较");
    const custom = template_by_id("custom-scene");
    expect([custom.name, custom.category, custom.duration, custom.fields]).toEqual([
      "自定义 MG 场景",
      "自定义动画",
      7,
      [],
    ]);
    expect(MOTION_TEMPLATES.some((template) => template.id === "custom-scene")).toBe(false);
  });

  test("refuses an unknown id", () => {
    expect(() => template_by_id("unknown")).toThrow("未知动画模板");
  });
});

test("max_template_items knows the smaller lists and allows eight elsewhere", () => {
  expect(
    ["motion-wipe", "motion-metrics", "chat-bubbles", "signature-cause", "bar-chart"].map(
      max_template_items,
    ),
  ).toEqual([2, 3, 5, 4, 8]);
});

describe("merge_graphic_params", () => {
  test.each([
    [
      "objects merge key by key",
      { a: 1, b: { c: 2, d: 3 } },
      { b: { c: 4 } },
      { a: 1, b: { c: 4, d: 3 } },
    ],
    ["null removes a key", { a: 1, b: 2 }, { a: null }, { b: 2 }],
    ["lists are replaced", { items: [1, 2, 3] }, { items: [4] }, { items: [4] }],
    ["a scalar patch is the result", { a: 1 }, 5, 5],
    ["a list patch is the result", { a: 1 }, [1], [1]],
    ["an object patch over a scalar starts afresh", 3, { a: { b: null, c: 1 } }, { a: { c: 1 } }],
  ])("%s", (_name, target, patch, expected) => {
    expect(merge_graphic_params(target, patch)).toEqual(expected);
  });

  test("leaves the target unchanged", () => {
    const target = { motion: { stagger: 0.1 } };
    merge_graphic_params(target, { motion: { stagger: 0.3 } });
    expect(target).toEqual({ motion: { stagger: 0.1 } });
  });

  test.each([
    ['"__proto__" three objects deep', '{"a": {"b": {"__proto__": {"polluted": true}}}}'],
    ['"constructor" at the top', '{"constructor": 1}'],
    ['"prototype" removed with null', '{"motion": {"prototype": null}}'],
  ])("refuses %s", (_name, text) => {
    expect(() => merge_graphic_params({}, JSON.parse(text))).toThrow("无效参数字段");
    expect(outcome("title", JSON.parse(text))).toBe("无效参数字段");
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  test("does not search lists for forbidden keys", () => {
    const patch = JSON.parse('{"items": [{"__proto__": 1}]}');
    expect(merge_graphic_params({}, patch)).toEqual(patch);
  });
});

describe("resolve_graphic_params", () => {
  test("completes a template's demo content with every schema default", () => {
    const params = resolve_graphic_params("bar-chart", {});
    expect(params.text).toBe("不同阶段的结果");
    expect(params.motion.enterDuration).toBe(0.65);
    expect(params.motion).toEqual({
      entrance: "slide",
      easing: "smooth",
      direction: "up",
      enterDuration: 0.65,
      exitDuration: 0.35,
      delay: 0.1,
      stagger: 0.16,
      distance: 36,
      counterDuration: 1.8,
    });
    expect(params.overlays).toEqual([]);
    expect(params.items[0]).toEqual({ label: "第一季度", detail: "", value: 32, checked: true });
    expect(params.scene).toBeUndefined();
  });

  test("resolves the demo content of every catalog template", () => {
    for (const template of MOTION_TEMPLATES)
      expect(outcome(template.id, {}), template.id).toBe("ok");
  });

  test("a null accent falls back to the schema's colour, not the template's", () => {
    expect(resolve_graphic_params("motion-elastic", {}).accent).toBe("#ff795f");
    expect(resolve_graphic_params("motion-elastic", { accent: null }).accent).toBe("#b8f26a");
  });

  test("a partial motion patch keeps the template's other motion settings", () => {
    const { motion } = resolve_graphic_params("motion-elastic", { motion: { stagger: 0.3 } });
    expect(motion).toMatchObject({
      enterDuration: 0.8,
      exitDuration: 0.45,
      easing: "snappy",
      stagger: 0.3,
      delay: 0.1,
    });
  });

  test("an items patch replaces the whole list", () => {
    const params = resolve_graphic_params("bar-chart", { items: items([5]) });
    expect(params.items).toEqual([{ label: "项目 1", detail: "", value: 5, checked: true }]);
  });

  test("trims the text", () => {
    expect(resolve_graphic_params("title", { text: "  章节  " }).text).toBe("章节");
  });

  test.each([
    ["a text of only spaces", "title", { text: "   " }, "text"],
    ["an unknown key", "title", { colour: "#ffffff" }, "colour"],
    ["an unknown motion key", "title", { motion: { speed: 2 } }, "motion"],
    ["a colour without its hash", "title", { accent: "b8f26a" }, "accent"],
    ["a fraction of decimals", "stat-counter", { decimals: 1.5 }, "decimals"],
    ["a text over 120 code units", "title", { text: "😀".repeat(61) }, "text"],
    ["an item without a label", "bar-chart", { items: [{ value: 3 }] }, "items.0.label"],
    [
      "an overlay ending before it starts",
      "title",
      { overlays: [{ id: "a", type: "text", x: 1, y: 1, start: 5, end: 2 }] },
      "图层结束时间需大于开始时间",
    ],
    [
      "two overlays with one id",
      "title",
      {
        overlays: [
          { id: "a", type: "text", x: 1, y: 1 },
          { id: "a", type: "badge", x: 2, y: 2 },
        ],
      },
      "图层 ID 重复",
    ],
  ])("names the breach of %s", (_name, templateId, patch, named) => {
    expect(outcome(templateId, patch)).toContain(named);
  });

  test.each([
    ["motion-metrics", { items: items([1, 2]) }, "多指标数据卡需要三个指标"],
    ["motion-metrics", { items: items([1, 2, 3, 4]) }, "多指标数据卡需要三个指标"],
    ["motion-metrics", { items: items([1, 2, 3]) }, "ok"],
    ["chat-bubbles", { items: items([0, 0, 0, 0, 0, 0]) }, "此模板最多支持 5 个项目"],
    ["chat-bubbles", { items: items([0, 0, 0, 0, 0]) }, "ok"],
    ["checklist", { items: [] }, "请至少填写一个内容项目"],
    ["line-chart", { items: items([3]) }, "此模板需要至少两个项目"],
    ["bar-chart", { items: items([0, 0, 0]) }, "图表需要至少一个非零数据"],
    ["progress-ring", { value: 100 }, "ok"],
    ["progress-ring", { value: 100.5 }, "进度环数值需为 0–100"],
    ["progress-ring", { from: -1 }, "进度环数值需为 0–100"],
    ["motion-wipe", { imageAssetId: "a" }, "前后对比需要两张项目图片，或留空查看示意"],
    ["motion-wipe", { imageAssetId: "a", secondImageAssetId: "b" }, "ok"],
    ["title", { scene: SCENE }, "场景定义只能用于自定义动画"],
    ["custom-scene", {}, "自定义动画需要 scene 场景定义"],
  ])("%s with %j gives %s", (templateId, patch, expected) => {
    expect(outcome(templateId, patch)).toBe(expected);
  });

  test("a custom scene takes its mode from the scene's background", () => {
    const full = resolve_graphic_params("custom-scene", {
      mode: "overlay",
      scene: { ...SCENE, background: "#102030" },
    });
    expect(full.mode).toBe("full");
    expect(full.scene?.elements[0]).toMatchObject({ id: "title", opacity: 1, end: 60 });
    const clear = resolve_graphic_params("custom-scene", { mode: "full", scene: SCENE });
    expect(clear.mode).toBe("overlay");
  });

  test("a custom scene's resolved parameters may take 256 KiB of compact UTF-8 JSON", () => {
    const texts_of = (lengths: number[]) => lengths.map((length) => "x".repeat(length));
    const patch = (texts: string[]) => ({
      scene: {
        name: "大场景",
        elements: texts.map((text, index) => ({ id: `t${index}`, type: "text", text })),
      },
    });
    const bytes = (texts: string[]) =>
      new TextEncoder().encode(JSON.stringify(resolve_graphic_params("custom-scene", patch(texts))))
        .length;
    // Sixty-four texts of one character, then grown until the document is exactly 256 KiB.
    let lengths = Array.from({ length: 64 }, () => 1);
    let missing = 262144 - bytes(texts_of(lengths));
    lengths = lengths.map((length) => {
      const grow = Math.min(missing, 4000 - length);
      missing -= grow;
      return length + grow;
    });
    expect(missing).toBe(0);
    const exact = texts_of(lengths);
    expect(bytes(exact)).toBe(262144);
    const message = "完整场景参数超过 256 KiB，请减少元素或关键帧";
    expect(outcome("custom-scene", patch(exact))).toBe("ok");
    expect(outcome("custom-scene", patch([...exact, "x"]))).toBe(message);
    // A character of three UTF-8 bytes is one code unit: the same text length no longer fits.
    expect(outcome("custom-scene", patch(["字" + exact[0].slice(1), ...exact.slice(1)]))).toBe(
      message,
    );
  });
});

describe("graphic_content_patch", () => {
  const base = resolve_graphic_params("stat-counter", {});

  test("is empty for a document against itself", () => {
    expect(graphic_content_patch(base, base)).toEqual({});
    expect(graphic_content_patch(base, structuredClone(base))).toEqual({});
  });

  test("holds only the changed content keys, in the core's order", () => {
    const current = { ...base, accent: "#ff0000", value: 90, text: "新", overlays: [] };
    expect(graphic_content_patch(base, { ...base, accent: "#ff0000" })).toEqual({
      accent: "#ff0000",
    });
    expect(Object.keys(graphic_content_patch(base, current))).toEqual(["text", "value", "accent"]);
    expect(
      graphic_content_patch(base, { ...base, motion: { ...base.motion, delay: 0.4 } }),
    ).toEqual({ motion: { ...base.motion, delay: 0.4 } });
  });

  test("leaves out numbers that are not finite and keys that are not content", () => {
    expect(
      graphic_content_patch(base, { ...base, value: Number.NaN, fontScale: Infinity, from: 5 }),
    ).toEqual({});
  });
});

describe("build_graphic_context", () => {
  const template = template_by_id("stat-counter");

  test("compares a new graphic against the demo content", () => {
    const current = { ...resolve_graphic_params("stat-counter", {}), value: 40 };
    const context = build_graphic_context("p1", template, current, 12, 5, undefined);
    expect(context).toEqual({
      projectId: "p1",
      templateId: "stat-counter",
      at: 12,
      duration: 5,
      insert: true,
      contentPatch: { value: 40 },
    });
    expect(Object.keys(context)).toEqual([
      "projectId",
      "templateId",
      "at",
      "duration",
      "insert",
      "contentPatch",
    ]);
  });

  test("compares an existing graphic against its stored parameters", () => {
    const asset = { id: "g1", graphic: { templateId: "stat-counter", params: { value: 40 } } };
    const current = { ...resolve_graphic_params("stat-counter", { value: 40 }), suffix: "次" };
    const context = build_graphic_context("p1", template, current, 3, 5, asset, false);
    expect(Object.keys(context)).toEqual([
      "projectId",
      "templateId",
      "assetId",
      "at",
      "duration",
      "insert",
      "contentPatch",
    ]);
    expect(context).toMatchObject({ assetId: "g1", insert: false, contentPatch: { suffix: "次" } });
  });

  test("fails when the stored parameters do not resolve", () => {
    const asset = { id: "g1", graphic: { params: { value: 101 } } };
    expect(() =>
      build_graphic_context("p1", template_by_id("progress-ring"), {}, 0, 5, asset),
    ).toThrow("进度环数值需为 0–100");
  });
});

test("the parameter schema exports as JSON Schema", () => {
  const schema = z.toJSONSchema(GraphicParamsSchema, { io: "input" }) as {
    properties: Record<string, unknown>;
    additionalProperties: boolean;
    required: string[];
  };
  expect(schema.additionalProperties).toBe(false);
  expect(schema.required).toEqual(["text"]);
  expect(Object.keys(schema.properties)).toContain("scene");
});
