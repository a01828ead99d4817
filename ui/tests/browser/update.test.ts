// The update entry, the software update dialog and the about dialog in the frame with the fake
// shell: the timed and focus checks under a fake clock, the download's progress, the install's
// guard and lock, refused and failed requests, the one request at a time, the menu's events, and
// both languages.

import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import {
  BOOTSTRAP_REPLY,
  calls_of,
  emit,
  load_page,
  open_browser_page,
  release,
  set_reply,
  type Reply,
} from "./fake_shell";

// Screenshots are for the developer to look at; nothing compares their pixels.
const screenshots = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../test-output");

let browser: Browser;
let page: Page;

beforeAll(async () => {
  mkdirSync(screenshots, { recursive: true });
  ({ browser, page } = await open_browser_page());
});

afterAll(async () => {
  await browser?.close();
});

type Phase =
  "idle" | "checking" | "current" | "available" | "downloading" | "ready" | "installing" | "error";

function status(phase: Phase, members: Record<string, unknown> = {}) {
  const known = ["available", "downloading", "ready", "installing"].includes(phase);
  return {
    phase,
    version: known ? "0.10.11" : null,
    notes: known ? "Faster export" : null,
    downloaded: 0,
    total: null,
    error: null,
    ...members,
  };
}

const NO_WORK = { value: { projects: [], jobs: [] } };

async function open(replies: Record<string, Reply> = {}, storage: Record<string, string> = {}) {
  await load_page(page, {
    storage,
    replies: {
      bootstrap: { value: BOOTSTRAP_REPLY },
      refresh: NO_WORK,
      updateStatus: { value: status("idle") },
      checkUpdate: { value: status("available") },
      ...replies,
    },
  });
  await entry().waitFor();
}

/** Loads the page on a fake clock that moves only when the test moves it. */
async function open_on_clock(...args: Parameters<typeof open>) {
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await open(...args);
}

const entry = () => page.locator("button.update-entry");
const update_dialog = () => page.getByRole("dialog", { name: "软件更新" });
const checks = async () => (await calls_of(page, "checkUpdate")).length;
const focus_window = () => page.evaluate(() => window.dispatchEvent(new Event("focus")));

/** Opens the dialog from the entry and waits until it shows `line` in its status line. */
async function open_dialog(line: string) {
  await entry().click();
  const dialog = update_dialog();
  await expect.poll(() => dialog.getByRole("status").innerText()).toBe(line);
  return dialog;
}

describe("timed checks", () => {
  test("15 s after start the entry shows the release without opening the dialog", async () => {
    await open_on_clock();
    await expect.poll(() => calls_of(page, "updateStatus")).toHaveLength(1);
    expect(await entry().getAttribute("class")).not.toContain("has-update");
    expect(await entry().getAttribute("aria-label")).toBe("检查更新");
    expect(await checks()).toBe(0);

    await page.clock.runFor(15_000);
    await expect.poll(() => entry().getAttribute("class")).toContain("has-update");
    expect(await entry().innerText()).toBe("v0.10.11");
    expect(await entry().locator("svg.lucide-download").count()).toBe(1);
    expect(await entry().getAttribute("title")).toBe("新版 v0.10.11 可用");
    expect(await checks()).toBe(1);
    expect(await page.getByRole("dialog").count()).toBe(0);
  });

  test("a focus 6 hours after the last check checks once; a focus sooner does not", async () => {
    await open_on_clock();
    await page.clock.runFor(15_000);
    await expect.poll(checks).toBe(1);
    await expect.poll(() => entry().getAttribute("class")).toContain("has-update");
    const checked_at = await page.evaluate(() => Date.now());

    // The clock jumps as after a sleep of the computer: no timer runs on the way.
    await page.clock.setSystemTime(checked_at + 5 * 3_600_000);
    await focus_window();
    expect(await checks()).toBe(1);

    await page.clock.setSystemTime(checked_at + 6 * 3_600_000);
    await focus_window();
    expect(await checks()).toBe(2);
    expect(await page.getByRole("dialog").count()).toBe(0);
  });
});

