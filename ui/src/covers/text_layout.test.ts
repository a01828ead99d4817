import { afterEach, describe, expect, it, vi } from "vitest";

import { make_text_measurer, type TextMeasure } from "./cover_fonts";
import type { Cover } from "./cover_types";
import {
  break_lines,
  frame_anchor_x,
  freeze_text_frames,
  layout_cover_text,
  text_anchor,
} from "./text_layout";

// Every character is 1 em wide, "i" half of that: widths are easy to count.
const measure: TextMeasure = (text, _key, size, tracking) => {
  let sum = 0;
  let count = 0;
  for (const character of text) {
    sum += character === "i" ? 0.5 : 1;
    count += 1;
  }
  return (sum + tracking * Math.max(0, count - 1)) * size;
};

function cover(fields: Partial<Cover> = {}): Cover {
  return {
    width: 1000,
    height: 1000,
    title: "A",
    subtitle: "",
    template: "minimal",
    position: "top",
    fontSize: 100,
    color: "#ffffff",
    shade: 0,
    zoom: 1,
    offsetX: 0,
    offsetY: 0,
    background: null,
    ...fields,
  };
}

describe("make_text_measurer", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("adds the tracking between characters to the widths measured at 100 px", () => {
    const fonts: string[] = [];
    const context = {
      font: "",
      measureText(text: string) {
        fonts.push(this.font);
        return { width: text === "A" ? 60 : 70 };
      },
    };
    vi.stubGlobal("document", {
      createElement: () => ({ getContext: () => context }),
    });
    const measure_text = make_text_measurer();
    expect(measure_text("AB", "bobo", 100, 0.1)).toBeCloseTo(60 + 70 + 10, 10);
    expect(measure_text("AB", "bobo", 50, 0)).toBeCloseTo(65, 10);
    expect(measure_text("", "bobo", 100, 0.1)).toBe(0);
    // A character outside the basic plane counts once.
    expect(measure_text("😀", "bobo", 100, 0.5)).toBeCloseTo(70, 10);
    // Each character is measured once per font, in bold at 100 px.
    expect(fonts).toEqual([
      "700 100px VTCoverBobo, VTCoverEmoji",
      "700 100px VTCoverBobo, VTCoverEmoji",
      "700 100px VTCoverBobo, VTCoverEmoji",
    ]);
  });
});

describe("break_lines", () => {
  it.each([
    ["AAAA", 250, ["AA", "AA"]],
    ["A\n\nA", 1000, ["A", "", "A"]],
    ["AB\n", 1000, ["AB", ""]],
    ["", 1000, [""]],
    // A character wider than the width still stands on its line.
    ["AA", 50, ["A", "A"]],
    ["iiiA", 240, ["iii", "A"]],
    ["iiiA", 250, ["iiiA"]],
  ])("breaks %j at %i", (text, width, lines) => {
    expect(break_lines(text, "sans", 100, 0, width, measure)).toEqual(lines);
  });

  // Spaces are 1 em like the rest, so a width of 1000 holds ten characters.
  it.each([
    // Latin text breaks at the last space that fits; the break drops the spaces around it.
    ["How We Cut Editing", 1000, ["How We Cut", "Editing"]],
    ["Secrets of Same-Day", 800, ["Secrets", "of", "Same-Day"]],
    ["AB  CD", 300, ["AB", "CD"]],
    ["AB   CD", 400, ["AB", "CD"]],
    // A word longer than the line starts a line of its own and breaks by character.
    ["A Supercalifragilistic", 500, ["A", "Super", "calif", "ragili", "stic"]],
    // CJK text breaks anywhere, and beside a Latin word.
    ["剪辑时间减半", 400, ["剪辑时间", "减半"]],
    ["中文English", 500, ["中文", "Engli", "sh"]],
    ["用 AI 剪辑视频", 500, ["用 AI", "剪辑视频"]],
    // Spaces the user typed at a line's start or end stay where no break falls.
    ["  AB", 1000, ["  AB"]],
    ["AB ", 1000, ["AB "]],
    // Spaces alone never make a line of their own before the text.
    ["   Supercali", 500, ["   Su", "perca", "li"]],
  ])("breaks %j at words for width %i", (text, width, lines) => {
    expect(break_lines(text, "sans", 100, 0, width, measure)).toEqual(lines);
  });

  it("counts the tracking in the width", () => {
    expect(break_lines("AAA", "sans", 100, 0.1, 300, measure)).toEqual(["AA", "A"]);
  });
});

