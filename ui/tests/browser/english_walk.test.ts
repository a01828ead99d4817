// Every screen of the frame walked in English with the fake shell: no Chinese character may show
// anywhere but in the user's own content (which this project keeps in English, so that any Chinese
// text found is the interface's), neither as visible text nor as an accessible name, title or
// placeholder.

import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";

import { test_clip } from "../../src/project/clip_fixture";
import {
  BOOTSTRAP_REPLY,
  emit,
  load_page,
  open_browser_page,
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

/** Every Chinese text the page shows now: visible text of the document and of open dialogs, and
 * the accessible names, titles, placeholders and alternative texts of its elements. */
async function chinese_texts(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const han = /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/;
    const found = new Set<string>();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? "";
      if (!han.test(text)) continue;
      const parent = node.parentElement;
      // The drawings of graphics show their content (the templates' demo content included).
      if (!parent || parent.closest("script, style, template, svg")) continue;
      // The language selector names each language in that language.
      if (parent.closest('option[value="zh"]')) continue;
      const style = getComputedStyle(parent);
      if (style.display === "none" || style.visibility === "hidden") continue;
      found.add(`text: ${text.trim()}`);
    }
    for (const element of document.body.querySelectorAll("*")) {
      if (element.closest("svg")) continue;
      for (const name of ["aria-label", "title", "placeholder", "alt", "aria-description"]) {
        const value = element.getAttribute(name);
        if (value && han.test(value)) found.add(`${name}: ${value}`);
      }
    }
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
