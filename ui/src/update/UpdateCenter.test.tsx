// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";

import { set_language } from "../i18n/language";
import { AboutDialog } from "./AboutDialog";
import { UpdateCenter } from "./UpdateCenter";

afterEach(() => {
  cleanup();
  delete window.pelmora;
});

const idle = { phase: "idle", version: null, notes: null, downloaded: 0, total: null, error: null };

test("a bridge without checkUpdate renders no entry and opens no dialog", async () => {
  set_language("zh");
  const on_check_update = vi.fn((handler: () => void) => {
    handler();
    return () => {};
  });
  window.pelmora = {
    updateStatus: vi.fn(() => Promise.resolve(idle)),
    onUpdateStatus: vi.fn(() => () => {}),
    onCheckUpdate: on_check_update,
  } as unknown as typeof window.pelmora;
  const { container } = render(<UpdateCenter version="0.10.10" request={1} blocked={false} />);
  await act(async () => {});
  expect(container.innerHTML).toBe("");
  expect(document.body.querySelector('[role="dialog"]')).toBeNull();
});

test("with checkUpdate the entry shows and reads the status once", async () => {
  set_language("zh");
  const update_status = vi.fn(() => Promise.resolve(idle));
  window.pelmora = {
    updateStatus: update_status,
    checkUpdate: vi.fn(() => Promise.resolve(idle)),
    onUpdateStatus: vi.fn(() => () => {}),
    onCheckUpdate: vi.fn(() => () => {}),
  } as unknown as typeof window.pelmora;
  const { container } = render(<UpdateCenter version="0.10.10" request={0} blocked={false} />);
  await act(async () => {});
  const entry = container.querySelector("button.update-entry")!;
  expect(entry.getAttribute("aria-label")).toBe("检查更新");
  expect(update_status).toHaveBeenCalledTimes(1);
});

// A build without a release key: nothing is ever asked of the core, not at mount, not by the
// timers, not on focus and not on a click; the entry and the dialog say that updates are off,
// and so does the about dialog, which then offers no check.
test.each([
  ["zh", "此版本未配置更新签名公钥，无法自动更新", "稍后"],
  ["en", "This build has no update signing key; automatic updates are off", "Later"],
] as const)("without a release key updates are off (%s)", async (language, text, later) => {
  vi.useFakeTimers();
  try {
    set_language(language);
    const calls = {
      updateStatus: vi.fn(() => Promise.resolve(idle)),
      checkUpdate: vi.fn(() => Promise.resolve(idle)),
      downloadUpdate: vi.fn(() => Promise.resolve(idle)),
      installUpdate: vi.fn(() => Promise.resolve(idle)),
    };
    let menu_check: (() => void) | undefined;
    window.pelmora = {
      ...calls,
      cancelUpdateDownload: vi.fn(() => Promise.resolve(idle)),
      onUpdateStatus: vi.fn(() => () => {}),
      onCheckUpdate: vi.fn((handler: () => void) => {
        menu_check = handler;
        return () => {};
      }),
    } as unknown as typeof window.pelmora;
    const { container } = render(
      <UpdateCenter version="0.10.10" request={0} blocked={false} updatesOff />,
    );
    await act(async () => {
      await vi.advanceTimersByTimeAsync(7 * 60 * 60 * 1000);
      window.dispatchEvent(new Event("focus"));
    });
    const entry = container.querySelector<HTMLButtonElement>("button.update-entry")!;
    expect(entry.classList.contains("has-update")).toBe(false);
    expect(entry.getAttribute("aria-label")).toBe(text);
    expect(entry.textContent).toBe("");

    await act(async () => entry.click());
    const dialog = document.body.querySelector(".update-dialog")!;
    expect(dialog.querySelector('[role="status"]')!.textContent).toBe(text);
    expect(dialog.querySelector('[role="alert"]')).toBeNull();
    const actions = [...dialog.querySelectorAll(".dialog-actions button")];
    expect(actions.map((button) => button.textContent)).toEqual([later]);
    await act(async () => (actions[0] as HTMLButtonElement).click());
    expect(document.body.querySelector(".update-dialog")).toBeNull();
    // The menu's "check for updates" opens the dialog, and checks nothing either.
    await act(async () => menu_check!());
    expect(document.body.querySelector(".update-dialog")).not.toBeNull();
    for (const [name, call] of Object.entries(calls)) expect(call, name).not.toHaveBeenCalled();
    cleanup();

    const on_check = vi.fn();
    render(
      <AboutDialog version="0.10.10" updatesOff onClose={() => {}} onCheckUpdate={on_check} />,
    );
    const about = document.body.querySelector(".about-dialog")!;
    expect(about.querySelector(".about-updates-off")!.textContent).toBe(text);
    // Only the close button.
    expect(about.querySelectorAll("button")).toHaveLength(1);
  } finally {
    vi.useRealTimers();
  }
});

test("with a release key the timed check runs and the about dialog offers a check", async () => {
  vi.useFakeTimers();
  try {
    set_language("en");
    const check_update = vi.fn(() => Promise.resolve(idle));
    window.pelmora = {
      updateStatus: vi.fn(() => Promise.resolve(idle)),
      checkUpdate: check_update,
      onUpdateStatus: vi.fn(() => () => {}),
      onCheckUpdate: vi.fn(() => () => {}),
    } as unknown as typeof window.pelmora;
    render(<UpdateCenter version="0.10.10" request={0} blocked={false} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(15_000);
    });
    expect(check_update).toHaveBeenCalledTimes(1);
    cleanup();

    const on_check = vi.fn();
    render(<AboutDialog version="0.10.10" onClose={() => {}} onCheckUpdate={on_check} />);
    const about = document.body.querySelector(".about-dialog")!;
    expect(about.querySelector(".about-updates-off")).toBeNull();
    const check = [...about.querySelectorAll("button")].find(
      (button) => button.textContent === "Check for updates",
    )!;
    await act(async () => check.click());
    expect(on_check).toHaveBeenCalledTimes(1);
  } finally {
    vi.useRealTimers();
  }
});
