// The transcript panel in the frame with the fake shell: the default track choice, a transcription
// that polls its job under a fake clock until captions arrive (and the poll limit), the stale
// notice, search, row edits and deletion, and caption highlighting.

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";

import { test_clip } from "../../src/project/clip_fixture";
import {
  BOOTSTRAP_REPLY,
  calls_of,
  emit,
  load_page,
  open_browser_page,
  set_reply,
  type_with_input_method,
  type Reply,
} from "./fake_shell";

let browser: Browser;
let page: Page;

beforeAll(async () => {
  ({ browser, page } = await open_browser_page());
});

afterAll(async () => {
  await browser?.close();
});

const ID = "0f6b1c9e-6a43-4c55-9a53-0d0d7b3f1a12";
const asset = (id: string, kind: string, name: string) => ({
  id,
  kind,
  name,
  path: `/m/${name}`,
  duration: 30,
  hasAudio: true,
});

function clip(id: string, assetId: string, trackId: string) {
  return test_clip(id, 0, 10, { assetId, trackId });
}

type Caption = {
  id: string;
  start: number;
  end: number;
  text: string;
  highlights?: string[];
  assetId?: string;
  trackId?: string;
};

function project(revision: number, captions: Caption[], renderRevision = revision) {
  return {
    id: ID,
    name: "文稿测试",
    revision,
    renderRevision,
    updatedAt: "2026-03-14T09:00:00Z",
    assets: [asset("talk", "video", "talk.mp4"), asset("music", "audio", "music.wav")],
    timeline: {
      width: 1920,
      height: 1080,
      fps: 30,
      tracks: [
        { id: "v1", name: "V1", kind: "video", enabled: true, muted: false },
        { id: "a1", name: "A1", kind: "audio", enabled: true, muted: false },
      ],
      clips: [clip("c1", "talk", "v1"), clip("c2", "music", "a1")],
      captions,
    },
    history: [],
  };
}

const CAPTIONS: Caption[] = [
  { id: "s2", start: 4, end: 6, text: "Second line here" },
  { id: "s1", start: 1, end: 3, text: "今天天气很好", highlights: ["天气"] },
];

const running = (id = "job-1") => ({
  projects: [project(3, [])],
  jobs: [{ id, projectId: ID, kind: "transcribe", status: "running", message: "正在识别语音" }],
});

// The frame's polls see the job only once the panel has started it.
const idle: Reply = { value: { projects: [project(3, [])], jobs: [] } };

async function open(
  held: ReturnType<typeof project>,
  replies: Record<string, Reply> = {},
  storage: Record<string, string> = {},
) {
  await load_page(page, {
    storage,
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [held] } },
      refresh: { value: { projects: [held], jobs: [] } },
      prepareAssetPreview: { hold: true },
      prepareWaveform: { value: null },
      ...replies,
    },
  });
  await page.getByRole("button", { name: "文字稿", exact: true }).click();
  await page.getByRole("searchbox", { name: "搜索文稿" }).waitFor();
}

/** Loads the page on a fake clock that moves only when the test moves it. */
async function open_on_clock(...args: Parameters<typeof open>) {
  await page.clock.install();
  await open(...args);
  await page.clock.pauseAt(Date.now() + 1000);
}

/** The tools that the panel's transcription called, in order: the reads of the stored
 * transcripts that the panel makes while it waits (the same "get_transcript" over and over)
 * count once where they come. */
async function run_tools(): Promise<string[]> {
  const names = ((await calls_of(page, "tool")) as { name: string }[]).map((call) => call.name);
  return names.filter((name, index) => name !== "get_transcript" || names[index - 1] !== name);
}

const rows = () => page.locator(".transcript-row .transcript-text").allTextContents();
const row = (text: string) => page.locator(".transcript-panel").getByRole("button", { name: text });

