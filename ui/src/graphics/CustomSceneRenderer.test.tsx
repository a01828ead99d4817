// @vitest-environment jsdom
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, test } from "vitest";

import { CustomSceneRenderer, step_decimals, type SceneImageSource } from "./CustomSceneRenderer";
import { FIXTURE_IMAGES, FIXTURE_SCENE } from "./custom_scene_fixture";
import { path_length } from "./path_length";
import { validate_scene, type AnimationScene } from "./scene_schema";

type Raw = Record<string, unknown>;

function scene_of(elements: Raw[], extra: Raw = {}): AnimationScene {
  return validate_scene({ name: "测试", width: 1000, height: 500, elements, ...extra });
}

/** The markup of a scene at `seconds`, drawn at the scene's own size. */
function markup(
  scene: AnimationScene,
  seconds: number,
  images: Record<string, SceneImageSource> = {},
): string {
  return renderToStaticMarkup(
    <CustomSceneRenderer
      scene={scene}
      frame={seconds * 1000}
      fps={1000}
      width={scene.width}
      height={scene.height}
      uid="u1"
      imageSources={images}
    />,
  );
}

function drawn(scene: AnimationScene, seconds: number, images = {}): Document {
  return new DOMParser().parseFromString(markup(scene, seconds, images), "image/svg+xml");
}

function element_group(document: Document, id: string): Element | null {
  return document.querySelector(`[data-element-id="${id}"]`);
}

const number = (element: Element | null | undefined, name: string) =>
  Number(element?.getAttribute(name));

