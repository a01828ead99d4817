// @vitest-environment jsdom
import { describe, expect, test } from "vitest";

import { PALETTES } from "./classic_drawings";
import { contemporary_clock, wipe_divider } from "./contemporary_drawings";
import type { DrawContext } from "./drawing_context";
import {
  motion_graphic_markup,
  template_family,
  type MotionGraphicProps,
} from "./MotionGraphicRenderer";
import { demo_params, template_duration, type ParamsPatch } from "./render_fixture";
import { signature_clock } from "./signature_drawings";
import catalog from "./template_catalog.json";

const FAMILY_TEMPLATES = catalog
  .map((entry) => entry.id)
  .filter((id) => template_family(id) !== "classic");

function context(id: string, seconds: number, patch: ParamsPatch = {}, fps = 100): DrawContext {
  return {
    templateId: id,
    params: demo_params(id, patch),
    frame: Math.round(seconds * fps),
    fps,
    height: 675,
    duration: template_duration(id),
    uid: "f",
  };
}

function picture(
  id: string,
  frame: number,
  patch: ParamsPatch = {},
  extra: Partial<MotionGraphicProps> = {},
) {
  const markup = motion_graphic_markup({
    templateId: id,
    params: demo_params(id, patch),
    frame,
    fps: 30,
    width: 1920,
    height: 1080,
    duration: template_duration(id),
    uid: "f",
    ...extra,
  });
  return new DOMParser().parseFromString(markup, "image/svg+xml").documentElement;
}

describe("signature clock", () => {
  test("a 6 s template has a unit of 1 s: m() is 0 at 0.1 s, 0.9375 at 0.46 s and 1 from 0.82 s", () => {
    const m = (seconds: number) => signature_clock(context("signature-kinetic", seconds)).m();
    expect(m(0)).toBe(0);
    expect(m(0.1)).toBe(0);
    expect(m(0.46)).toBeCloseTo(0.9375, 12);
    expect(m(0.82)).toBe(1);
    expect(m(3)).toBe(1);
  });

  test("h() passes 1 before it settles, and entrance none holds both at 1", () => {
    const h = (seconds: number, patch: ParamsPatch = {}) =>
      signature_clock(context("signature-kinetic", seconds, patch)).h();
    const values = Array.from({ length: 300 }, (_, i) => h(i / 100));
    expect(values[0]).toBe(0);
    expect(Math.max(...values)).toBeGreaterThan(1);
    expect(values[299]).toBeCloseTo(1, 2);
    const none = { motion: { entrance: "none" as const } };
    expect(h(0, none)).toBe(1);
    expect(signature_clock(context("signature-kinetic", 0, none)).m(0.5)).toBe(1);
  });
});

describe("contemporary wipe", () => {
  test("the divider reaches 68 % at q = 1.1 + counterDuration, rests, then sweeps from q = 4.05 to the edge at 4.9", () => {
    const c = context("motion-wipe", 0);
    const duration = c.params.motion.counterDuration;
    expect(wipe_divider(c, 1.1)).toBe(0);
    expect(wipe_divider(c, 1.1 + duration)).toBeCloseTo(0.68, 12);
    expect(wipe_divider(c, 3.4)).toBeCloseTo(0.68, 12);
    expect(wipe_divider(c, 4.05)).toBeCloseTo(0.68, 12);
    expect(wipe_divider(c, 4.3)).toBeGreaterThan(0.68);
    expect(wipe_divider(c, 4.9)).toBe(1);
  });

  test("with no images the coloured picture is left of the divider, which disappears at the edge", () => {
    const c = context("motion-wipe", 0);
    // q = (t − delay) / unit.
    const unit = (c.duration - c.params.motion.delay - c.params.motion.exitDuration) / 5.9;
    const frame_at = (q: number) => Math.ceil((c.params.motion.delay + q * unit) * 30);
    const resting = picture("motion-wipe", frame_at(3.2));
    const divider = resting.querySelector("line[stroke='#faf8ff']")!;
    expect(Number(divider.getAttribute("x1"))).toBeCloseTo(80 + 1040 * 0.68, 9);
    const after = resting.querySelector("#f-after rect")!;
    expect(Number(after.getAttribute("width"))).toBeCloseTo(1040 * 0.68, 9);
    // The after picture, in colour, is the one inside the divider's clip.
    const clipped = resting.querySelector("g[clip-path='url(#f-after)']")!;
    expect(clipped.querySelector("circle[fill='#ffb098']")).not.toBeNull();
    expect(resting.querySelector("circle[stroke='#a3adb3']")).not.toBeNull();
    const done = picture("motion-wipe", frame_at(4.95));
    expect(done.querySelector("line[stroke='#faf8ff']")).toBeNull();
  });

  test("entrance none shows the after picture whole, no divider and only the left label", () => {
    const svg = picture("motion-wipe", 0, { motion: { entrance: "none" } });
    expect(Number(svg.querySelector("#f-after rect")!.getAttribute("width"))).toBe(1040);
    expect(svg.querySelector("line[stroke='#faf8ff']")).toBeNull();
    const label = (text: string) =>
      Number(
        Array.from(svg.querySelectorAll("text"))
          .find((t) => t.textContent === text)!
          .parentElement!.getAttribute("opacity"),
      );
    expect(label("之后")).toBe(1);
    expect(label("之前")).toBe(0);
  });

  test("the elastic curve overshoots and ends exactly at 1", () => {
    const h = (seconds: number) => contemporary_clock(context("motion-elastic", seconds)).h();
    const values = Array.from({ length: 400 }, (_, i) => h(i / 100));
    expect(Math.max(...values)).toBeGreaterThan(1);
    expect(values[399]).toBe(1);
  });
});