// Before the tests that put the page on a fake clock: the text box waits a frame after a
// composition before it takes Enter again.
test("corrections keep the transcript current, and transcribing again asks before losing them", async () => {
  // Made from the transcript below, whose third line the user has deleted.
  const made = CAPTIONS.map((caption) => ({ ...caption, assetId: "talk", trackId: "v1" }));
  const utterances = [
    { start: 1, end: 3, text: "今天天气很好" },
    { start: 4, end: 6, text: "Second line here" },
    { start: 7, end: 8, text: "第三句" },
  ];
  const corrected = made.map((caption) =>
    caption.id === "s1" ? { ...caption, text: "今天天气不错" } : caption,
  );
  await open(
    project(5, made),
    {
      setTimeline: { value: project(6, corrected) },
      "tool:get_transcript": { value: { utterances } },
      "tool:generate_captions": { value: project(7, made) },
    },
    { [`vantory.captionsRev.${ID}`]: "5" },
  );
  await page.locator(".transcript-row .transcript-text").first().click();
  const area = page.getByRole("textbox", { name: "文稿文字" });
  await area.fill("今天天气");
  await type_with_input_method(page, "bucuo", "不错");
  await area.press("Enter");
  await expect.poll(async () => (await calls_of(page, "setTimeline")).length).toBe(1);
  const [saved] = (await calls_of(page, "setTimeline")) as { timeline: { captions: Caption[] } }[];
  expect(saved.timeline.captions.map((caption) => caption.text)).toContain("今天天气不错");
  await expect.poll(rows).toEqual(["今天天气不错", "Second line here"]);
  expect(await page.getByText("内容有变动，文稿可能不是最新，建议重新转录。").count()).toBe(0);

  const generated = async () =>
    ((await calls_of(page, "tool")) as { name: string }[]).filter(
      (call) => call.name === "generate_captions",
    ).length;
  const question = page.getByRole("alertdialog");
  await start_transcription();
  await question.waitFor();
  expect(await question.innerText()).toContain(
    "重新转录会按文稿重新生成字幕，2 处修改（改过的文字、删除或添加的条目）将丢失。",
  );
  await question.getByRole("button", { name: "保留修改" }).click();
  await expect.poll(() => question.count()).toBe(0);
  expect(await generated()).toBe(0);
  expect(await rows()).toEqual(["今天天气不错", "Second line here"]);

  await start_transcription();
  await question.getByRole("button", { name: "替换文稿" }).click();
  await expect.poll(generated).toBe(1);
  await expect.poll(rows).toEqual(["今天天气很好", "Second line here"]);
});

test.each([
  { how: "a refresh with a new revision", announce: false },
  { how: "project-changed", announce: true },
])("a transcript made elsewhere shows in the panel after $how", async ({ announce }) => {
  await open(project(3, []), {
    tool: { error: "尚无文稿，请先转录或导入 Whisper JSON" },
    // With the announcement, no refresh gets through: the event alone makes the panel read.
    ...(announce ? { refresh: { error: "暂时不可用" } } : {}),
  });
  await page.getByText("还没有文稿。选择需要转录的轨道，生成文字稿。").waitFor();
  // A transcript is ingested elsewhere; the panel learns of it from the core's announcement, or
  // from the next revision of the project a refresh brings.
  await set_reply(page, "tool", {
    value: { utterances: [{ id: "u0001", start: 65, end: 67.5, text: "外面写的文稿" }] },
  });
  if (announce) await emit(page, "project-changed", { projectId: ID });
  else await set_reply(page, "refresh", { value: { projects: [project(4, [])], jobs: [] } });
  await page
    .locator(".transcript-source-row")
    .filter({ hasText: "外面写的文稿" })
    .first()
    .waitFor({ timeout: 60_000 });
  // Both assets on the tracks are asked for (the fake answers both alike), with source times.
  expect(await page.locator(".transcript-source-row").allTextContents()).toContain(
    "01:05.0外面写的文稿",
  );
  expect(await page.getByText("还没有文稿。选择需要转录的轨道，生成文字稿。").count()).toBe(0);
  const asked = (await calls_of(page, "tool")) as {
    name: string;
    arguments: { assetId: string };
  }[];
  expect(new Set(asked.map((call) => `${call.name} ${call.arguments.assetId}`))).toEqual(
    new Set(["get_transcript talk", "get_transcript music"]),
  );
});

