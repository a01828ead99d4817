// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";

import { set_language } from "../i18n/language";
import { SettingsDialog } from "./SettingsDialog";

afterEach(() => {
  cleanup();
  delete window.pelmora;
  set_language("zh");
});

const ASIDE = "settings.json.unreadable-2026-12-27T08-39-16.042Z";

test.each([
  ["zh", `设置文件无法读取，原文件已另存为 ${ASIDE}`, `设置文件无法读取，原文件已另存为 ${ASIDE}`],
  [
    "en",
    `设置文件无法读取，原文件已另存为 ${ASIDE}`,
    `The settings file could not be read. The old file was kept as ${ASIDE}.`,
  ],
  [
    "en",
    `设置文件无法读取，原文件已另存为 ${ASIDE}；使用情况统计已关闭，可在设置中重新开启`,
    `The settings file could not be read. The old file was kept as ${ASIDE}. Usage statistics are off; you can turn them on again in Settings.`,
  ],
] as const)(
  "in %s, the save that set the file aside says %j once",
  async (language, notice, shown) => {
    set_language(language);
    const replies = [{ enabled: true, notice }, { enabled: false }];
    window.pelmora = {
      analyticsPreference: vi.fn(() => Promise.resolve({ enabled: false })),
      setAnalyticsPreference: vi.fn(() => Promise.resolve(replies.shift())),
    } as unknown as typeof window.pelmora;
    const { getByRole } = render(<SettingsDialog />);
    await act(async () => {});
    fireEvent.click(getByRole("button"));
    const analytics = () => document.querySelector<HTMLInputElement>("#settings-analytics")!;
    const status = () => document.querySelector('[role="status"]');
    expect(status()).toBeNull();

    await act(async () => {
      fireEvent.click(analytics());
    });
    expect(status()?.textContent).toBe(shown);
    expect(analytics().checked).toBe(true);

    // The next save set nothing aside: the notice is gone.
    await act(async () => {
      fireEvent.click(analytics());
    });
    expect(status()).toBeNull();
    expect(analytics().checked).toBe(false);
  },
);