describe("family drawings", () => {
  test("signature-orbit writes 1234567 with separators, fitted to 960 units", () => {
    const svg = picture("signature-orbit", 170, { value: 1234567, suffix: "" });
    const copies = Array.from(svg.querySelectorAll("text")).filter(
      (t) => t.textContent === "1,234,567",
    );
    expect(copies).toHaveLength(10);
    expect(Number(copies[0].getAttribute("font-size"))).toBeCloseTo(960 / (9 * 0.59), 9);
    expect(copies[9].getAttribute("fill")).toBe("url(#f-chrome)");
  });

  test("signature-nameplate placed right sits at x 380, moved 45 further by the placement rule", () => {
    const svg = picture("signature-nameplate", 100, { placement: "right" });
    expect(svg.querySelector(":scope > g[transform]")!.getAttribute("transform")).toBe(
      "translate(45 0)",
    );
    const card = svg.querySelector("rect[fill='#f2efe6']")!;
    expect(card.getAttribute("x")).toBe("380");
    expect(Number(card.getAttribute("y"))).toBeCloseTo(0.68 * 675, 9);
    const left = picture("signature-nameplate", 100, { placement: "left" });
    expect(left.querySelector("rect[fill='#f2efe6']")!.getAttribute("x")).toBe("76");
  });

  test("placement moves a family's content but never its full-frame background", () => {
    for (const id of FAMILY_TEMPLATES) {
      const svg = picture(id, 60, { mode: "full", placement: "left" });
      const ground = svg.querySelector(":scope > rect[width='1200']");
      expect(ground, id).not.toBeNull();
      expect(
        svg.querySelector(
          ":scope > g[transform='translate(-45 0)'] rect[width='1200'][height='675']",
        ),
        id,
      ).toBeNull();
    }
  });

  test("overlay mode draws no background, full mode the family's own colour", () => {
    const palette = new Set(Object.values(PALETTES).map((p) => p.bg));
    for (const id of FAMILY_TEMPLATES) {
      for (const theme of ["editorial", "tech"] as const) {
        const full_rect = (mode: "full" | "overlay") =>
          Array.from(picture(id, 60, { mode, theme }).querySelectorAll("rect")).find(
            (r) => r.getAttribute("width") === "1200" && r.getAttribute("height") === "675",
          );
        expect(full_rect("overlay"), id).toBeUndefined();
        const fill = full_rect("full")?.getAttribute("fill");
        expect(fill, id).toBeTruthy();
        expect(palette.has(fill!), `${id} ${fill}`).toBe(false);
      }
    }
  });

  test("a signature drawing's dash-drawn lines use the path's own length, not a pathLength", () => {
    for (const id of FAMILY_TEMPLATES) {
      const svg = picture(id, 45);
      expect(svg.querySelector("[pathLength]"), id).toBeNull();
    }
    const arrow = picture("signature-cutout", 0, {}).querySelector("path[stroke='#f45831']")!;
    const length = Number(arrow.getAttribute("stroke-dasharray")!.split(" ")[0]);
    expect(length).toBeGreaterThan(200);
    expect(Number(arrow.getAttribute("stroke-dashoffset"))).toBeCloseTo(length, 9);
  });

  test("portrait pictures centre the family's band in the frame", () => {
    const portrait = { width: 1080, height: 1920 };
    const H = (1200 * 1920) / 1080;
    const bands: Record<string, number> = { signature: 1100, explainer: 1440, contemporary: 1660 };
    for (const id of FAMILY_TEMPLATES.filter((id) => id !== "signature-nameplate")) {
      const band = bands[template_family(id)!];
      const shifted = picture(id, 60, {}, portrait).querySelector(
        `g[transform='translate(0 ${(H - band) / 2})']`,
      );
      expect(shifted, id).not.toBeNull();
    }
  });
});
