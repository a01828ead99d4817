// @vitest-environment jsdom
import { describe, expect, test } from "vitest";

import { renderToStaticMarkup } from "react-dom/server";

import { FIXTURE_IMAGES, FIXTURE_SCENE } from "./custom_scene_fixture";
import { CustomSceneRenderer } from "./CustomSceneRenderer";
import { resolve_graphic_params } from "./graphic_params";
import { classic_layout, CLASSIC_TEMPLATES, PALETTES } from "./classic_drawings";
import {
  logical_height,
  motion_graphic_markup,
  type MotionGraphicProps,
} from "./MotionGraphicRenderer";
import { demo_params, template_duration, type ParamsPatch } from "./render_fixture";
import catalog from "./template_catalog.json";

function props(
  id: string,
  frame: number,
  patch: ParamsPatch = {},
  extra: Partial<MotionGraphicProps> = {},
): MotionGraphicProps {
  return {
    templateId: id,
    params: demo_params(id, patch),
    frame,
    fps: 30,
    width: 1920,
    height: 1080,
    duration: template_duration(id),
    uid: "g1",
    ...extra,
  };
}

function picture(p: MotionGraphicProps): SVGSVGElement {
  const markup = motion_graphic_markup(p);
  const document = new DOMParser().parseFromString(markup, "image/svg+xml");
  expect(document.querySelector("parsererror")).toBeNull();
  return document.documentElement as unknown as SVGSVGElement;
}

/** The product of the opacities of an element and every group around it. */
function shown_opacity(element: Element): number {
  let opacity = 1;
  for (let node: Element | null = element; node; node = node.parentElement) {
    const value = node.getAttribute("opacity");
    if (value !== null) opacity *= Number(value);
  }
  return opacity;
}

function texts(svg: Element): string[] {
  return Array.from(svg.querySelectorAll("text")).map((text) => text.textContent ?? "");
}

describe("the picture", () => {
  test("is a complete SVG of the logical canvas with the exit fade as its opacity", () => {
    const svg = picture(props("title", 60));
    expect(svg.namespaceURI).toBe("http://www.w3.org/2000/svg");
    expect(svg.getAttribute("viewBox")).toBe("0 0 1200 675");
    expect(svg.getAttribute("role")).toBe("img");
    expect(svg.getAttribute("aria-label")).toBe("如何讲好一个故事 · 动画预览");
    expect(svg.getAttribute("opacity")).toBe("1");
    // 4.825 s and 5 s of a 5 s title with the default exit of 0.35 s.
    const fade = (frame: number) =>
      Number(picture({ ...props("title", frame), fps: 40 }).getAttribute("opacity"));
    expect(fade(193)).toBeCloseTo(0.5, 9);
    expect(fade(200)).toBe(0);
  });

  test("rendering the same frame twice gives the same bytes", () => {
    for (const entry of catalog) {
      const p = props(entry.id, 21);
      expect(motion_graphic_markup(p), entry.id).toBe(motion_graphic_markup(p));
    }
  });

  test("a custom scene is drawn by the scene renderer, without the template frame", () => {
    const params = resolve_graphic_params("custom-scene", { scene: FIXTURE_SCENE });
    const p = {
      ...props("title", 30),
      templateId: "custom-scene",
      params,
      imageSources: FIXTURE_IMAGES,
    };
    const svg = picture(p);
    expect(svg.getAttribute("aria-label")).toBe("样例场景 · 自定义动画");
    expect(svg.querySelector("[id='g1-avatar']")).toBeNull();
    expect(motion_graphic_markup(p)).toBe(
      renderToStaticMarkup(
        <CustomSceneRenderer
          scene={params.scene!}
          frame={30}
          fps={30}
          width={1920}
          height={1080}
          uid="g1"
          imageSources={FIXTURE_IMAGES}
        />,
      ),
    );
  });

  test("an unknown template draws its notice", () => {
    const svg = picture({ ...props("title", 10), templateId: "no-such-template" });
    expect(texts(svg)).toEqual(["模板不可用"]);
    const notice = svg.querySelector("text")!;
    expect(notice.getAttribute("fill")).toBe(PALETTES.tech.ink);
    expect(notice.getAttribute("x")).toBe("600");
    expect(notice.getAttribute("y")).toBe(String(675 / 2));
  });

  test("two instances of every template share no definition ids", () => {
    for (const entry of catalog) {
      const ids = (uid: string) =>
        Array.from(picture(props(entry.id, 40, {}, { uid })).querySelectorAll("[id]")).map(
          (e) => e.id,
        );
      const first = ids("one");
      const second = ids("two");
      expect(first.length, entry.id).toBeGreaterThan(0);
      for (const id of first) expect(id.startsWith("one-"), `${entry.id}: ${id}`).toBe(true);
      expect(
        first.filter((id) => second.includes(id)),
        entry.id,
      ).toEqual([]);
      expect(new Set(first).size, `${entry.id} repeats an id`).toBe(first.length);
    }
  });
});

