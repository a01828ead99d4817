import { afterEach, expect, test, vi } from "vitest";

import { cover_font_family, load_cover_fonts } from "./cover_fonts";

afterEach(() => vi.unstubAllGlobals());

test("every family falls back to the emoji face; an unknown key draws in sans", () => {
  expect(cover_font_family("wenkai")).toBe("VTCoverWenkai, VTCoverEmoji");
  expect(cover_font_family("nope")).toBe("VTCoverSans, VTCoverEmoji");
});

test("the fonts load once at weight 700; a failed load is passed on and tried again", async () => {
  const made: { family: string; source: string; weight?: string }[] = [];
  let fail = true;
  class FakeFace {
    constructor(family: string, source: string, descriptors: { weight?: string }) {
      made.push({ family, source, weight: descriptors.weight });
    }
    load() {
      return fail ? Promise.reject(new Error("no font")) : Promise.resolve(this);
    }
  }
  const added: unknown[] = [];
  vi.stubGlobal("FontFace", FakeFace);
  vi.stubGlobal("document", { fonts: { add: (face: unknown) => added.push(face) } });

  await expect(load_cover_fonts()).rejects.toThrow("no font");
  fail = false;
  const first = load_cover_fonts();
  expect(load_cover_fonts()).toBe(first);
  await first;
  expect(made.slice(5)).toEqual([
    { family: "VTCoverSans", source: 'url("./covers/sans.woff2")', weight: "700" },
    { family: "VTCoverBobo", source: 'url("./covers/bobo.woff2")', weight: "700" },
    { family: "VTCoverWenkai", source: 'url("./covers/wenkai.woff2")', weight: "700" },
    { family: "VTCoverSerif", source: 'url("./covers/serif.woff2")', weight: "700" },
    { family: "VTCoverEmoji", source: 'url("./covers/emoji.woff2")', weight: "700" },
  ]);
  expect(added).toHaveLength(5);
  await load_cover_fonts();
  expect(made).toHaveLength(10);
});
