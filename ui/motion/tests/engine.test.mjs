// Runs the built engine (dist-motion/render.mjs) on request files, as the program does.

import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const engine = path.join(ui, "dist-motion/render.mjs");
const catalog = JSON.parse(
  readFileSync(path.join(ui, "src/graphics/template_catalog.json"), "utf8"),
);
const work = mkdtempSync(path.join(tmpdir(), "motion-test-"));
after(() => rmSync(work, { recursive: true, force: true }));

let requests = 0;
function request_file(request) {
  const folder = path.join(work, `run-${requests++}`);
  mkdirSync(folder, { recursive: true });
  const file = path.join(folder, "input.json");
  writeFileSync(file, JSON.stringify({ outputDir: folder, ...request }));
  return { file, folder };
}

/** Runs the engine; resolves with its exit status and both outputs. */
function run_engine(request) {
  const { file, folder } = request_file(request);
  return new Promise((resolve) => {
    execFile(
      "node",
      ["--expose-gc", engine, file],
      { maxBuffer: 64 << 20 },
      (error, stdout, stderr) =>
        resolve({ status: error ? error.code : 0, stdout, stderr, folder }),
    );
  });
}

function render_input(mode, templateId, extra = {}) {
  return {
    mode,
    templateId,
    params: {},
    width: 1920,
    height: 1080,
    fps: 30,
    duration: 5,
    imageUrl: null,
    imageSources: {},
    ...extra,
  };
}

function probe(file) {
  const [width, height, pix_fmt] = execFileSync(
    "ffprobe",
    ["-v", "error", "-show_entries", "stream=width,height,pix_fmt", "-of", "csv=p=0", file],
    { encoding: "utf8" },
  )
    .trim()
    .split(",");
  return { width: Number(width), height: Number(height), pix_fmt };
}

function last_line(text) {
  return text.trimEnd().split("\n").at(-1);
}

const SCENE = {
  name: "测试场景",
  background: "#101418",
  elements: [
    { id: "title", type: "text", text: "标题", x: 100, y: 100 },
    {
      id: "box",
      type: "group",
      children: [
        { id: "inner", type: "rect", width: 100, height: 50 },
        { id: "label", type: "text", text: "说明" },
      ],
    },
  ],
};

describe("poster", () => {
  test("every catalog template answers one poster document echoing its params", async () => {
    const templates = catalog.map((template) => template.id);
    const pending = [...templates];
    const failures = [];
    const worker = async () => {
      for (let id = pending.shift(); id; id = pending.shift()) {
        const params = { text: `海报 ${id}` };
        const result = await run_engine(render_input("poster", id, { params }));
        if (result.status !== 0) {
          failures.push(`${id}: ${result.stderr}`);
          continue;
        }
        const answer = JSON.parse(result.stdout);
        try {
          assert.match(answer.svg, /^<svg /);
          assert.deepEqual(answer.params, params);
          assert.equal(answer.fps, 30);
          assert.equal(answer.frameCount, 150);
          assert.ok(Number.isInteger(answer.renderVersion));
        } catch (error) {
          failures.push(`${id}: ${error.message}`);
        }
      }
    };
    await Promise.all(Array.from({ length: 4 }, worker));
    assert.deepEqual(failures, []);
  });

  test("a null fps means 30, and the frame count covers the whole length", async () => {
    const result = await run_engine(render_input("poster", "title", { fps: null, duration: 2.2 }));
    assert.equal(result.status, 0, result.stderr);
    const answer = JSON.parse(result.stdout);
    assert.equal(answer.fps, 30);
    assert.equal(answer.frameCount, 66);
  });
});