describe("the dialog", () => {
  test("a download without a total is indeterminate; with one it shows the percent", async () => {
    await open({ downloadUpdate: { hold: true } });
    const dialog = await open_dialog("发现新版本 · v0.10.11");
    expect(await dialog.locator("pre").innerText()).toBe("Faster export");
    await dialog.getByRole("button", { name: "下载更新" }).click();
    await emit(page, "update-status", status("downloading", { downloaded: 12_900_000 }));

    const bar = dialog.getByRole("progressbar", { name: "下载进度" });
    await bar.waitFor();
    expect(await bar.getAttribute("value")).toBeNull();
    expect(await bar.evaluate((element) => element.matches(":indeterminate"))).toBe(true);
    expect(await dialog.locator(".update-progress p").innerText()).toBe("12.3 MB");
    expect(await dialog.getByRole("status").innerText()).toBe("正在下载更新… · v0.10.11");
    // No third button while downloading.
    expect(await dialog.locator(".dialog-actions button").allInnerTexts()).toEqual([
      "稍后",
      "取消下载",
    ]);

    await emit(
      page,
      "update-status",
      status("downloading", { downloaded: 5_872_025, total: 12_582_912 }),
    );
    await expect
      .poll(() => dialog.locator(".update-progress p").innerText())
      .toBe("46% · 5.6 MB / 12.0 MB");
    expect(await bar.getAttribute("value")).toBe("46");
    await page.screenshot({ path: path.join(screenshots, "update-downloading.png") });
    expect(await bar.evaluate((element) => element.matches(":indeterminate"))).toBe(false);

    // The reply of the download sets the status once more.
    await release(page, "downloadUpdate", { value: status("ready", { downloaded: 12_582_912 }) });
    await expect.poll(() => dialog.getByRole("status").innerText()).toBe("更新已下载 · v0.10.11");
    expect(await bar.count()).toBe(0);
  });

  test("ready waits for a running job and may install once it has finished", async () => {
    // The frame learns of jobs from its one-second polls, which the fake clock runs.
    await open_on_clock({
      checkUpdate: { value: status("ready", { downloaded: 100 }) },
      refresh: {
        value: {
          projects: [],
          jobs: [{ id: "job-1", projectId: "p", kind: "export", status: "running" }],
        },
      },
    });
    const dialog = await open_dialog("更新已下载 · v0.10.11");
    const note = dialog.locator(".update-note");
    await expect
      .poll(async () => {
        await page.clock.runFor(1000);
        return note.innerText();
      })
      .toBe("请先保存编辑内容，并等待当前任务完成后安装。");
    const install = dialog.getByRole("button", { name: "安装并重启" });
    expect(await install.isDisabled()).toBe(true);

    await set_reply(page, "refresh", NO_WORK);
    await expect
      .poll(async () => {
        await page.clock.runFor(1000);
        return note.innerText();
      })
      .toBe("安装更新将关闭并重新启动 Vantory。");
    expect(await install.isEnabled()).toBe(true);
    expect(await dialog.getByText("请先保存编辑内容，并等待当前任务完成后安装。").count()).toBe(0);
  });

  test("while installing neither close, Later nor Escape closes the dialog", async () => {
    await open({
      checkUpdate: { value: status("ready", { downloaded: 100 }) },
      installUpdate: { hold: true },
    });
    const dialog = await open_dialog("更新已下载 · v0.10.11");
    await dialog.getByRole("button", { name: "安装并重启" }).click();
    await emit(page, "update-status", status("installing", { downloaded: 100 }));
    await expect
      .poll(() => dialog.getByRole("status").innerText())
      .toBe("正在安装更新… · v0.10.11");

    expect(await dialog.getByRole("button", { name: "关闭提示" }).isDisabled()).toBe(true);
    expect(await dialog.getByRole("button", { name: "稍后" }).isDisabled()).toBe(true);
    expect(await dialog.locator(".dialog-actions button").allInnerTexts()).toEqual(["稍后"]);
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    expect(await update_dialog().count()).toBe(1);
    expect(await calls_of(page, "installUpdate")).toHaveLength(1);
  });

  test("outside installing, Later, the close button and Escape close the dialog", async () => {
    await open();
    for (const close of [
      () => update_dialog().getByRole("button", { name: "稍后" }).click(),
      () => update_dialog().getByRole("button", { name: "关闭提示" }).click(),
      () => page.keyboard.press("Escape"),
    ]) {
      await open_dialog("发现新版本 · v0.10.11");
      await close();
      await expect.poll(() => update_dialog().count()).toBe(0);
    }
  });

  test("a refused download shows the core's message and leaves the status", async () => {
    await open({ downloadUpdate: { error: "Update operation is already running" } });
    const dialog = await open_dialog("发现新版本 · v0.10.11");
    await dialog.getByRole("button", { name: "下载更新" }).click();
    await expect
      .poll(() => dialog.getByRole("alert").innerText())
      .toBe("Update operation is already running");
    expect(await dialog.getByRole("status").innerText()).toBe("发现新版本 · v0.10.11");
    expect(await dialog.getByRole("button", { name: "下载更新" }).isEnabled()).toBe(true);
  });

  test("a failed cancel shows the error as text, and the next request clears it", async () => {
    await open({
      downloadUpdate: { hold: true },
      cancelUpdateDownload: { error: "No download to cancel" },
    });
    const dialog = await open_dialog("发现新版本 · v0.10.11");
    await dialog.getByRole("button", { name: "下载更新" }).click();
    await emit(page, "update-status", status("downloading", { downloaded: 1000, total: 4000 }));
    // The cancel is sent although the download is still in flight.
    await dialog.getByRole("button", { name: "取消下载" }).click();
    await expect.poll(() => dialog.getByRole("alert").innerText()).toBe("No download to cancel");
    expect(await calls_of(page, "cancelUpdateDownload")).toHaveLength(1);

    await release(page, "downloadUpdate", { value: status("available") });
    await set_reply(page, "downloadUpdate", { value: status("available") });
    await expect.poll(() => dialog.getByRole("status").innerText()).toBe("发现新版本 · v0.10.11");
    await dialog.getByRole("button", { name: "下载更新" }).click();
    await expect.poll(() => dialog.getByRole("alert").count()).toBe(0);
  });

  test("a failed check shows the status's error", async () => {
    await open({
      checkUpdate: {
        value: status("error", { error: "Could not fetch a valid release JSON from the remote" }),
      },
    });
    const dialog = await open_dialog("检查更新失败");
    const alert = dialog.getByRole("alert");
    expect(await alert.locator(".failure-text").innerText()).toBe(
      "无法读取更新信息，请稍后重试，或从官网手动下载新版本。",
    );
    // The updater's own text is kept in the details.
    expect(await alert.locator(".failure-details pre").textContent()).toBe(
      "Could not fetch a valid release JSON from the remote",
    );
    expect(await dialog.getByRole("button", { name: "检查更新" }).isEnabled()).toBe(true);
  });

  test("a second click while a check is held sends no second check", async () => {
    await open({ checkUpdate: { hold: true } });
    await entry().click();
    const dialog = update_dialog();
    await dialog.waitFor();
    await expect.poll(checks).toBe(1);
    await dialog.getByRole("button", { name: "检查更新" }).click();
    await dialog.getByRole("button", { name: "检查更新" }).click();
    expect(await checks()).toBe(1);

    await release(page, "checkUpdate", { value: status("current") });
    await expect.poll(() => dialog.getByRole("status").innerText()).toBe("已是最新版本");
    await set_reply(page, "checkUpdate", { value: status("current") });
    await dialog.getByRole("button", { name: "检查更新" }).click();
    await expect.poll(checks).toBe(2);
  });
});