describe("layout_cover_text", () => {
  it("halves a two-line title twice as wide as the room, never below 0.2", () => {
    // Room: 1000 − 2 × 75 = 850 at stroke 0.
    const twice = layout_cover_text(
      cover({ title: "A\n" + "A".repeat(17), fontSize: 100 }),
      measure,
    );
    expect(twice.size).toBeCloseTo(50, 10);
    expect(twice.title).toEqual(["A", "A".repeat(17)]);
    const far = layout_cover_text(
      cover({ title: "A\n" + "A".repeat(100), fontSize: 100 }),
      measure,
    );
    expect(far.size).toBeCloseTo(20, 10);
    // One line is not fitted first: it wraps.
    const single = layout_cover_text(cover({ title: "A".repeat(17) }), measure);
    expect(single.size).toBe(100);
    expect(single.title).toEqual(["A".repeat(8), "A".repeat(8), "A"]);
  });

  it("shrinks a pixel at a time until the block fits into 70 % of the height", () => {
    // At 100 px: 4 lines × 118 + 30 (the gap, counted without a subtitle too) = 502 > 420.
    const layout = layout_cover_text(cover({ title: "A".repeat(30), height: 600 }), measure);
    const needed = layout.title.length * layout.size * layout.lineHeight + layout.size * 0.3;
    expect(needed).toBeLessThanOrEqual(420);
    expect(Number.isInteger(layout.size)).toBe(true);
    expect(layout.size).toBeLessThan(100);
    // One pixel more would not have fitted.
    const larger = layout.size + 1;
    const lines = break_lines("A".repeat(30), "sans", larger, 0, 850, measure).length;
    expect(lines * larger * 1.18 + larger * 0.3).toBeGreaterThan(420);
  });

  it("stops shrinking at 24 even when the block still does not fit", () => {
    const layout = layout_cover_text(
      cover({ title: "A".repeat(120), width: 320, height: 320 }),
      measure,
    );
    expect(layout.size).toBe(24);
    expect(layout.block).toBeGreaterThan(320 * 0.7);
  });

  it("shrinks the subtitle with the title, not below 16", () => {
    const style = {
      fontFamily: "sans",
      fontSize: 40,
      color: "#ffffff",
      rotation: 0,
      paper: false,
      gap: 0.3,
      x: 0,
      y: 0,
    };
    const layout = layout_cover_text(
      cover({ title: "A".repeat(120), subtitle: "B", subtitleStyle: style }),
      measure,
    );
    expect(layout.subSize).toBeCloseTo(Math.max(16, (40 * layout.size) / 100), 10);
    const kept = layout_cover_text(cover({ subtitle: "B", subtitleStyle: style }), measure);
    expect(kept.subSize).toBe(40);
  });

  it("never shrinks or fits a cover with a text frame or a subtitle frame", () => {
    const title = "A\n" + "A".repeat(120);
    const framed = layout_cover_text(
      cover({ title, textFrame: { x: 10, y: 20, width: 300, align: "right" } }),
      measure,
    );
    expect(framed.size).toBe(100);
    expect(framed.titleFrame).toEqual({ x: 10, y: 20, width: 300, align: "right" });
    expect(framed.title.slice(0, 2)).toEqual(["A", "AAA"]);
    const sub_framed = layout_cover_text(
      cover({
        title,
        subtitleStyle: {
          fontFamily: "sans",
          fontSize: 40,
          color: "#fff",
          rotation: 0,
          paper: false,
          gap: 0.3,
          x: 0,
          y: 0,
          frame: { x: 0, y: 0, width: 100, align: "left" },
        },
      }),
      measure,
    );
    expect(sub_framed.size).toBe(100);
  });

  it("starts an over-tall bottom block at size × stroke", () => {
    const layout = layout_cover_text(
      cover({
        title: "A".repeat(60),
        position: "bottom",
        strokeWidth: 0.1,
        textFrame: { x: 0, y: 0, width: 300, align: "left" },
      }),
      measure,
    );
    expect(layout.block).toBeGreaterThan(1000);
    expect(layout.top).toBeCloseTo(10, 10);
  });

  it.each([
    ["top", 80],
    ["center", (1000 - 118) / 2],
    ["bottom", 900 - 118],
  ])("places a %s block", (position, top) => {
    expect(layout_cover_text(cover({ position }), measure).top).toBeCloseTo(top, 10);
  });

  it("keeps an empty middle line", () => {
    const layout = layout_cover_text(cover({ title: "A\n\nA" }), measure);
    expect(layout.title).toEqual(["A", "", "A"]);
    expect(layout.titleH).toBeCloseTo(3 * 100 * 1.18, 10);
  });

  it("settles the template's defaults and frames", () => {
    const cream = layout_cover_text(
      cover({ template: "cream", title: "AA", subtitle: "BBB", textX: 0.1 }),
      measure,
    );
    expect(cream).toMatchObject({
      font: "sans",
      lineHeight: 1.04,
      stroke: 0.095,
      depth: 0.045,
      centered: true,
    });
    expect(cream.sub.fontSize).toBe(38);
    expect(cream.titleFrame).toEqual({
      x: 500 - 100 + 100,
      y: cream.top,
      width: 200,
      align: "center",
    });
    expect(cream.subY).toBeCloseTo(cream.top + cream.titleH + 100 * 0.3, 10);
    expect(cream.subtitleFrame).toMatchObject({ x: 500 - 57, width: 114, align: "center" });
    const editorial = layout_cover_text(cover({ template: "editorial" }), measure);
    expect(editorial).toMatchObject({
      font: "serif",
      lineHeight: 1.18,
      stroke: 0,
      centered: false,
    });
    expect(editorial.titleFrame.x).toBe(75);
    expect(layout_cover_text(cover({ template: "handwritten" }), measure).font).toBe("wenkai");
    expect(layout_cover_text(cover({ template: "bold" }), measure).stroke).toBe(0.045);
  });
});