describe("frames", () => {
  test("title at 30 fps over 5 s gives 150 RGBA frames at the timeline's size", async () => {
    const result = await run_engine(render_input("frames", "title"));
    assert.equal(result.status, 0, result.stderr);
    const frames = readdirSync(result.folder).filter((name) => name.startsWith("frame-"));
    assert.equal(frames.length, 150);
    for (const frame of ["frame-000000.png", "frame-000149.png"])
      assert.deepEqual(probe(path.join(result.folder, frame)), {
        width: 1920,
        height: 1080,
        pix_fmt: "rgba",
      });
    const manifest = JSON.parse(readFileSync(path.join(result.folder, "manifest.json"), "utf8"));
    assert.deepEqual(manifest.params, {});
    assert.equal(manifest.fps, 30);
    assert.equal(manifest.frameCount, 150);
    assert.ok(Number.isInteger(manifest.renderVersion));
    const thumbnail = probe(path.join(result.folder, "thumbnail.png"));
    assert.deepEqual([thumbnail.width, thumbnail.height], [480, 270]);
    // One progress line per frame, in frame order, and nothing else on standard output.
    const lines = result.stdout.trimEnd().split("\n");
    assert.equal(lines.length, 150);
    assert.equal(lines[0], "out_time_us=33333");
    assert.equal(lines.at(-1), "out_time_us=5000000");
    const times = lines.map((line) => Number(line.replace("out_time_us=", "")));
    assert.ok(times.every((time, i) => i === 0 || time > times[i - 1]));
    // No frame was left under its temporary name.
    assert.deepEqual(
      readdirSync(result.folder).filter((name) => name.includes(".partial")),
      [],
    );
  });

  test("the bars of bar-chart have grown by frame 75", async () => {
    const pictures = [];
    for (const seconds of [0, 75 / 30]) {
      const result = await run_engine(render_input("still", "bar-chart", { seconds }));
      assert.equal(result.status, 0, result.stderr);
      pictures.push(readFileSync(path.join(result.folder, "thumbnail.png")));
    }
    assert.notDeepEqual(pictures[0], pictures[1]);
  });
});

