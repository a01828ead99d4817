// The finish of the frame in both languages with the fake shell: the notices of cancelled and
// failed jobs, the outside agents' install hint, the asset details, the about dialog, the account
// dialogs, the tasks drawer and the transcript's track menu. Each screen is also recorded as a
// picture for the developer to look at; nothing compares their pixels.

import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import { test_clip } from "../../src/project/clip_fixture";
import {
  BOOTSTRAP_REPLY,
  emit,
  load_page,
  open_browser_page,
  scroll_to_template,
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

const ID = "0f6b1c9e-6a43-4c55-9a53-0d0d7b3f1a91";
const LONG =
  "This caption runs long enough to wrap over several lines in the transcript panel, so that its row has to end in an ellipsis";

const PROJECT = {
  id: ID,
  name: "Finish",
  revision: 3,
  renderRevision: 3,
  updatedAt: "2026-03-14T09:00:00Z",
  assets: [
    {
      id: "talk",
      kind: "video",
      name: "talk.mp4",
      path: "/m/talk.mp4",
      duration: 64,
      hasAudio: true,
      size: 5_000_000,
    },
    {
      id: "music",
      kind: "audio",
      name: "music.wav",
      path: "/m/music.wav",
      duration: 40,
      hasAudio: true,
      size: 4096,
    },
    {
      id: "tiny",
      kind: "image",
      name: "dot.png",
      path: "/m/dot.png",
      duration: 0,
      width: 2,
      height: 2,
      size: 224,
      source: { provider: "pixabay", sourcePage: "https://stock.example/1" },
    },
  ],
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
      test_clip("c2", 0, 20, { assetId: "music", trackId: "a1" }),
    ],
    captions: [
      { id: "s1", start: 1, end: 3, text: LONG },
      { id: "s2", start: 4, end: 6, text: "Short line" },
    ],
  },
  history: [],
};

type Language = "zh" | "en";

function scenario(language: Language, replies: Record<string, Reply> = {}, jobs: unknown[] = []) {
  return {
    storage: { "vantory.locale": language, "vantory.agent": "claude" },
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [PROJECT], jobs } },
      refresh: { value: { projects: [PROJECT], jobs } },
      prepareAssetPreview: { hold: true },
      prepareWaveform: { value: null },
      agents: {
        value: [
          { id: "rig", available: true },
          { id: "claude", available: false },
        ],
      },
      agentStatus: { value: { running: false } },
      agentConfigOptions: { value: [] },
      cloudAccount: { value: { connected: false } },
      cloudAgentModels: { value: { enabled: false } },
      "tool:list_generation_jobs": { value: [] },
      ...replies,
    },
  } satisfies Scenario;
}

async function shot(name: string, language: Language) {
  await page.waitForTimeout(150);
  await page.screenshot({ path: path.join(screenshots, `finish-${name}-${language}.png`) });
}

const toast = () => page.locator(".toast");