test("the stored transcripts are read once a revision, not on every refresh", async () => {
  await open_on_clock(project(3, []), { tool: { error: "尚无文稿，请先转录或导入 Whisper JSON" } });
  await page.getByText("还没有文稿。选择需要转录的轨道，生成文字稿。").waitFor();
  const reads = async () =>
    ((await calls_of(page, "tool")) as { name: string; arguments: { assetId: string } }[])
      .filter((call) => call.name === "get_transcript")
      .map((call) => call.arguments.assetId);
  await expect.poll(reads).toEqual(["talk", "music"]);
  // Five refreshes bring the same revision: nothing is read again.
  for (let second = 0; second < 5; second++) await page.clock.runFor(1000);
  expect(await reads()).toEqual(["talk", "music"]);
  // The next revision is read once, however many refreshes bring it.
  await set_reply(page, "refresh", { value: { projects: [project(4, [])], jobs: [] } });
  await expect
    .poll(async () => {
      await page.clock.runFor(1000);
      return reads();
    })
    .toEqual(["talk", "music", "talk", "music"]);
  for (let second = 0; second < 5; second++) await page.clock.runFor(1000);
  expect(await reads()).toEqual(["talk", "music", "talk", "music"]);
});

test("the track menu preselects only the video track when both tracks hold speech", async () => {
  await open(project(3, []));
  await page.getByText("还没有文稿。选择需要转录的轨道，生成文字稿。").waitFor();
  await page.getByRole("button", { name: "选择转录轨道" }).click();
  const items = page.getByRole("menuitemcheckbox");
  expect(
    await items.evaluateAll((list) =>
      list.map(
        (item) =>
          `${item.querySelector("strong")!.textContent}:${item.getAttribute("aria-checked")}`,
      ),
    ),
  ).toEqual(["V1:true", "A1:false"]);
  expect(await items.first().getAttribute("title")).toBe("talk.mp4");
  // Checking an item keeps the menu open and counts the choice.
  await items.last().click();
  await page.getByRole("button", { name: "转录所选轨道（2）" }).waitFor();
  await items.first().click();
  await items.last().click();
  expect(await page.getByRole("button", { name: "转录所选轨道（0）" }).isDisabled()).toBe(true);
});

async function start_transcription() {
  await page.getByRole("button", { name: "选择转录轨道" }).click();
  await page.getByRole("button", { name: "转录所选轨道（1）" }).click();
}

test("a transcription polls its job each second and then puts the captions in the list", async () => {
  const done = project(4, CAPTIONS, 9);
  await open_on_clock(project(3, []), {
    // get_transcript (nothing yet), then transcribe_asset, then generate_captions.
    "tool:get_transcript": { value: { utterances: [] } },
    tool: {
      sequence: [
        { value: { id: "job-1", status: "running", message: "正在识别语音" } },
        { value: done },
      ],
    },
    refresh: { until: "tool:transcribe_asset", before: idle, after: { value: running() } },
  });
  await start_transcription();
  await page.getByRole("status").filter({ hasText: "正在识别语音" }).waitFor();
  expect(await page.getByRole("button", { name: "停止转录" }).isEnabled()).toBe(true);
  // Another tab of the bin leaves the run going.
  await page.getByRole("button", { name: "我的素材", exact: true }).click();
  await page.getByRole("button", { name: "文字稿", exact: true }).click();
  await page.getByRole("status").filter({ hasText: "正在识别语音" }).waitFor();
  // The job is still running after some polls; once the core has it done, the next poll ends
  // the wait.
  for (let second = 0; second < 3; second++) await page.clock.runFor(1000);
  expect(await run_tools()).toEqual(["get_transcript", "transcribe_asset"]);
  await set_reply(page, "refresh", {
    value: {
      projects: [project(3, [])],
      jobs: [{ id: "job-1", projectId: ID, kind: "transcribe", status: "done" }],
    },
  });
  await expect
    .poll(async () => {
      await page.clock.runFor(1000);
      return rows();
    })
    .toEqual(["今天天气很好", "Second line here"]);
  const tools = (await calls_of(page, "tool")) as {
    name: string;
    arguments: Record<string, unknown>;
  }[];
  expect(await run_tools()).toEqual(["get_transcript", "transcribe_asset", "generate_captions"]);
  expect(tools.find((call) => call.name === "generate_captions")?.arguments).toEqual({
    projectId: ID,
    assetId: "talk",
    expectedRevision: 3,
    trackIds: ["v1"],
  });
  expect(await page.locator(".transcript-row mark").allInnerTexts()).toEqual(["天气"]);
  expect(await page.evaluate((id) => localStorage.getItem(`vantory.captionsRev.${id}`), ID)).toBe(
    "9",
  );
  expect(await page.getByRole("button", { name: "停止转录" }).count()).toBe(0);
});

