// Network failures in the frame with the fake shell, in both interface languages: each failure
// kind of the HTTP client reads as one sentence that says what to do, with the raw text of the
// client kept in the error details and never in the visible message.

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import {
  BOOTSTRAP_REPLY,
  calls_of,
  load_page,
  open_browser_page,
  release,
  type Reply,
} from "./fake_shell";

const WAIT = { timeout: 60_000 };

let browser: Browser;
let page: Page;

beforeAll(async () => {
  ({ browser, page } = await open_browser_page());
});

afterAll(async () => {
  await browser?.close();
});

// What the HTTP client and the updater report for each kind, as the window has shown them.
const RAW = {
  connect: "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
  timeout: "Operation timed out after 19999 milliseconds with 0 bytes received",
  answer: "Could not fetch a valid release JSON from the remote",
  signature: "The update was signed with another key than the updater's public key",
};

// Words of the raw texts that must never reach the visible message.
const RAW_WORDS =
  /port 9|Couldn't connect|milliseconds|release JSON|public key|HTTP 404|CompletionError|Error:/;

const UPDATE_SENTENCES = {
  zh: {
    connect: "无法连接更新服务，请检查网络连接后重试，或从官网手动下载新版本。",
    timeout: "更新服务长时间没有响应，请稍后重试，或从官网手动下载新版本。",
    answer: "无法读取更新信息，请稍后重试，或从官网手动下载新版本。",
    signature: "更新包的签名无法验证，已停止更新。请从官网手动下载新版本。",
  },
  en: {
    connect:
      "Could not reach the update service. Check your network connection and try again, or download the release from the website by hand.",
    timeout:
      "The update service did not answer in time. Try again later, or download the release from the website by hand.",
    answer:
      "Could not read the update information. Try again later, or download the release from the website by hand.",
    signature:
      "The update's signature could not be verified, so it was not installed. Download the new release from the website by hand.",
  },
};

const LANGUAGES = ["zh", "en"] as const;
const KINDS = ["connect", "timeout", "answer", "signature"] as const;

function update_status(error: string) {
  return { phase: "error", version: null, notes: null, downloaded: 0, total: null, error };
}

async function open(language: "zh" | "en", replies: Record<string, Reply>) {
  await load_page(page, {
    storage: { "vantory.locale": language, "vantory.agent": "codex" },
    replies: {
      bootstrap: { value: { ...BOOTSTRAP_REPLY, projects: [PROJECT] } },
      refresh: { value: { projects: [PROJECT], jobs: [] } },
      updateStatus: { value: update_status("") },
      agents: { value: [{ id: "codex", available: true }] },
      agentStatus: { value: { running: false } },
      agentConfigOptions: { value: [] },
      cloudAccount: { value: { connected: false } },
      cloudAgentModels: { value: { enabled: false } },
      proposeWithAgent: { hold: true },
      ...replies,
    },
  });
}

const PROJECT = { id: "p1", name: "Demo", revision: 3, assets: [] };

describe.each(LANGUAGES)("in %s", (language) => {
  test.each(KINDS)("a failed update check of kind %s reads as its sentence", async (kind) => {
    await open(language, { checkUpdate: { value: update_status(RAW[kind]) } });
    await page.locator("button.update-entry").click();
    const alert = page.getByRole("dialog").getByRole("alert");
    await alert.waitFor(WAIT);
    const visible = await alert.locator(".failure-text").innerText();
    expect(visible).toBe(UPDATE_SENTENCES[language][kind]);
    expect(visible).not.toMatch(RAW_WORDS);
    // The raw text is there for whoever opens the details.
    const details = alert.locator(".failure-details");
    expect(await details.locator("pre").isVisible()).toBe(false);
    await details.locator("summary").click();
    expect(await details.locator("pre").innerText()).toBe(RAW[kind]);
  });

  test.each([
    ["a model answer with an HTTP failure", "CompletionError: HTTP 404: no such path", "answer"],
    ["no connection behind an English prefix", `Error: ${RAW.connect}`, "connect"],
  ])("a failed assistant turn (%s) is shown as failed, in its sentence", async (_, raw, kind) => {
    await open(language, {});
    const composer = page.locator("textarea.composer-input");
    await composer.waitFor(WAIT);
    await composer.fill("cut the pauses");
    await composer.press("Enter");
    await expect.poll(async () => page.locator("article.chat-message.user").count(), WAIT).toBe(1);
    await release(page, "proposeWithAgent", { error: raw });
    const failure = page.locator("article.chat-message.assistant .message-failure");
    await failure.waitFor(WAIT);
    const sentence = {
      zh: {
        answer: "网络服务返回了无法使用的回复，请稍后重试。",
        connect: "无法连接网络服务，请检查网络连接后重试。",
      },
      en: {
        answer: "The service sent an answer that could not be used. Try again later.",
        connect: "Could not connect. Check your network connection and try again.",
      },
    }[language][kind as "answer" | "connect"];
    const title = language === "zh" ? "本轮请求失败" : "This request failed";
    const shown = await failure.locator(":scope > p").allInnerTexts();
    expect(shown).toEqual([title, sentence]);
    expect(shown.join("\n")).not.toMatch(RAW_WORDS);
    // A failed turn carries no sign of a completed one.
    const message = await page.locator("article.chat-message.assistant").last().innerText();
    expect(message).not.toContain(language === "zh" ? "已完成" : "Completed");
    expect(await failure.locator("details pre").textContent()).toBe(raw);
  });
});

describe("sign-in", () => {
  test.each(LANGUAGES)(
    "in %s a stalled sign-in says it waits and can be cancelled",
    async (language) => {
      await open(language, { cloudLogin: { hold: true }, openUrl: { value: null } });
      await page.locator(".cloud-account-button").click();
      const dialog = page.getByRole("dialog");
      const sign_in = language === "zh" ? "在官网登录" : "Sign in on website";
      await dialog.getByRole("button", { name: sign_in }).click();
      const waiting = dialog.locator(".cloud-login-waiting");
      expect(await waiting.innerText()).toContain(
        language === "zh" ? "正在连接登录服务" : "Connecting to the sign-in service",
      );
      await dialog
        .getByRole("button", { name: language === "zh" ? "取消登录" : "Cancel sign-in" })
        .click();
      expect(await dialog.getByRole("button", { name: sign_in }).isEnabled()).toBe(true);
      // The answer that arrives after the cancel opens no sign-in page and shows no code.
      await release(page, "cloudLogin", {
        value: {
          url: "https://cloud.example/login",
          code: "AB12",
          expiresAt: "2099-01-01T00:00:00Z",
        },
      });
      await page.waitForTimeout(200);
      expect(await dialog.locator(".cloud-login-code").count()).toBe(0);
      expect(await calls_of(page, "openUrl")).toEqual([]);
    },
  );

  test("a failed sign-in reads as its sentence and Escape still closes the dialog", async () => {
    await open("en", { cloudLogin: { error: RAW.timeout } });
    await page.locator(".cloud-account-button").click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "Sign in on website" }).click();
    const alert = dialog.getByRole("alert");
    expect(await alert.locator(".failure-text").innerText()).toBe(
      "The service did not answer in time. Try again later.",
    );
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("dialog").count(), WAIT).toBe(0);
  });
});
