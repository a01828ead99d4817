// Every screen of the frame walked in English with the fake shell: no Chinese character may show
// anywhere but in the user's own content (which this project keeps in English, so that any Chinese
// text found is the interface's), neither as visible text nor as an accessible name, title or
// placeholder.

import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";

import catalog from "../../src/graphics/template_catalog.json";
import { test_clip } from "../../src/project/clip_fixture";
import {
  agent_event,
  BOOTSTRAP_REPLY,
  calls_of,
  emit,
  load_page,
  open_browser_page,
  release,
  scroll_to_template,
  type_with_input_method,
  type Reply,
  type Scenario,
} from "./fake_shell";

const screenshots = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../test-output");
const WAIT = { timeout: 60_000 };

let browser: Browser;
let page: Page;

beforeAll(async () => {
  mkdirSync(screenshots, { recursive: true });
  ({ browser, page } = await open_browser_page());
});

afterAll(async () => {
  await browser?.close();
});

const ID = "0f6b1c9e-6a43-4c55-9a53-0d0d7b3f1a90";

const ASSETS = [
  {
    id: "talk",
    kind: "video",
    name: "talk.mp4",
    path: "/m/talk.mp4",
    duration: 64,
    width: 1920,
    height: 1080,
    size: 224,
    hasAudio: true,
  },
  {
    id: "music",
    kind: "audio",
    name: "music.wav",
    path: "/m/music.wav",
    duration: 40,
    size: 4096,
    hasAudio: true,
  },
  {
    id: "photo",
    kind: "image",
    name: "forest.jpg",
    path: "/m/forest.jpg",
    duration: 0,
    width: 640,
    height: 480,
    size: 2_000_000,
    source: {
      provider: "pixabay",
      sourcePage: "https://stock.example/1",
      attributionRequired: true,
    },
  },
  {
    id: "title",
    kind: "image",
    name: "Opening title",
    path: "/m/title",
    duration: 4,
    graphic: { templateId: "chapter-title", duration: 4 },
  },
];

const PROJECT = {
  id: ID,
  name: "Walk project",
  revision: 3,
  renderRevision: 3,
  updatedAt: "2026-03-14T09:00:00Z",
  assets: ASSETS,
  timeline: {
    width: 1920,
    height: 1080,
    fps: 30,
    tracks: [
      { id: "v1", name: "V1", kind: "video", enabled: true, muted: false },
      { id: "a1", name: "A1", kind: "audio", enabled: true, muted: false },
    ],
    clips: [
      test_clip("c1", 0, 10, { assetId: "talk", trackId: "v1" }),
      test_clip("c2", 10, 14, { assetId: "title", trackId: "v1", label: "" }),
      test_clip("c3", 0, 20, { assetId: "music", trackId: "a1" }),
    ],
    captions: [
      { id: "s1", start: 1, end: 3, text: "Welcome to the talk" },
      { id: "s2", start: 4, end: 6, text: "Today we cut the pauses" },
    ],
  },
  history: [],
};

const JOBS = [
  {
    id: "j-export",
    projectId: ID,
    kind: "export",
    status: "done",
    outputPath: "/out/walk.mp4",
    projectRevision: 3,
    createdAt: "2026-03-14T09:00:00Z",
  },
  {
    id: "j-render",
    projectId: ID,
    kind: "graphics",
    status: "running",
    progress: 0.3,
    title: "Opening title",
    requestId: "0b6f1c3e-5d2a-4c7b-9e1f-2a3b4c5d6e90",
    createdAt: "2026-03-14T09:00:00Z",
  },
];

const GENERATIONS = [
  {
    id: "g-failed",
    status: "failed",
    mediaType: "image",
    prompt: "A forest at dawn",
    modelName: "flux-dev",
    aspectRatio: "16:9",
    imageCount: 1,
    createdAt: "2026-03-14T09:00:00Z",
    source: { origin: "agent", requestId: "0b6f1c3e-5d2a-4c7b-9e1f-2a3b4c5d6e90" },
  },
];