/** The RGBA bytes of a PNG picture. */
function pixels(png) {
  return execFileSync(
    "ffmpeg",
    ["-v", "error", "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
    {
      input: png,
      maxBuffer: 64 << 20,
    },
  );
}

/** How far two pictures differ: the share of bytes off by more than a rounding of the edge of
 * a glyph, and the largest difference. */
function picture_difference(a, b) {
  assert.equal(a.length, b.length);
  let off = 0;
  let largest = 0;
  for (let i = 0; i < a.length; i++) {
    const d = Math.abs(a[i] - b[i]);
    if (d > 2) off += 1;
    largest = Math.max(largest, d);
  }
  return { share: off / a.length, largest };
}

describe("text outlines", () => {
  // Plain texts, texts in wipes (nested viewports), and a gradient-filled count that stays a
  // text; the frames cover each animation from the first picture to its rest.
  const CASES = [
    { templateId: "lower-third", texts_left: false },
    { templateId: "signature-takeaways", texts_left: false },
    { templateId: "emphasis", texts_left: false },
    { templateId: "stat-counter", texts_left: true },
  ];

  test("a render's frames are the pictures of their markup drawn with the fonts", async () => {
    const { font_options, frame_markup, markup_for_resvg, resolve_job, TextOutlines } =
      await import(engine);
    // The reference: resvg drawing the texts with the faces and writing the PNG itself.
    const { Resvg } = createRequire(engine)("@resvg/resvg-js");
    const font = font_options(path.join(path.dirname(engine), "fonts"));
    const reference = (markup, width) =>
      new Resvg(markup_for_resvg(markup), { font, fitTo: { mode: "width", value: width } })
        .render()
        .asPng();
    for (const { templateId, texts_left } of CASES) {
      const request = render_input("frames", templateId, { width: 960, height: 540, fps: 2 });
      const result = await run_engine(request);
      assert.equal(result.status, 0, result.stderr);
      const job = resolve_job(request);
      const outlines = new TextOutlines(font);
      for (let frame = 0; frame < job.frameCount; frame++) {
        const markup = frame_markup(job, frame);
        const drawn = readFileSync(
          path.join(result.folder, `frame-${String(frame).padStart(6, "0")}.png`),
        );
        const { share, largest } = picture_difference(
          pixels(drawn),
          pixels(reference(markup, job.width)),
        );
        assert.ok(
          share < 1e-4,
          `${templateId} frame ${frame}: ${share} of bytes differ, up to ${largest}`,
        );
        // Drawing a frame reads a font only where a text had to stay a text.
        const left = /<text[\s>]/.test(outlines.apply(markup_for_resvg(markup)));
        assert.equal(left, texts_left && markup.includes("<text"), `${templateId} frame ${frame}`);
      }
    }
  });
});

describe("still", () => {
  test("a still at 1.8 s has the preview size", async () => {
    const result = await run_engine(
      render_input("still", "lower-third", { width: 640, height: 360, seconds: 1.8 }),
    );
    assert.equal(result.status, 0, result.stderr);
    const picture = probe(path.join(result.folder, "thumbnail.png"));
    assert.deepEqual([picture.width, picture.height], [640, 360]);
  });
});

describe("edit-scene", () => {
  const edit_request = (edit, scene = SCENE) => ({ mode: "edit-scene", scene, edit, duration: 5 });

  test("add, update and remove apply in order", async () => {
    const result = await run_engine(
      edit_request({
        scenePatch: { name: "新名字" },
        operations: [
          { op: "add", element: { id: "dot", type: "ellipse" }, parentId: "box", index: 0 },
          { op: "add", element: { id: "top", type: "rect" } },
          { op: "update", id: "title", patch: { text: "新标题", x: null, keyframes: [] } },
          { op: "remove", id: "top" },
        ],
      }),
    );
    assert.equal(result.status, 0, result.stderr);
    const scene = JSON.parse(result.stdout);
    assert.equal(scene.name, "新名字");
    assert.deepEqual(
      scene.elements.map((element) => element.id),
      ["title", "box"],
    );
    assert.deepEqual(scene.elements[0], {
      id: "title",
      type: "text",
      text: "新标题",
      y: 100,
      keyframes: [],
    });
    assert.deepEqual(
      scene.elements[1].children.map((element) => element.id),
      ["dot", "inner", "label"],
    );
  });

  test("removing a group removes its children", async () => {
    const result = await run_engine(
      edit_request({
        operations: [
          { op: "remove", id: "box" },
          // The child went with its group: its id is free again.
          { op: "add", element: { id: "inner", type: "rect" } },
        ],
      }),
    );
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(
      JSON.parse(result.stdout).elements.map((element) => element.id),
      ["title", "inner"],
    );
  });

  test("refusals print only the message, last on standard error, and exit 1", async () => {
    const cases = [
      { name: "empty edit", request: edit_request({}), message: "需要场景修改或元素操作" },
      {
        name: "empty operations",
        request: edit_request({ operations: [] }),
        message: "需要场景修改或元素操作",
      },
      {
        name: "a bad scene",
        request: edit_request({
          operations: [{ op: "update", id: "title", patch: { start: 3, end: 2 } }],
        }),
        message: "title 的结束时间须晚于开始时间",
      },
      {
        name: "past the animation's length",
        request: edit_request({ operations: [{ op: "update", id: "title", patch: { start: 6 } }] }),
        message: "title 的开始时间或关键帧超出动画时长",
      },
      {
        name: "invalid template parameters",
        request: render_input("poster", "motion-metrics", {
          params: { items: [{ label: "一", value: 1 }] },
        }),
        message: "多指标数据卡需要三个指标",
      },
    ];
    for (const { name, request, message } of cases) {
      const result = await run_engine(request);
      assert.equal(result.status, 1, name);
      assert.equal(result.stdout, "", name);
      assert.equal(last_line(result.stderr), message, name);
      assert.doesNotMatch(result.stderr, /\n\s+at /, `${name}: no stack trace`);
    }
  });
});

describe("hostile scenes", () => {
  const scene_request = (elements, extra = {}) =>
    render_input("still", "custom-scene", {
      params: { scene: { name: "敌意场景", elements, ...extra.scene } },
      ...extra.request,
    });
  const nested = (element, depth, group = {}) => {
    for (let level = 0; level < depth; level++)
      element = {
        id: `g${level}`,
        type: "group",
        rotation: 45,
        opacity: 0.5,
        ...group,
        children: [element],
      };
    return element;
  };
  const huge_ellipse = { id: "e", type: "ellipse", width: 32768, height: 32768, fill: "#ffffff" };

  test("elements far larger than the canvas, or reaching far past it, are refused", async () => {
    const cases = [
      {
        name: "a 32768² ellipse in two turned translucent groups",
        elements: [nested(huge_ellipse, 2)],
        message: /^scene: e 放大后约 46341 像素，超过画面长边的 3 倍（5760 像素）$/,
      },
      {
        name: "a rect at scale 20 on a 4096² canvas",
        elements: [
          { id: "r", type: "rect", width: 1000, height: 1000, scale: 20, fill: "#ffffff" },
        ],
        scene: { width: 4096, height: 4096 },
        message: /^scene: r 放大后约 \d+ 像素，超过画面长边的 3 倍（12288 像素）$/,
      },
      {
        name: "a group's scale keyframe blowing its child up",
        elements: [
          nested({ id: "c", type: "rect", width: 400, height: 400 }, 1, {
            keyframes: [{ time: 1, values: { scale: 20 } }],
          }),
        ],
        message: /^scene: c 放大后约/,
      },
      {
        name: "a bar shown on the canvas that reaches a canvas and more past its edge",
        elements: [{ id: "bar", type: "rect", x: 1000, width: 4000, height: 50 }],
        message: /^scene: bar 显示在画面上时伸出画面边缘超过一个画面的宽度或高度$/,
      },
    ];
    for (const c of cases) {
      const result = await run_engine(scene_request(c.elements, { scene: c.scene }));
      assert.equal(result.status, 1, `${c.name}: ${result.stderr}`);
      assert.match(last_line(result.stderr), c.message, c.name);
    }
  });

  test("scenes that used to crash the rasteriser are drawn", async () => {
    const off = (x, y) => nested({ id: "e", type: "ellipse", x, y, width: 100, height: 100 }, 2);
    const cases = [
      { name: "a small ellipse far left in two translucent groups", elements: [off(-30000, 0)] },
      {
        name: "a small ellipse just past the canvas in two translucent groups",
        elements: [off(2500, 1500)],
      },
      {
        name: "two lines in turned groups, one translucent",
        elements: [
          {
            id: "a",
            type: "group",
            x: 645,
            y: 1013,
            rotation: -30,
            children: [
              {
                id: "b",
                type: "group",
                x: 405,
                y: -323,
                rotation: 45,
                opacity: 0.5,
                scale: 2,
                children: [
                  {
                    id: "l1",
                    type: "line",
                    x: -793,
                    y: -48,
                    width: 766,
                    height: 460,
                    rotation: 45,
                  },
                ],
              },
            ],
          },
          {
            id: "c",
            type: "group",
            x: 465,
            y: -503,
            children: [
              {
                id: "d",
                type: "group",
                x: 264,
                y: 521,
                rotation: 90,
                children: [
                  {
                    id: "l2",
                    type: "line",
                    x: 1462,
                    y: -826,
                    width: 991,
                    height: 1170,
                    rotation: -60,
                    opacity: 0.3,
                  },
                ],
              },
            ],
          },
        ],
        scene: { width: 1080, height: 1920 },
        request: { width: 1080, height: 1920 },
      },
      ...[
        [300, 4000, 16, 4096, 0, 0, 390],
        [300, 4000, 32, 4096, 0, 0, 390],
        [1920, 1080, 4096, 16, -1264, -1264, 1404],
        [1000, 1000, 4096, 16, -1170, -1170, 1300],
        // Less than a pixel high once fitted.
        [4096, 16, 16, 4096, 0, 0, 10],
      ].map(([sw, sh, width, height, x, y, side]) => ({
        name: `a ${sw} × ${sh} scene letterboxed in ${width} × ${height}, five turned translucent groups deep`,
        elements: [nested({ id: "e", type: "ellipse", x, y, width: side, height: side }, 5)],
        scene: { width: sw, height: sh },
        request: { mode: "frames", width, height, duration: 0.1, fps: 10 },
      })),
    ];
    for (const c of cases) {
      const result = await run_engine(scene_request(c.elements, c));
      assert.equal(result.status, 0, `${c.name}: ${result.stderr}`);
    }
  });

  test("a letterboxed scene shows nothing of itself in the bars", async () => {
    // A white bar twice the scene's width, on a transparent scene of another shape.
    const bar = {
      id: "b",
      type: "rect",
      x: -500,
      y: 400,
      width: 2000,
      height: 200,
      fill: "#ffffff",
    };
    const result = await run_engine(
      scene_request([bar], {
        scene: { width: 1000, height: 1000 },
        request: { mode: "frames", width: 1920, height: 1080, duration: 0.1, fps: 10 },
      }),
    );
    assert.equal(result.status, 0, result.stderr);
    const alpha = (x) =>
      execFileSync("ffmpeg", [
        "-v",
        "error",
        "-i",
        path.join(result.folder, "frame-000000.png"),
        "-vf",
        `crop=1:1:${x}:540`,
        "-f",
        "rawvideo",
        "-pix_fmt",
        "rgba",
        "-",
      ])[3];
    // The scene spans x 420 to 1500: the bar shows inside it and not in the bars beside it.
    assert.equal(alpha(960), 255);
    assert.equal(alpha(430), 255);
    assert.equal(alpha(200), 0);
    assert.equal(alpha(1700), 0);
  });

  test("a frame that takes longer than the frame limit fails the render with its number", async () => {
    const { render_frames, resolve_job } = await import(engine);
    const job = resolve_job(render_input("frames", "lower-third", { duration: 0.2 }));
    const folder = mkdtempSync(path.join(work, "slow-"));
    await assert.rejects(
      render_frames(job, folder, () => {}, 1, 1),
      {
        message: /^第 1 帧绘制超过 0 秒，场景过于复杂，请简化后重试$/,
      },
    );
  });
});