describe("classic entrance", () => {
  test("frame 0 of the default motion hides every wrapped element and already shows the background", () => {
    for (const id of CLASSIC_TEMPLATES) {
      const svg = picture(props(id, 0, { mode: "full", theme: "tech" }));
      const ground = svg.querySelector(":scope > g")!;
      const background = ground.querySelector(":scope > rect")!;
      expect(background.getAttribute("fill"), id).toBe(PALETTES.tech.bg);
      expect(background.getAttribute("width"), id).toBe("1200");
      // The tech grid is part of the background.
      expect(ground.querySelectorAll(":scope > g > line").length, id).toBe(
        20 + Math.ceil(675 / 70),
      );
      for (const text of svg.querySelectorAll("text"))
        expect(shown_opacity(text), `${id}: ${text.textContent}`).toBe(0);
    }
  });

  test("overlay mode draws no classic background", () => {
    const svg = picture(props("title", 0, { mode: "overlay" }));
    expect(svg.querySelector(`rect[fill="${PALETTES.tech.bg}"]`)).toBeNull();
  });

  test("entrance none shows everything from frame 0 while bars, arcs and drawn lines still grow", () => {
    const motion = { entrance: "none" as const };
    for (const id of CLASSIC_TEMPLATES) {
      const svg = picture(props(id, 0, { motion }));
      for (const text of svg.querySelectorAll("text"))
        expect(shown_opacity(text), `${id}: ${text.textContent}`).toBe(1);
    }
    const bars = (frame: number) =>
      Array.from(
        picture(props("bar-chart", frame, { motion })).querySelectorAll("rect[rx='6']"),
      ).map((r) => Number(r.getAttribute("height")));
    expect(bars(0)).toEqual([0, 0, 0, 0]);
    expect(Math.min(...bars(150))).toBeGreaterThan(0);
    const line = (frame: number) =>
      picture(props("line-chart", frame, { motion })).querySelector("path[stroke-dasharray]")!;
    const length = Number(line(0).getAttribute("stroke-dasharray")!.split(" ")[0]);
    expect(Number(line(0).getAttribute("stroke-dashoffset"))).toBeCloseTo(length, 9);
    expect(Number(line(150).getAttribute("stroke-dashoffset"))).toBe(0);
    const arc = (frame: number) =>
      Number(
        picture(props("progress-ring", frame, { motion }))
          .querySelector("circle[stroke-linecap='round']")!
          .getAttribute("stroke-dasharray")!
          .split(" ")[0],
      );
    expect(arc(0)).toBe(0);
    expect(arc(150)).toBeCloseTo(0.82 * 2 * Math.PI * 142, 6);
  });

  test("a linear slide is half way at half its entrance and a cubic one at 0.875", () => {
    // Delay 0.1 s and entrance 0.6 s at 30 fps: frame 12 is half way.
    const offset = (easing: "linear" | "cubic") => {
      const svg = picture(
        props("title", 12, { motion: { easing, enterDuration: 0.6, distance: 40 } }),
      );
      const group = Array.from(svg.querySelectorAll("g[opacity]")).find((g) =>
        g.textContent?.includes("CHAPTER"),
      )!;
      return [Number(group.getAttribute("opacity")), group.getAttribute("transform")];
    };
    const [linear, linear_move] = offset("linear");
    expect(linear).toBeCloseTo(0.5, 12);
    expect(linear_move).toMatch(/^translate\(0 20(\.0+\d*)?\)$/);
    expect(offset("cubic")[0]).toBeCloseTo(0.875, 12);
  });

  test("a 9:16 picture is about 2133 units high and uses the portrait layouts", () => {
    expect(logical_height(1080, 1920)).toBeCloseTo(2133.33, 2);
    const portrait = { width: 1080, height: 1920 };
    const svg = picture(props("flow-steps", 150, {}, portrait));
    expect(svg.getAttribute("viewBox")).toBe(`0 0 1200 ${(1200 * 1920) / 1080}`);
    const track = svg.querySelector("path[stroke-dasharray]")!;
    expect(track.getAttribute("d")).toMatch(/^M170 [\d.]+ V[\d.]+$/);
    const layout = classic_layout("flow-steps", 4, 1, logical_height(1080, 1920));
    expect(layout.portrait).toBe(true);
    expect(layout.panel_height).toBe(900);
    expect(layout.scale).toBe(1.25);
    // Label text is 38 × 1.25 in the portrait steps.
    expect(
      Array.from(svg.querySelectorAll("text")).some((t) => t.getAttribute("font-size") === "47.5"),
    ).toBe(true);
  });

  test("typewriter halfway shows half its characters rounded up and its cursor blinks once a second", () => {
    const text = "先做减法，再做表达";
    // Delay 0.1 s + half of 1.8 s = 1 s, frame 30.
    const svg = picture(props("typewriter", 30, { motion: { easing: "linear" } }));
    expect(texts(svg)).toContain(Array.from(text).slice(0, 5).join(""));
    const cursor = (frame: number) =>
      picture(props("typewriter", frame, { motion: { easing: "linear" } })).querySelector(
        "rect[width='4'][height='65']",
      ) !== null;
    expect([0, 14, 15, 29, 30, 44, 45].map(cursor)).toEqual([
      true,
      true,
      false,
      false,
      true,
      true,
      false,
    ]);
  });

  test("bars of 10 and 0 draw the first in the accent and the second at zero height", () => {
    const svg = picture(
      props("bar-chart", 200, {
        items: [
          { label: "甲", value: 10 },
          { label: "乙", value: 0 },
        ],
      }),
    );
    const bars = Array.from(svg.querySelectorAll("rect[rx='6']"));
    expect(bars.map((bar) => bar.getAttribute("fill"))).toEqual([
      "#b8f26a",
      PALETTES.editorial.secondary,
    ]);
    expect(Number(bars[0].getAttribute("height"))).toBeGreaterThan(0);
    expect(Number(bars[1].getAttribute("height"))).toBe(0);
  });

  test("a text over its line limit ends in an ellipsis on its last kept line", () => {
    const long = "这是一段非常长的标题文字，".repeat(8);
    const svg = picture(props("title", 150, { text: long }));
    const title = Array.from(svg.querySelectorAll("text")).find(
      (t) => t.getAttribute("font-size") === "76",
    )!;
    const lines = Array.from(title.querySelectorAll("tspan")).map((t) => t.textContent ?? "");
    expect(lines).toHaveLength(3);
    expect(lines[2].endsWith("…")).toBe(true);
    expect(lines.slice(0, 2).every((line) => !line.includes("…"))).toBe(true);
  });

  test("placement moves the content but not lower-third, which places itself", () => {
    const content = (id: string, placement: "left" | "right") =>
      picture(props(id, 150, { placement }))
        .querySelector(":scope > g[transform]")
        ?.getAttribute("transform");
    expect(content("title", "left")).toBe("translate(-45 0)");
    expect(content("title", "right")).toBe("translate(45 0)");
    expect(content("lower-third", "right")).toBeUndefined();
    const plate = picture(props("lower-third", 150, { placement: "right" })).querySelector(
      "rect[height='138']",
    )!;
    expect(plate.getAttribute("x")).toBe("535");
  });

  test("overlays show only in their time window and fade into place", () => {
    const overlays = [
      {
        id: "o1",
        type: "badge" as const,
        text: "重点",
        x: 10,
        y: 20,
        width: 30,
        height: 8,
        color: "#ff0000",
        fontSize: 32,
        start: 1,
        end: 3,
      },
    ];
    const badge = (frame: number) =>
      Array.from(picture(props("title", frame, { overlays })).querySelectorAll(":scope > g")).find(
        (g) => g.textContent?.includes("重点"),
      );
    expect(badge(29)).toBeUndefined();
    expect(badge(90)).toBeUndefined();
    const shown = badge(60)!;
    expect(shown.getAttribute("opacity")).toBe("1");
    expect(shown.querySelector("rect")!.getAttribute("x")).toBe(String(120 - 12));
    expect(shown.querySelector("text")!.getAttribute("fill")).toBe(PALETTES.tech.bg);
    expect(Number(badge(31)!.getAttribute("opacity"))).toBeLessThan(1);
  });
});