function scenario(replies: Record<string, Reply> = {}) {
  return {
    storage: { "vantory.locale": "en", "vantory.agent": "codex" },
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [PROJECT], jobs: JOBS } },
      refresh: { value: { projects: [PROJECT], jobs: JOBS } },
      prepareAssetPreview: { hold: true },
      prepareWaveform: { value: null },
      agents: {
        value: [
          { id: "codex", available: true },
          { id: "claude", available: false },
        ],
      },
      agentStatus: { value: { running: false } },
      agentConfigOptions: { value: [] },
      cloudAccount: { value: { connected: true, balance: 10 } },
      cloudAgentModels: { value: { enabled: false } },
      cloudImageModels: { value: [] },
      "tool:list_generation_jobs": { value: GENERATIONS },
      "tool:get_generation_job": { value: null },
      "tool:list_skills": { value: { skills: [], issues: [], locations: [] } },
      stockProviders: { value: [] },
      checkForUpdate: { hold: true },
      ...replies,
    },
  } satisfies Scenario;
}

/** Every Chinese text the page shows now: visible text of the document and of open dialogs (the
 * drawings of graphics included, which show the templates' demo content), the values of its
 * fields, and the accessible names, titles, placeholders and alternative texts of its elements. */
async function chinese_texts(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const han = /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/;
    const found = new Set<string>();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? "";
      if (!han.test(text)) continue;
      const parent = node.parentElement;
      if (!parent || parent.closest("script, style, template")) continue;
      // The language selector names each language in that language.
      if (parent.closest('option[value="zh"]')) continue;
      const style = getComputedStyle(parent);
      if (style.display === "none" || style.visibility === "hidden") continue;
      found.add(`text: ${text.trim()}`);
    }
    for (const element of document.body.querySelectorAll("*")) {
      for (const name of ["aria-label", "title", "placeholder", "alt", "aria-description"]) {
        const value = element.getAttribute(name);
        if (value && han.test(value)) found.add(`${name}: ${value}`);
      }
    }
    for (const field of document.body.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>(
      "input, textarea",
    ))
      if (han.test(field.value)) found.add(`value of ${field.name || field.id}: ${field.value}`);
    return [...found];
  });
}

/** Checks the screen in its present state and records its picture. */
async function check(name: string, found: Map<string, string[]>) {
  await page.waitForTimeout(150);
  await page.screenshot({ path: path.join(screenshots, `english-${name}.png`) });
  const texts = await chinese_texts(page);
  if (texts.length) found.set(name, texts);
}

/** Closes what is open with Escape and waits until no dialog is left. */
async function close_dialog() {
  await page.keyboard.press("Escape");
  await expect.poll(() => page.getByRole("dialog").count(), WAIT).toBe(0);
}

test("a switch to English re-draws every mounted screen at once", async () => {
  await load_page(page, { ...scenario(), storage: { "vantory.agent": "codex" } });
  await page.locator(".asset-tile").first().waitFor(WAIT);
  await page.getByRole("button", { name: "设置", exact: true }).click();
  await page.locator("#settings-language").selectOption("en");
  await close_dialog();
  const found = new Map<string, string[]>();
  await check("switched", found);
  expect(Object.fromEntries(found)).toEqual({});
});

