// The settings dialog, the window gestures of the top bar, the reload screen and the development
// notice, as a user meets them in the built page with the fake shell behind the bridge.

import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import {
  BOOTSTRAP_REPLY,
  calls_of,
  load_page,
  open_browser_page,
  release,
  window_actions,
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

async function open_settings(name: "设置" | "Settings") {
  await page.getByRole("button", { name }).click();
  const dialog = page.getByRole("dialog");
  await expect.poll(() => dialog.isVisible()).toBe(true);
  return dialog;
}

// The dialog's texts below its title, in Chinese and in English.
const DIALOG_TEXTS = [
  ["管理应用偏好", "Manage app preferences"],
  ["界面语言", "Interface language"],
  ["立即生效，自动保存", "Applies immediately and saves automatically"],
  ["使用情况统计", "Usage analytics"],
  [
    "分享功能使用与操作结果，帮助改进产品；不上传素材或对话内容。",
    "Share feature usage and operation results to improve the product. Media and conversation content are excluded.",
  ],
  ["版本", "Version"],
];

const analytics_box = () => page.locator("#settings-analytics");

describe("settings dialog", () => {
  test("shows the preferences in Chinese, then in English at once after the switch, and keeps the choice", async () => {
    await load_page(page);
    const dialog = await open_settings("设置");
    await expect.poll(() => dialog.getByRole("heading").innerText()).toBe("设置");
    const chinese = await dialog.innerText();
    for (const [text] of DIALOG_TEXTS) expect(chinese).toContain(text);
    expect(chinese).toContain("0.10.10");
    expect(await page.getByLabel("界面语言").inputValue()).toBe("zh");
    await page.screenshot({ path: path.join(screenshots, "settings-zh.png") });

    await page.locator("#settings-language").selectOption("en");
    await expect.poll(() => dialog.getByRole("heading").innerText()).toBe("Settings");
    const english = await dialog.innerText();
    for (const [, text] of DIALOG_TEXTS) expect(english).toContain(text);
    expect(await page.getByLabel("Interface language").inputValue()).toBe("en");
    expect(await page.evaluate(() => localStorage.getItem("vantory.locale"))).toBe("en");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
    // The native menu follows, and every later call carries the new language.
    await expect
      .poll(() => calls_of(page, "setInterfaceLanguage"))
      .toContainEqual({
        language: "en",
        uiLocale: "en",
      });
    await page.screenshot({ path: path.join(screenshots, "settings-en.png") });

    await page.reload();
    await open_settings("Settings");
    expect(await page.getByLabel("Interface language").inputValue()).toBe("en");
    expect((await calls_of(page, "bootstrap")).at(-1)).toEqual({ uiLocale: "en" });
  });

  test("shows the core's analytics preference once it arrives and sends every change", async () => {
    await load_page(page, { replies: { analyticsPreference: { hold: true } } });
    await open_settings("设置");
    expect(await analytics_box().isChecked()).toBe(true);
    await release(page, "analyticsPreference", { value: { enabled: false } });
    await expect.poll(() => analytics_box().isChecked()).toBe(false);
    // Asked once, when the button appeared, not again when the dialog opened.
    expect(await calls_of(page, "analyticsPreference")).toHaveLength(1);

    await analytics_box().click();
    await expect.poll(() => analytics_box().isChecked()).toBe(true);
    expect(await calls_of(page, "setAnalyticsPreference")).toEqual([
      { enabled: true, uiLocale: "zh" },
    ]);
    await expect.poll(() => page.getByRole("alert").count()).toBe(0);
  });

  test("shows a failed change translated, without an English prefix, and keeps the box as it was", async () => {
    await load_page(page, {
      storage: { "vantory.locale": "en" },
      replies: { setAnalyticsPreference: { error: "项目已被其他操作更新，请刷新后重试" } },
    });
    await open_settings("Settings");
    await analytics_box().click();
    const alert = page.getByRole("dialog").getByRole("alert");
    await expect
      .poll(() => alert.innerText())
      .toBe("Another operation updated the project. Refresh and try again.");
    expect(await analytics_box().isChecked()).toBe(true);
  });

  test("keeps the keyboard focus inside while open and gives it back on Escape", async () => {
    await load_page(page);
    const dialog = await open_settings("设置");
    const inside = () => page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));
    for (let press = 0; press < 6; press++) {
      await page.keyboard.press("Tab");
      expect(await inside()).toBe(true);
    }
    for (let press = 0; press < 6; press++) {
      await page.keyboard.press("Shift+Tab");
      expect(await inside()).toBe(true);
    }
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe(
      "设置",
    );
  });
});

describe("top bar", () => {
  test("moves the window from empty space, maximizes on a double click, and leaves buttons alone", async () => {
    await load_page(page);
    const bar = page.locator("header.topbar");
    const box = (await bar.boundingBox())!;
    // Empty space halfway along the bar, away from the wordmark and the buttons.
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.getByRole("button", { name: "设置" }).dispatchEvent("mousedown", { button: 0 });
    await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
    // A double click is two presses and the double-click itself.
    await expect.poll(() => window_actions(page)).toEqual(["drag", "drag", "drag", "maximize"]);
    await page.keyboard.press("Escape");
  });
});

describe("startup", () => {
  test("a failed render shows the reload screen with the error", async () => {
    // A version that is not text cannot be drawn (React error #31): the dialog fails as it opens.
    await load_page(page, {
      replies: { bootstrap: { value: { ...BOOTSTRAP_REPLY, appVersion: { major: 0 } } } },
    });
    await page.getByRole("button", { name: "设置" }).click();
    const screen = page.locator("main.startup-error");
    await expect.poll(() => screen.isVisible()).toBe(true);
    expect(await screen.getAttribute("role")).toBe("alert");
    expect(await screen.getByRole("heading").innerText()).toBe("界面暂时无法显示");
    expect(await screen.innerText()).toContain("请重新加载界面。已保存的项目和素材会保留。");
    expect(await screen.getByRole("img").getAttribute("alt")).toBe("Vantory");
    await screen.getByText("错误信息").click();
    expect(await screen.locator("pre").innerText()).toContain("React error #31");
    expect(await page.evaluate(() => window.__vantoryError)).toContain("React error #31");

    await Promise.all([
      page.waitForEvent("load"),
      screen.getByRole("button", { name: "重新加载" }).click(),
    ]);
    expect(
      await page.evaluate(
        () => (performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming).type,
      ),
    ).toBe("reload");
  });

  test("without the shell only the development notice is shown", async () => {
    await load_page(page, { absent: true });
    const notice = page.locator(".loading p");
    await expect
      .poll(() => notice.innerText())
      .toBe("这是 Vantory 的界面开发服务，没有剪辑功能。\n请运行 scripts/run 打开桌面应用。");
    expect(await page.evaluate(() => window.pelmora)).toBeUndefined();
    expect(await page.locator(".topbar").count()).toBe(0);
  });
});