describe("CustomSceneRenderer", () => {
  const fixture = validate_scene(FIXTURE_SCENE);

  test("draws the same frame as the same markup", () => {
    for (const seconds of [0.5, 1.5, 2.5, 4, 6]) {
      const once = markup(fixture, seconds, FIXTURE_IMAGES);
      expect(markup(fixture, seconds, FIXTURE_IMAGES)).toBe(once);
    }
    expect(markup(fixture, 1, FIXTURE_IMAGES)).not.toBe(markup(fixture, 2, FIXTURE_IMAGES));
  });

  test("never measures strokes with pathLength", () => {
    for (const seconds of [0.5, 1.5, 2.5])
      expect(markup(fixture, seconds, FIXTURE_IMAGES).toLowerCase()).not.toContain("pathlength");
  });

  test("frames the scene in the output picture with its name and background", () => {
    const picture = new DOMParser().parseFromString(
      renderToStaticMarkup(
        <CustomSceneRenderer
          scene={fixture}
          frame={0}
          fps={30}
          width={640}
          height={360}
          uid="u1"
          imageSources={{}}
        />,
      ),
      "image/svg+xml",
    ).documentElement;
    expect(picture.getAttribute("viewBox")).toBe("0 0 640 360");
    expect(picture.getAttribute("aria-label")).toBe("样例场景 · 自定义动画");
    expect(picture.querySelector(":scope > rect")?.getAttribute("fill")).toBe("#14181d");
    const space = picture.querySelector(":scope > svg");
    expect(space?.getAttribute("viewBox")).toBe("0 0 1920 1080");
    expect(space?.getAttribute("font-family")).toBe("Inter, Noto Sans SC, sans-serif");
    expect(picture.querySelector("linearGradient")?.id).toBe("u1-gradient-sunset");
    const transparent = scene_of([{ id: "a", type: "rect" }]);
    expect(drawn(transparent, 0).documentElement.querySelector(":scope > rect")).toBeNull();
  });

  test("defines gradients over the filled box and paints with them", () => {
    const stops = [
      { offset: 0, color: "#000000" },
      { offset: 1, color: "#ffffff", opacity: 0.5 },
    ];
    const painted = scene_of(
      [{ id: "box", type: "ellipse", fill: "gradient:glow", stroke: "gradient:band" }],
      {
        gradients: [
          { id: "glow", type: "radial", x1: 0.5, y1: 0.5, x2: 0.5, y2: 0.5, stops },
          { id: "band", x1: 0, y1: 0.25, x2: 1, y2: 0.75, stops },
        ],
      },
    );
    const document = drawn(painted, 0);
    const glow = document.getElementById("u1-gradient-glow");
    expect(glow?.tagName).toBe("radialGradient");
    expect(["cx", "cy", "r"].map((name) => glow?.getAttribute(name))).toEqual([
      "50%",
      "50%",
      "0.1%",
    ]);
    const band = document.getElementById("u1-gradient-band");
    expect(["x1", "y1", "x2", "y2"].map((name) => band?.getAttribute(name))).toEqual([
      "0%",
      "25%",
      "100%",
      "75%",
    ]);
    expect(band?.querySelectorAll("stop")[1].getAttribute("stop-opacity")).toBe("0.5");
    const ellipse = element_group(document, "box")?.querySelector("ellipse");
    expect([ellipse?.getAttribute("fill"), ellipse?.getAttribute("stroke")]).toEqual([
      "url(#u1-gradient-glow)",
      "url(#u1-gradient-band)",
    ]);
  });

  test("draws an element from its start until just before its end", () => {
    const timed = scene_of([{ id: "box", type: "rect", start: 1, end: 5 }]);
    expect(element_group(drawn(timed, 0.999), "box")).toBeNull();
    expect(element_group(drawn(timed, 1), "box")).not.toBeNull();
    expect(element_group(drawn(timed, 4.999), "box")).not.toBeNull();
    expect(element_group(drawn(timed, 5), "box")).toBeNull();
  });

  test("draws an opacity past one as one", () => {
    const bright = scene_of([
      { id: "box", type: "rect", keyframes: [{ time: 1, values: { opacity: 1 } }] },
    ]);
    const element = bright.elements[0];
    element.keyframes[0].values.opacity = 1.5;
    expect(element_group(drawn(bright, 2), "box")?.getAttribute("opacity")).toBe("1");
  });

  test("moves, scales and turns an element about its pivot", () => {
    const turned = scene_of([
      { id: "box", type: "rect", x: 10, y: 20, width: 100, height: 50, rotation: 30, scale: 2 },
    ]);
    expect(element_group(drawn(turned, 0), "box")?.getAttribute("transform")).toBe(
      "translate(10 20) rotate(30 50 25) translate(50 25) scale(2 2) translate(-50 -25)",
    );
  });

  test("wipes an element from the left and clips it to its clip shape", () => {
    const wiped = scene_of([
      {
        id: "box",
        type: "rect",
        width: 200,
        height: 100,
        reveal: 0.25,
        clip: { type: "ellipse", width: 200, height: 100 },
      },
    ]);
    const document = drawn(wiped, 0);
    const wipe = document.getElementById("u1-element-box-wipe");
    expect(number(wipe?.querySelector("rect"), "width")).toBe(50);
    expect(document.getElementById("u1-element-box-clip")?.querySelector("ellipse")).not.toBeNull();
    const clipped = element_group(document, "box")?.querySelector(
      'g[clip-path="url(#u1-element-box-clip)"] > g[clip-path="url(#u1-element-box-wipe)"] > rect',
    );
    expect(clipped).not.toBeNull();
  });

  test("draws half a path as a dash half its measured length", () => {
    const d = "M0 0 C50 100 150 -100 200 0 A60 40 20 0 1 300 50";
    const path = scene_of([{ id: "p", type: "path", d, stroke: "#ffffff", reveal: 0.5 }]);
    const drawn_path = element_group(drawn(path, 0), "p")?.querySelector("path");
    const [dash, gap] = (drawn_path?.getAttribute("stroke-dasharray") ?? "").split(" ");
    const length = path_length(d);
    expect(Number(dash)).toBeCloseTo(length, 9);
    expect(Number(gap)).toBeCloseTo(length, 9);
    expect(number(drawn_path, "stroke-dashoffset")).toBeCloseTo(length / 2, 9);
    const whole = scene_of([{ id: "p", type: "path", d, stroke: "#ffffff" }]);
    const whole_path = element_group(drawn(whole, 0), "p")?.querySelector("path");
    expect(whole_path?.hasAttribute("stroke-dasharray")).toBe(false);
  });

  test("draws a donut share by share as the reveal grows", () => {
    const donut = scene_of([
      {
        id: "c",
        type: "chart",
        chartType: "donut",
        width: 600,
        height: 400,
        reveal: 0.5,
        data: [
          { label: "a", value: 1 },
          { label: "b", value: 3 },
        ],
      },
    ]);
    const arcs = [...element_group(drawn(donut, 0), "c")!.querySelectorAll("path")];
    // R = min(0.27 × 600, 0.38 × 400) = 152, drawn at R − R × (1 − 0.64) / 2.
    const circumference = 2 * Math.PI * (152 - (152 * 0.36) / 2);
    expect(arcs).toHaveLength(2);
    // The first share whole (a quarter of the ring), a third of the second (another quarter).
    expect(path_length(arcs[0].getAttribute("d")!) / circumference).toBeCloseTo(0.25, 9);
    expect(path_length(arcs[1].getAttribute("d")!) / circumference).toBeCloseTo(0.25, 9);
    const texts = [...element_group(drawn(donut, 0), "c")!.querySelectorAll("text")];
    expect(texts.map((text) => text.textContent)).toEqual(["a  1", "b  3"]);
  });

  test("draws a whole donut ring as two half arcs", () => {
    const donut = scene_of([
      { id: "c", type: "chart", chartType: "donut", data: [{ label: "a", value: 5 }] },
    ]);
    const arc = element_group(drawn(donut, 0), "c")!.querySelector("path")!;
    expect(arc.getAttribute("d")!.match(/A/g)).toHaveLength(2);
    const ring = element_group(drawn(donut, 0), "c")!.querySelector("circle")!;
    expect(path_length(arc.getAttribute("d")!)).toBeCloseTo(2 * Math.PI * number(ring, "r"), 4);
  });

  test("grows sequential bars one after another", () => {
    const bars = scene_of([
      {
        id: "c",
        type: "chart",
        chartType: "bar",
        width: 800,
        height: 400,
        fontSize: 20,
        sequential: true,
        reveal: 0.5,
        data: [10, 20, 30, 40].map((value, index) => ({ label: `b${index}`, value })),
      },
    ]);
    const group = element_group(drawn(bars, 0), "c")!;
    const rects = [...group.querySelectorAll("rect")];
    // top 32, bottom 44: the plot is 324 high for values 0 to 40.
    expect(rects.map((rect) => number(rect, "height"))).toEqual([81, 162]);
    expect(rects.map((rect) => number(rect, "y") + number(rect, "height"))).toEqual([356, 356]);
    // Each drawn bar's value 10 above its top; none where the third bar would end.
    const label_at = (y: number) =>
      [...group.querySelectorAll("text")].filter((text) => number(text, "y") === y);
    expect(label_at(356 - 81 - 10).map((text) => text.textContent)).toEqual(["10"]);
    expect(label_at(356 - 162 - 10).map((text) => text.textContent)).toEqual(["20"]);
    expect(label_at(356 - 243 - 10)).toEqual([]);
  });

  test("draws a line chart along its length and its dots as they are reached", () => {
    const line = scene_of([
      {
        id: "c",
        type: "chart",
        chartType: "line",
        reveal: 0.5,
        data: [1, 3, 2].map((value, index) => ({ label: `p${index}`, value })),
      },
    ]);
    const group = element_group(drawn(line, 0), "c")!;
    const path = group.querySelector("path")!;
    expect(number(path, "stroke-dashoffset")).toBeCloseTo(path_length(path.getAttribute("d")!) / 2);
    expect(group.querySelectorAll("circle")).toHaveLength(2);
  });

  test("leaves out an image without a source and draws its siblings", () => {
    const pictured = scene_of([
      { id: "photo", type: "image", assetId: "missing" },
      { id: "box", type: "rect" },
    ]);
    const document = drawn(pictured, 0);
    expect(element_group(document, "photo")).toBeNull();
    expect(document.querySelector("image")).toBeNull();
    expect(element_group(document, "box")?.querySelector("rect")).not.toBeNull();
    const shown = drawn(pictured, 0, { missing: { url: "data:x", width: 40, height: 20 } });
    expect(shown.querySelector("image")?.getAttribute("href")).toBe("data:x");
    expect(shown.querySelector("image")?.parentElement?.getAttribute("viewBox")).toBe("0 0 40 20");
  });

  test("shrinks a text to its box and cuts what does not fit", () => {
    const long = scene_of([
      {
        id: "t",
        type: "text",
        text: "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十",
        width: 100,
        height: 20,
        fontSize: 20,
        lineHeight: 1,
      },
    ]);
    const text = element_group(drawn(long, 0), "t")!.querySelector("text")!;
    // Down to size 8 the lines never fit; two lines of twelve are kept and the last cut.
    expect(number(text, "font-size")).toBe(8);
    const lines = [...text.querySelectorAll("tspan")].map((span) => span.textContent);
    expect(lines).toEqual(["一二三四五六七八九十一二", "三四五六七八九十一二三…"]);
  });

  test("writes a number with separators, its decimals and its affixes", () => {
    const counter = scene_of([
      {
        id: "n",
        type: "number",
        width: 1000,
        value: 1234567.25,
        decimals: 1,
        prefix: "¥",
        suffix: " 元",
      },
    ]);
    const text = element_group(drawn(counter, 0), "n")!.querySelector("tspan");
    expect(text?.textContent).toBe("¥1,234,567.3 元");
  });

  test("adds a head to an arrow once it shows", () => {
    const arrow = scene_of([{ id: "a", type: "arrow", width: 100, height: 0, arrowSize: 10 }]);
    const head = element_group(drawn(arrow, 0), "a")!.querySelector("path")!;
    const ends = head
      .getAttribute("d")!
      .match(/-?[\d.e-]+/g)!
      .map(Number);
    expect(ends.slice(2, 4)).toEqual([100, 0]);
    expect(ends[0]).toBeCloseTo(100 - 10 * Math.cos(0.5), 9);
    // Unrevealed, a line or an arrow has no length and draws nothing, not even a cap.
    const hidden = scene_of([
      { id: "a", type: "arrow", reveal: 0 },
      { id: "l", type: "line", reveal: 0 },
    ]);
    expect(drawn(hidden, 0).querySelectorAll("[data-element-id]")).toHaveLength(0);
  });
});

test.each([
  [0, 2.5, 1],
  [0, 25, 0],
  [0.5, 0.25, 2],
  [0, 1 / 3, 3],
])("a scale from %d by %d writes its labels with %d decimals", (start, step, digits) => {
  expect(step_decimals(start, step)).toBe(digits);
});