test("every screen in English shows no Chinese text of the interface", async () => {
  const found = new Map<string, string[]>();
  await load_page(page, scenario());
  await page.locator(".asset-tile").first().waitFor(WAIT);
  await check("editor", found);

  await page.getByRole("button", { name: "Resource library", exact: true }).click();
  await page.locator(".motion-card").first().waitFor(WAIT);
  await check("library", found);

  await page.locator(".motion-card-add").first().click();
  await page.getByRole("dialog").waitFor(WAIT);
  await check("template-editor", found);
  await close_dialog();

  await page.getByRole("button", { name: "Transcript", exact: true }).click();
  await check("transcript", found);

  await page.getByRole("button", { name: "My assets", exact: true }).click();
  await page.locator(".asset-tile").first().click({ button: "right" });
  await check("asset-menu", found);
  await page.getByRole("menuitem", { name: "View details" }).click();
  await page.getByRole("dialog").waitFor(WAIT);
  await check("asset-details", found);
  await close_dialog();

  await page.getByRole("button", { name: "Keyboard shortcuts" }).click();
  await page.getByRole("dialog").waitFor(WAIT);
  await check("shortcuts", found);
  await close_dialog();

  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("dialog").waitFor(WAIT);
  await check("settings", found);
  await close_dialog();

  await page.locator(".cloud-account-button").click();
  await page.getByRole("dialog").waitFor(WAIT);
  await check("account", found);
  await close_dialog();

  await emit(page, "show-about", null);
  await page.getByRole("dialog").waitFor(WAIT);
  await check("about", found);
  await close_dialog();

  await page.getByRole("button", { name: "View project tasks" }).click();
  await page.locator("#project-task-workspace").waitFor(WAIT);
  await check("tasks", found);

  await page.locator(".project-navigation").click();
  await page.locator(".project-home, [aria-label=Projects]").first().waitFor(WAIT);
  await check("home", found);

  expect(Object.fromEntries(found)).toEqual({});
});

// The stills of the template cards are bitmaps drawn from vector pictures: the page hands each
// picture to an image element as a data address, which this keeps so that its text can be read.
function keep_vector_pictures() {
  const source = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src")!;
  Object.defineProperty(HTMLImageElement.prototype, "src", {
    ...source,
    set(value: string) {
      if (String(value).startsWith("data:image/svg+xml")) {
        const kept = window as unknown as { __vectorPictures?: string[] };
        (kept.__vectorPictures ??= []).push(String(value));
      }
      source.set!.call(this, value);
    },
  });
}

/** The text of every still picture made so far, by template id (a still's element ids begin
 * with "still-" and its template id). */
function still_texts(page: Page, ids: readonly string[]): Promise<Record<string, string>> {
  return page.evaluate((ids) => {
    const texts: Record<string, string> = {};
    const pictures = (window as unknown as { __vectorPictures?: string[] }).__vectorPictures ?? [];
    for (const address of pictures) {
      const markup = decodeURIComponent(address.slice(address.indexOf(",") + 1));
      const svg = new DOMParser().parseFromString(markup, "image/svg+xml");
      const id = ids
        .filter((candidate) => markup.includes(`still-${candidate}`))
        .sort((a, b) => b.length - a.length)[0];
      texts[id ?? "?"] = svg.documentElement.textContent ?? "";
    }
    return texts;
  }, ids);
}

const TEMPLATE_IDS = (catalog as { id: string }[]).map((entry) => entry.id);

