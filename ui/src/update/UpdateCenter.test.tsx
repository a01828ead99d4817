// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";

import { set_language } from "../i18n/language";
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