describe("freeze_text_frames", () => {
  it("writes frames 0.5 px wider than the widest lines, and rounded sizes", () => {
    const source = cover({ title: "A".repeat(30), subtitle: "BB", template: "bold" });
    const layout = layout_cover_text(source, measure);
    const patch = freeze_text_frames(source, layout);
    expect(patch.fontSize).toBe(Math.round(layout.size));
    expect(patch.textFrame).toEqual({ ...layout.titleFrame, width: layout.titleW + 0.5 });
    expect(patch.subtitleStyle!.frame).toEqual({
      ...layout.subtitleFrame,
      width: layout.subW + 0.5,
    });
    expect(patch.subtitleStyle!.fontSize).toBe(Math.round(layout.subSize));
    // Frozen, the layout keeps its lines and places.
    const frozen = layout_cover_text({ ...source, ...patch }, measure);
    expect(frozen.title).toEqual(layout.title);
    expect(frozen.titleFrame).toEqual(patch.textFrame);
  });

  it("keeps the frames a cover already has, and makes tiny frames usable", () => {
    const textFrame = { x: 1, y: 2, width: 3, align: "left" as const };
    const source = cover({ title: "i", subtitle: "i", textFrame });
    const patch = freeze_text_frames(source, layout_cover_text(source, measure));
    expect(patch.textFrame).toBe(textFrame);
    expect(patch.subtitleStyle!.frame!.width).toBe(38);
    const small = cover({ title: "i", fontSize: 24 });
    expect(freeze_text_frames(small, layout_cover_text(small, measure)).textFrame!.width).toBe(16);
  });
});

describe("anchors", () => {
  it.each([
    ["left", 10, "start"],
    ["center", 60, "middle"],
    ["right", 110, "end"],
  ] as const)("anchors %s", (align, x, anchor) => {
    expect(frame_anchor_x({ x: 10, y: 0, width: 100, align })).toBe(x);
    expect(text_anchor(align)).toBe(anchor);
  });
});