describe("the menu's events", () => {
  test("check-update opens the dialog and checks", async () => {
    await open();
    await expect.poll(() => calls_of(page, "updateStatus")).toHaveLength(1);
    await emit(page, "check-update", null);
    await expect
      .poll(() => update_dialog().getByRole("status").innerText())
      .toBe("发现新版本 · v0.10.11");
    expect(await checks()).toBe(1);
    expect(await update_dialog().innerText()).toContain("当前版本 v0.10.10");
  });

  test("show-about shows the version, and its check hands over to the update dialog", async () => {
    await open();
    await emit(page, "show-about", null);
    const about = page.getByRole("dialog", { name: "关于 vantory" });
    await about.waitFor();
    expect(await about.locator(".about-version").innerText()).toContain("v0.10.10");
    expect(await about.getByRole("img", { name: "Vantory" }).count()).toBe(1);
    expect(await about.innerText()).toContain("桌面预览版");
    await page.screenshot({ path: path.join(screenshots, "about.png") });
    await about.getByRole("button", { name: "检查更新" }).click();

    await expect
      .poll(() => update_dialog().getByRole("status").innerText())
      .toBe("发现新版本 · v0.10.11");
    expect(await about.count()).toBe(0);
    expect(await checks()).toBe(1);
  });

  test("the about dialog closes by its button and by Escape", async () => {
    await open();
    for (const close of [
      () => page.getByRole("button", { name: "关闭关于" }).click(),
      () => page.keyboard.press("Escape"),
    ]) {
      await emit(page, "show-about", null);
      const about = page.getByRole("dialog", { name: "关于 vantory" });
      await about.waitFor();
      await close();
      await expect.poll(() => about.count()).toBe(0);
    }
    expect(await checks()).toBe(0);
  });
});