test("an assistant turn of the built-in agent and the motion library read in English", async () => {
  const found = new Map<string, string[]>();
  await page.addInitScript(keep_vector_pictures);
  await load_page(page, scenario({ proposeWithAgent: { hold: true } }));
  await page.locator(".asset-tile").first().waitFor(WAIT);

  // A turn, typed through the input method, that the core answers with its tools-ready row, a
  // search that some libraries failed and a reply.
  const composer = page.locator("textarea.composer-input");
  await composer.focus();
  await type_with_input_method(page, "sea", "Find a photo of the sea");
  await composer.press("Enter");
  await expect.poll(async () => (await calls_of(page, "proposeWithAgent")).length, WAIT).toBe(1);
  const request = (await calls_of(page, "proposeWithAgent"))[0].requestId as string;
  const event = (sequence: number, stage: string, extra: object) =>
    agent_event(page, { projectId: ID, requestId: request }, sequence, stage, extra);
  await event(1, "running", {
    toolCallId: "vantory-tools-ready",
    toolStatus: "completed",
    toolTitle: "已连接当前项目 · 64 个剪辑工具",
    message: "已连接当前项目 · 64 个剪辑工具 · completed",
    tool: { toolCallId: "vantory-tools-ready", title: "已连接当前项目 · 64 个剪辑工具" },
  });
  const search = {
    results: [],
    providers: [
      { provider: "openverse", status: "ok", count: 0, nextPage: null },
      { provider: "pexels", status: "error", error: "资源平台返回 HTTP 503" },
    ],
    query: "sea",
    kind: "image",
    page: 1,
  };
  await event(2, "running", {
    toolCallId: "search-1",
    toolStatus: "completed",
    toolTitle: "search_online_assets",
    rawOutput: { content: [{ type: "text", text: JSON.stringify(search) }] },
    tool: { toolName: "search_online_assets", title: "search_online_assets" },
  });
  await event(3, "reply", { delta: "No photo found.", preview: "No photo found." });
  const live = page.locator("article.chat-message.assistant[data-streaming]");
  await live.locator(".execution-record").waitFor(WAIT);
  await check("assistant-live", found);
  await event(4, "complete", { stopReason: "end_turn" });
  await release(page, "proposeWithAgent", {
    value: { kind: "message", summary: "No photo found." },
  });
  const done = page.locator("article.chat-message.assistant:not([data-streaming])").last();
  await done.locator(".execution-record > summary").click();
  await expect
    .poll(() => done.locator(".tool-call-label").allInnerTexts(), WAIT)
    .toEqual(["Connected to the current project · 64 editing tools", "Search stock media"]);
  expect(await done.locator(".tool-call-status").allInnerTexts()).toEqual([
    "Completed",
    "Partly failed: Pexels",
  ]);
  await check("assistant-turn", found);

  // Every still of the library, and the demo of one template in the player.
  await page.getByRole("button", { name: "Resource library", exact: true }).click();
  await page.locator(".motion-card").first().waitFor(WAIT);
  // Down the library half a view at a time, each time until the cards in view show their stills.
  const tab = page.locator(".asset-resources");
  await tab.evaluate((element) => (element.scrollTop = 0));
  for (let moved = true; moved;) {
    await expect
      .poll(
        () =>
          tab.evaluate((element) => {
            const view = element.getBoundingClientRect();
            return [...element.querySelectorAll<HTMLElement>(".motion-card-preview")].filter(
              (preview) => {
                const box = preview.getBoundingClientRect();
                return (
                  box.bottom > view.top &&
                  box.top < view.bottom &&
                  preview.dataset.still !== "shown"
                );
              },
            ).length;
          }),
        WAIT,
      )
      .toBe(0);
    moved = await tab.evaluate((element) => {
      const before = element.scrollTop;
      element.scrollTop += element.clientHeight / 2;
      return element.scrollTop !== before;
    });
  }
  const stills = await still_texts(page, TEMPLATE_IDS);
  expect(Object.keys(stills).sort()).toEqual([...TEMPLATE_IDS].sort());
  const han = /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/;
  const chinese_stills = Object.entries(stills).filter(([, text]) => han.test(text));
  if (chinese_stills.length)
    found.set(
      "library-stills",
      chinese_stills.map(([id]) => id),
    );
  await check("library-end", found);

  await scroll_to_template(page, "lower-third");
  await page.locator('.motion-card[data-template-id="lower-third"] .motion-card-main').click();
  await page.locator(".player-label").filter({ hasText: "Demo content" }).waitFor(WAIT);
  await check("template-demo", found);

  // The editor of templates with each kind of field, opened as a new graphic.
  for (const id of ["motion-elastic", "speaker-card", "bar-chart", "motion-metrics", "checklist"]) {
    await scroll_to_template(page, id);
    await page.locator(`.motion-card[data-template-id="${id}"] .motion-card-add`).click();
    await page.getByRole("dialog").waitFor(WAIT);
    await check(`template-editor-${id}`, found);
    await close_dialog();
  }

  expect(Object.fromEntries(found)).toEqual({});
});