test("a job still running after 1 800 polls is left running and captions are asked anyway", async () => {
  await open_on_clock(project(3, []), {
    "tool:get_transcript": { value: { utterances: [] } },
    tool: {
      sequence: [{ value: { id: "job-1", status: "running" } }, { value: project(4, CAPTIONS) }],
    },
    refresh: { until: "tool:transcribe_asset", before: idle, after: { value: running() } },
    cancelJob: { value: null },
  });
  await start_transcription();
  await page.getByRole("button", { name: "停止转录" }).waitFor();
  const tool_names = run_tools;
  // Short of the 1 800 seconds of polling, the panel still waits for the job.
  for (let minute = 0; minute < 29; minute++) await page.clock.runFor(60_000);
  await page.clock.runFor(50_000);
  expect(await tool_names()).toEqual(["get_transcript", "transcribe_asset"]);
  expect(await page.getByRole("button", { name: "停止转录" }).isEnabled()).toBe(true);
  await expect
    .poll(
      async () => {
        await page.clock.runFor(60_000);
        return ((await calls_of(page, "tool")) as { name: string }[]).map((call) => call.name);
      },
      { timeout: 120_000 },
    )
    .toContain("generate_captions");
  expect(await calls_of(page, "cancelJob")).toEqual([]);
  await expect.poll(rows).toEqual(["今天天气很好", "Second line here"]);
}, 180_000);

test("a failed job reports the transcription failure and generates nothing", async () => {
  await open_on_clock(project(3, []), {
    "tool:get_transcript": { value: { utterances: [] } },
    tool: { value: { id: "job-1", status: "running" } },
    refresh: {
      until: "tool:transcribe_asset",
      before: idle,
      after: {
        value: {
          projects: [project(3, [])],
          jobs: [
            {
              id: "job-1",
              projectId: ID,
              kind: "transcribe",
              status: "error",
              error: "未检测到语音",
            },
          ],
        },
      },
    },
  });
  await start_transcription();
  await page.getByRole("button", { name: "停止转录" }).waitFor();
  const notice = page.locator(".toast");
  await expect
    .poll(async () => {
      await page.clock.runFor(1000);
      return notice.count();
    })
    .toBe(1);
  expect(await notice.innerText()).toContain(
    "转录未完成：这次没有识别出语音。请检查所选轨道后重试。",
  );
  // The panel's run is over: no stop button, and the tracks can be chosen again.
  await expect.poll(() => page.getByRole("button", { name: "停止转录" }).count()).toBe(0);
  expect(await page.getByRole("button", { name: "选择转录轨道" }).isEnabled()).toBe(true);
  const tools = (await calls_of(page, "tool")) as { name: string }[];
  expect(tools.map((call) => call.name)).not.toContain("generate_captions");
});

test.each([
  { stored: "2", stale: true },
  { stored: "5", stale: false },
])(
  "captions from revision $stored of render revision 5: stale $stale",
  async ({ stored, stale }) => {
    await open(project(5, CAPTIONS), {}, { [`vantory.captionsRev.${ID}`]: stored });
    await page.locator(".transcript-row").first().waitFor();
    expect(await page.getByText("内容有变动，文稿可能不是最新，建议重新转录。").count()).toBe(
      stale ? 1 : 0,
    );
  },
);

