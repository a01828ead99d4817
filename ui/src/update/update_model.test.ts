import { afterEach, expect, test } from "vitest";

import { set_language } from "../i18n/language";
import type { UpdatePhase, UpdateStatus } from "../project/operations";
import {
  download_percent,
  entry_title,
  megabytes,
  phase_label,
  progress_text,
  status_line,
} from "./update_model";

afterEach(() => set_language("zh"));

test.each([
  [0, 100, 0],
  [5_872_025, 12_582_912, 46],
  [999, 1000, 99],
  [1000, 1000, 100],
  [1500, 1000, 100],
  [10, 0, undefined],
  [10, null, undefined],
  [10, undefined, undefined],
] as const)("%d of %s bytes is %s percent", (downloaded, total, percent) => {
  expect(download_percent(downloaded, total)).toBe(percent);
});

test.each([
  [12_900_000, null, "12.3 MB"],
  [12_900_000, 0, "12.3 MB"],
  [5_872_025, 12_582_912, "46% · 5.6 MB / 12.0 MB"],
  [0, 1_048_576, "0% · 0.0 MB / 1.0 MB"],
] as const)("%d of %s bytes reads %j", (downloaded, total, text) => {
  expect(progress_text(downloaded, total)).toBe(text);
});

test("sizes are bytes over 1024 × 1024 with one decimal", () => {
  expect(megabytes(12_900_000)).toBe("12.3");
  expect(megabytes(0)).toBe("0.0");
});

const LABELS: [UpdatePhase, string, string][] = [
  ["idle", "检查更新", "Check for updates"],
  ["checking", "正在检查更新…", "Checking for updates…"],
  ["current", "已是最新版本", "You are up to date"],
  ["available", "发现新版本", "New version available"],
  ["downloading", "正在下载更新…", "Downloading update…"],
  ["ready", "更新已下载", "Update downloaded"],
  ["installing", "正在安装更新…", "Installing update…"],
  ["error", "检查更新失败", "Could not check for updates"],
];

test.each(LABELS)("the %s phase reads %j and %j", (phase, chinese, english) => {
  set_language("zh");
  expect(phase_label(phase)).toBe(chinese);
  set_language("en");
  expect(phase_label(phase)).toBe(english);
});

const status = (phase: UpdatePhase, version: string | null = "0.10.11"): UpdateStatus => ({
  phase,
  version,
  downloaded: 0,
});

test.each([
  [status("available"), "新版 v0.10.11 可用", "Version 0.10.11 is available"],
  [status("downloading"), "新版 v0.10.11 可用", "Version 0.10.11 is available"],
  [status("ready"), "新版 v0.10.11 可用", "Version 0.10.11 is available"],
  [status("installing"), "新版 v0.10.11 可用", "Version 0.10.11 is available"],
  [status("available", null), "新版 v 可用", "Version  is available"],
  [status("idle", null), "检查更新", "Check for updates"],
  [status("current", null), "检查更新", "Check for updates"],
  [status("checking", "0.10.11"), "检查更新", "Check for updates"],
  [status("error", null), "检查更新", "Check for updates"],
])("the entry of %j is titled %j and %j", (shown, chinese, english) => {
  set_language("zh");
  expect(entry_title(shown)).toBe(chinese);
  set_language("en");
  expect(entry_title(shown)).toBe(english);
});

test.each([
  [status("available"), "发现新版本 · v0.10.11"],
  [status("ready"), "更新已下载 · v0.10.11"],
  [status("current", null), "已是最新版本"],
  [status("error", null), "检查更新失败"],
])("the status line of %j reads %j", (shown, line) => {
  expect(status_line(shown)).toBe(line);
});
