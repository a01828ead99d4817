import { describe, expect, it } from "vitest";

import {
  cover_group_of,
  default_cover,
  group_compare_key,
  parse_cover_size,
  rescale_cover,
  size_key,
  size_label,
} from "./cover_sizes";
import type { Cover } from "./cover_types";
import { TYPOGRAPHY_PRESETS } from "./typography_presets";

describe("size keys", () => {
  it.each([
    ["1080:1440", { width: 1080, height: 1440 }],
    ["320:2560", { width: 320, height: 2560 }],
    ["319:1000", null],
    ["1080:2561", null],
    ["1080x1440", null],
    ["1080:1440.0", null],
    ["1080.5:1080", null],
    [" 1080:1440", null],
    ["-1080:1440", null],
    ["", null],
  ])("parses %j", (key, size) => {
    expect(parse_cover_size(key)).toEqual(size);
  });

  it("labels presets by their ratio and other sizes by their sides", () => {
    expect(size_label("1920:1080")).toBe("16:9");
    expect(size_label("1080:1440")).toBe("3:4");
    expect(size_label("1500:900")).toBe("1500 × 900");
    expect(size_key({ width: 1200, height: 800 })).toBe("1200:800");
  });
});

describe("default_cover", () => {
  it("leaves an unnamed project's title empty and puts the cream preset on top", () => {
    const cover = default_cover({ name: "未命名项目" });
    expect(cover.title).toBe("");
    expect(cover).toMatchObject({ width: 1080, height: 1440, template: "cream", position: "top" });
    const { subtitleStyle, decorations, ...preset } = TYPOGRAPHY_PRESETS.cream;
    expect(cover).toMatchObject(preset);
    expect(cover.textY).toBe(-0.025);
    expect(cover.subtitleStyle).toEqual(subtitleStyle);
    expect(cover.decorations).toEqual(decorations);
    // The preset table itself is not shared with the cover.
    cover.decorations![0].x = 0.5;
    expect(TYPOGRAPHY_PRESETS.cream.decorations[0].x).toBe(0.865);
  });

  it("titles a named project with its name", () => {
    expect(default_cover({ name: "周末" }).title).toBe("周末");
  });
});

describe("rescale_cover", () => {
  const base = (): Cover => ({
    ...default_cover({ name: "x" }),
    shadow: { enabled: true, color: "#000000", opacity: 0.4, x: 200, y: -200, blur: 100 },
    textFrame: { x: 100, y: 200, width: 10, align: "left" },
  });

  it("keeps the title size and the shadow within their limits", () => {
    const cover = rescale_cover(base(), 1920, 1440);
    expect(cover.fontSize).toBe(360);
    expect(cover.width).toBe(1920);
    expect(cover.shadow).toMatchObject({ x: 256, y: -200, blur: 128, color: "#000000" });
    expect(cover.textFrame).toEqual({
      x: (100 * 1920) / 1080,
      y: 200,
      width: 17.77777777777778,
      align: "left",
    });
  });

  it.each([
    [2160, 2880, 360, 88],
    [320, 427, 62, 16],
    [540, 720, 105, 22],
  ])("copies to %i × %i with title %i and subtitle %i", (width, height, title, subtitle) => {
    const cover = rescale_cover(base(), width, height);
    expect(cover.fontSize).toBe(title);
    expect(cover.subtitleStyle!.fontSize).toBe(subtitle);
    expect(cover.textFrame!.width).toBeGreaterThanOrEqual(16);
  });

  it("gives a cover without subtitle style the default one, scaled", () => {
    const { subtitleStyle: _, ...plain } = base();
    const cover = rescale_cover({ ...plain, fontSize: 100 }, 2160, 2880);
    expect(cover.fontSize).toBe(200);
    expect(cover.subtitleStyle).toMatchObject({ fontFamily: "sans", fontSize: 76, gap: 0.3 });
  });

  it("keeps fractions of the canvas, texts and decorations, and leaves the source alone", () => {
    const source = base();
    const before = structuredClone(source);
    const cover = rescale_cover(source, 1920, 1080);
    expect(cover.decorations).toEqual(source.decorations);
    expect(cover.textY).toBe(source.textY);
    expect(source).toEqual(before);
    cover.decorations![0].x = 0;
    expect(source.decorations![0].x).toBe(0.865);
  });
});

describe("cover groups", () => {
  it("makes a group of one from a project's cover or the default cover", () => {
    const cover = { ...default_cover({ name: "a" }), width: 1920, height: 1080 };
    expect(cover_group_of({ name: "a", cover })).toEqual({
      activeSize: "1920:1080",
      variants: { "1920:1080": cover },
    });
    const fresh = cover_group_of({ name: "a" });
    expect(fresh.activeSize).toBe("1080:1440");
    expect(fresh.variants["1080:1440"].title).toBe("a");
  });

  it("prefers the project's group", () => {
    const cover = default_cover({ name: "a" });
    const coverGroup = { activeSize: "1080:1440", variants: { "1080:1440": cover } };
    expect(cover_group_of({ name: "a", cover: { ...cover, width: 1920 }, coverGroup })).toEqual(
      coverGroup,
    );
  });

  it("compares groups by their covers, not by key order or the active size", () => {
    const cover = default_cover({ name: "a" });
    const reordered = Object.fromEntries(Object.entries(cover).reverse()) as Cover;
    reordered.subtitleStyle = Object.fromEntries(
      Object.entries(cover.subtitleStyle!).reverse(),
    ) as Cover["subtitleStyle"];
    const wide = rescale_cover(cover, 1920, 1080);
    const one = { activeSize: "1080:1440", variants: { "1080:1440": cover, "1920:1080": wide } };
    const two = {
      activeSize: "1920:1080",
      variants: { "1920:1080": wide, "1080:1440": reordered },
    };
    expect(group_compare_key(one)).toBe(group_compare_key(two));
    const changed = structuredClone(one);
    changed.variants["1080:1440"].title = "b";
    expect(group_compare_key(changed)).not.toBe(group_compare_key(one));
    // Arrays keep their order.
    const decorated = structuredClone(one);
    decorated.variants["1080:1440"].decorations = [
      { id: "a", kind: "sun", x: 0, y: 0, width: 0.1, rotation: 0, visible: true },
      { id: "b", kind: "sun", x: 0, y: 0, width: 0.1, rotation: 0, visible: true },
    ];
    const swapped = structuredClone(decorated);
    swapped.variants["1080:1440"].decorations!.reverse();
    expect(group_compare_key(decorated)).not.toBe(group_compare_key(swapped));
  });
});