test("the search finds rows whatever the case, and a row's time seeks", async () => {
  await open(project(3, CAPTIONS));
  await page.getByRole("searchbox", { name: "搜索文稿" }).fill("SECOND");
  await expect.poll(rows).toEqual(["Second line here"]);
  // Its start time moves the playhead there.
  await page.locator(".transcript-row .transcript-time").click();
  await expect.poll(() => page.locator(".player-clock").innerText()).toMatch(/^00:04\.0 \//);
});

test("of 10 000 captions only the rows in view are drawn; scrolling and search reach any", async () => {
  const many = Array.from({ length: 10_000 }, (_, i) => ({
    id: `m${i}`,
    start: i / 10,
    end: i / 10 + 0.09,
    text: `第 ${i} 句`,
  }));
  // So long a project reaches the page through a refresh, not the address the page loads.
  await open(project(3, CAPTIONS));
  await set_reply(page, "refresh", { value: { projects: [project(4, many)], jobs: [] } });
  await emit(page, "project-changed", { projectId: ID });
  await row("第 0 句").waitFor({ timeout: 60_000 });
  expect(await page.locator(".transcript-row").count()).toBeLessThan(200);
  await page
    .locator(".transcript-panel")
    .evaluate((panel) => panel.scrollTo({ top: panel.scrollHeight }));
  await row("第 9999 句").waitFor();
  expect(await page.locator(".transcript-row").count()).toBeLessThan(200);
  await page.getByRole("searchbox", { name: "搜索文稿" }).fill("第 5000 句");
  await expect.poll(rows).toEqual(["第 5000 句"]);
  await page.getByRole("searchbox", { name: "搜索文稿" }).fill("");
  await row("第 0 句").waitFor();
});

test("Enter saves an edited row, Shift+Enter breaks the line and Escape restores", async () => {
  await open(project(3, CAPTIONS), { setTimeline: { value: project(4, CAPTIONS) } });
  await row("Second line here").click();
  const area = page.getByRole("textbox", { name: "文稿文字" });
  await area.fill("changed");
  await area.press("Escape");
  await expect.poll(() => area.count()).toBe(0);
  expect(await calls_of(page, "setTimeline")).toEqual([]);
  await row("Second line here").click();
  await area.fill("first part");
  await area.press("Shift+Enter");
  await area.pressSequentially("second part");
  await area.press("Enter");
  await expect.poll(async () => (await calls_of(page, "setTimeline")).length).toBe(1);
  const [call] = (await calls_of(page, "setTimeline")) as {
    id: string;
    revision: number;
    reason: string;
    timeline: { captions: Caption[]; clips: unknown[] };
  }[];
  expect(call).toMatchObject({ id: ID, revision: 3, reason: "编辑文稿" });
  expect(call.timeline.clips).toHaveLength(2);
  expect(call.timeline.captions.map((caption) => caption.text)).toEqual([
    "first part\nsecond part",
    "今天天气很好",
  ]);
});

test("deleting the last row leaves an empty captions list and the no-transcript line", async () => {
  const one = [CAPTIONS[1]];
  await open(project(3, one), { setTimeline: { value: project(4, []) } });
  await page.getByRole("button", { name: "删除这条文稿" }).click();
  await expect.poll(async () => (await calls_of(page, "setTimeline")).length).toBe(1);
  expect((await calls_of(page, "setTimeline"))[0]).toMatchObject({
    reason: "删除文稿条目",
    timeline: { captions: [] },
  });
  await page.getByText("还没有文稿。选择需要转录的轨道，生成文字稿。").waitFor();
});

test("highlighting sends the stored agent and announces the changed credits", async () => {
  const marked = project(4, [{ ...CAPTIONS[0], highlights: ["line"] }, CAPTIONS[1]]);
  await open(
    project(3, CAPTIONS),
    { highlightCaptions: { value: marked } },
    { "vantory.agent": "claude" },
  );
  await page.evaluate(() =>
    window.addEventListener("vantory-credits-changed", () => {
      (window as unknown as Record<string, number>).__credits =
        ((window as unknown as Record<string, number>).__credits ?? 0) + 1;
    }),
  );
  await page.getByRole("button", { name: "自动画重点" }).click();
  await expect
    .poll(() => page.locator(".transcript-row mark").allInnerTexts())
    .toEqual(["天气", "line"]);
  expect(await calls_of(page, "highlightCaptions")).toMatchObject([
    { id: ID, revision: 3, agent: "claude" },
  ]);
  expect(await page.evaluate(() => (window as unknown as Record<string, number>).__credits)).toBe(
    1,
  );
});