describe.each(["zh", "en"] as const)("in %s", (language) => {
  const t = (zh: string, en: string) => (language === "zh" ? zh : en);

  test("a cancelled export is a plain notice, told once", async () => {
    const cancelled = { id: "j-cancel", projectId: ID, kind: "export", status: "cancelled" };
    await load_page(page, scenario(language, {}, [cancelled]));
    await toast().waitFor(WAIT);
    expect(await toast().getAttribute("class")).toContain("neutral");
    expect(await toast().getAttribute("role")).toBe("status");
    expect(await toast().innerText()).toContain(t("导出已取消", "Export canceled"));
    await shot("cancelled-export", language);
    // The next start of the window says nothing of it again.
    await page.reload();
    await page.locator(".asset-tile").first().waitFor(WAIT);
    await page.waitForTimeout(500);
    expect(await toast().count()).toBe(0);
  });

  test("a failed stock download is named a download and its raw text kept apart", async () => {
    const failed = {
      id: "j-download",
      projectId: ID,
      kind: "asset-download",
      status: "error",
      error: "资源平台返回 HTTP 404",
    };
    await load_page(page, scenario(language, {}, [failed]));
    await toast().waitFor(WAIT);
    const text = await toast().locator(".toast-text").innerText();
    expect(text).toBe(
      t(
        "素材下载失败：网络服务返回了无法使用的回复，请稍后重试。",
        "Media download failed: The service sent an answer that could not be used. Try again later.",
      ),
    );
    expect(await toast().locator(".failure-details pre").textContent()).toBe(
      "资源平台返回 HTTP 404",
    );
    expect(await toast().getAttribute("class")).not.toContain("neutral");
    await shot("failed-download", language);
    // Told once: the next start of the window, which lists the same job, says nothing.
    await page.reload();
    await page.locator(".asset-tile").first().waitFor(WAIT);
    await page.waitForTimeout(500);
    expect(await toast().count()).toBe(0);
  });

  test("an outside agent that is not installed shows its install command", async () => {
    await load_page(page, scenario(language));
    await page.getByRole("button", { name: t("Agent 与模型", "Agent and model") }).click();
    const install = page.locator(".agent-install");
    await install.waitFor(WAIT);
    expect(await install.locator(".agent-install-command").innerText()).toBe(
      'npm install --prefix "$VANTORY_HOME/agents" @zed-industries/claude-agent-acp',
    );
    await shot("agent-install", language);
  });

  test("the asset bin and details: durations, sizes, type, credit and the file manager", async () => {
    await load_page(page, scenario(language));
    const tile = (id: string) => page.locator(`.asset-tile[data-asset-id="${id}"]`);
    await tile("music").waitFor(WAIT);
    expect(await tile("music").locator(".asset-badge").innerText()).toBe("00:40.0");
    expect(await tile("tiny").locator(".asset-stock").innerText()).toBe("Pixabay");
    await shot("asset-bin", language);
    await tile("tiny").click({ button: "right" });
    expect(await page.getByRole("menu").getByRole("menuitem").allInnerTexts()).toContain(
      t("在文件管理器中显示", "Show in file manager"),
    );
    await shot("asset-menu", language);
    await page.getByRole("menuitem", { name: t("查看详情", "View details") }).click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor(WAIT);
    const text = await dialog.innerText();
    expect(text).toContain("224 B");
    expect(text).not.toContain("0.0 MB");
    expect(text).toContain(t("图片", "Image"));
    expect(text).not.toContain("Images");
    await shot("asset-details", language);
  });

  test("the about dialog says its slogan once in each language", async () => {
    await load_page(page, scenario(language));
    await page.locator(".asset-tile").first().waitFor(WAIT);
    await emit(page, "show-about", null);
    const dialog = page.getByRole("dialog");
    await dialog.waitFor(WAIT);
    const slogans = await dialog.locator(".about-tagline, .about-tagline-local").allInnerTexts();
    expect(new Set(slogans).size).toBe(slogans.length);
    expect(slogans.length).toBe(language === "zh" ? 2 : 1);
    await shot("about", language);
  });

  test("the sign-in and account dialogs", async () => {
    await load_page(page, scenario(language));
    await page.locator(".cloud-account-button").click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor(WAIT);
    // The content keeps clear of the dialog's border.
    const box = await dialog.boundingBox();
    const button = await dialog.locator(".cloud-connect").boundingBox();
    expect(button!.x - box!.x).toBeGreaterThanOrEqual(16);
    await shot("sign-in", language);
    await page.keyboard.press("Escape");
    await load_page(
      page,
      scenario(language, {
        cloudAccount: {
          value: { connected: true, balance: 120, name: "Ana", email: "ana@example.com" },
        },
      }),
    );
    await page.locator(".cloud-account-button").click();
    await dialog.waitFor(WAIT);
    const panel = await dialog.boundingBox();
    const sign_out = await dialog.locator(".account-signout").boundingBox();
    expect(panel!.y + panel!.height - (sign_out!.y + sign_out!.height)).toBeGreaterThanOrEqual(16);
    await shot("account", language);
  });

  test("the transcript's track menu closes on Escape and on a press outside", async () => {
    await load_page(page, scenario(language));
    await page.getByRole("button", { name: t("文字稿", "Transcript"), exact: true }).click();
    const button = page.getByRole("button", {
      name: t("选择转录轨道", "Choose transcription tracks"),
    });
    const menu = page.locator(".transcript-track-menu");
    await button.click();
    await menu.waitFor(WAIT);
    await shot("transcript-menu", language);
    await page.keyboard.press("Escape");
    await expect.poll(() => menu.count(), WAIT).toBe(0);
    await button.click();
    await menu.waitFor(WAIT);
    await page
      .locator(".timeline-toolbar, .timeline")
      .first()
      .click({ position: { x: 5, y: 5 } });
    await expect.poll(() => menu.count(), WAIT).toBe(0);
    await shot("transcript", language);
  });

  test("the library and a template editor", async () => {
    await load_page(page, scenario(language));
    await page.getByRole("button", { name: t("资源库", "Resource library"), exact: true }).click();
    // Every card, scrolled through (the library makes only the rows near the view): no card's
    // text runs wider than its card, and each card's text starts at its picture's left edge.
    const tab = page.locator(".asset-resources");
    const seen = new Set<string>();
    const overflowing = new Set<string>();
    const offsets = new Set<number>();
    for (;;) {
      const step = await tab.evaluate((scroller) => ({
        at_end: scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1,
        cards: [...scroller.querySelectorAll(".motion-card")].map((card) => {
          const picture = card.querySelector(".motion-card-preview")!.getBoundingClientRect();
          const text = card.querySelector(".motion-card-text")!.getBoundingClientRect();
          return {
            id: card.getAttribute("data-template-id")!,
            overflowing: [...card.querySelectorAll(".motion-card-text > *")].some(
              (line) => line.getBoundingClientRect().right > card.getBoundingClientRect().right + 1,
            ),
            offset: Math.round(text.left - picture.left),
          };
        }),
      }));
      for (const card of step.cards) {
        seen.add(card.id);
        if (card.overflowing) overflowing.add(card.id);
        offsets.add(card.offset);
      }
      if (step.at_end) break;
      await tab.evaluate((scroller) => (scroller.scrollTop += scroller.clientHeight / 2));
      await page.evaluate(
        () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),
      );
    }
    expect(seen.size).toBe(39);
    expect([...overflowing]).toEqual([]);
    expect(offsets).toEqual(new Set([0]));
    await scroll_to_template(page, "signature-nameplate");
    await shot("library", language);
    // The help line at the end scrolls fully into the tab, above the timeline's toolbar.
    const note = page.locator(".motion-library-note");
    await note.scrollIntoViewIfNeeded();
    const note_box = (await note.boundingBox())!;
    const tab_box = (await page.locator(".asset-resources").boundingBox())!;
    expect(note_box.y + note_box.height).toBeLessThanOrEqual(tab_box.y + tab_box.height + 1);
    await shot("library-end", language);
    await scroll_to_template(page, "title");
    await page.locator('.motion-card[data-template-id="title"] .motion-card-add').click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor(WAIT);
    // The editor fits its dialog: no sideways scrolling.
    const sideways = await dialog.evaluate((panel) => panel.scrollWidth - panel.clientWidth);
    expect(sideways).toBeLessThanOrEqual(0);
    // An English chapter title breaks between words, in the editor's drawing as in renders.
    await dialog
      .getByRole("textbox", { name: t("主文字", "Main text") })
      .fill("Part 2: Cutting the pauses out of a long talk");
    const lines = await dialog
      .locator("svg text tspan, svg text")
      .evaluateAll((nodes) => nodes.map((node) => node.textContent ?? ""));
    expect(lines.join("\n")).not.toMatch(/pau\n|\nses/);
    await shot("template-editor", language);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("dialog").count(), WAIT).toBe(0);
  });
});