describe("languages", () => {
  const ENGLISH = { "vantory.locale": "en" };

  test("in English the labels are English and the core's messages stay as they came", async () => {
    await open({ downloadUpdate: { error: "Check for updates first" } }, ENGLISH);
    await expect.poll(() => entry().getAttribute("aria-label")).toBe("Check for updates");
    await entry().click();
    const dialog = page.getByRole("dialog", { name: "Software update" });
    await expect
      .poll(() => dialog.getByRole("status").innerText())
      .toBe("New version available · v0.10.11");
    expect(await dialog.innerText()).toContain("Current version 0.10.10");
    expect(await entry().getAttribute("title")).toBe("Version 0.10.11 is available");
    expect(await dialog.locator(".dialog-actions button").allInnerTexts()).toEqual([
      "Later",
      "Download update",
    ]);
    await dialog.getByRole("button", { name: "Download update" }).click();
    await expect.poll(() => dialog.getByRole("alert").innerText()).toBe("Check for updates first");
    expect(await dialog.getByRole("button", { name: "Dismiss notification" }).count()).toBe(1);

    await emit(page, "update-status", status("ready", { downloaded: 100 }));
    await dialog.getByText("Installing the update will close and restart Vantory.").waitFor();
    expect(await dialog.getByRole("button", { name: "Install and restart" }).isEnabled()).toBe(
      true,
    );

    await page.keyboard.press("Escape");
    await emit(page, "show-about", null);
    const about = page.getByRole("dialog", { name: "About vantory" });
    await about.waitFor();
    expect(await about.innerText()).toContain("Desktop preview");
    expect(await about.getByRole("button", { name: "Close About" }).count()).toBe(1);
  });

  test("in Chinese the core's English errors stay English", async () => {
    await open({ downloadUpdate: { error: "Finish the current media task before installing" } });
    const dialog = await open_dialog("发现新版本 · v0.10.11");
    await dialog.getByRole("button", { name: "下载更新" }).click();
    await expect
      .poll(() => dialog.getByRole("alert").innerText())
      .toBe("Finish the current media task before installing");
  });
});
