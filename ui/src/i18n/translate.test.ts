// @vitest-environment jsdom
import { beforeEach, describe, expect, test } from "vitest";

import { set_language } from "./language";
import { translate_message, translate_ui } from "./translate";

describe("translate_message in English", () => {
  beforeEach(() => set_language("en"));

  test.each([
    // The examples of the catalog's pattern keys.
    [
      "未找到 ffmpeg，请在设置中选择可执行文件",
      "Could not find ffmpeg. Choose its executable in settings.",
    ],
    ["Error: 缺少字段 name", "Error: Missing field name"],
    [
      "ACP initialize 超时，请检查 Agent 登录和连接",
      "ACP initialize timed out. Check the agent's sign-in and connection.",
    ],
    // Exact entries, with and without the prefix.
    [
      "项目已被其他操作更新，请刷新后重试",
      "Another operation updated the project. Refresh and try again.",
    ],
    ["Error: 没有可撤销的操作", "Error: Nothing to undo"],
    // A stale revision names the current one.
    [
      "项目已被其他操作更新，请刷新后重试（当前版本为 12）",
      "Another operation updated the project. Refresh and try again (current revision 12).",
    ],
    [
      "Error: 项目已被其他操作更新，请刷新后重试（当前版本为 0）",
      "Error: Another operation updated the project. Refresh and try again (current revision 0).",
    ],
    // Only "Error: " is a prefix; the lower-case form stays part of the text, which no key matches.
    ["error: 没有可撤销的操作", "error: 没有可撤销的操作"],
    // Two values, the second placed where English needs it.
    ["ffprobe 执行失败: exit 1", "ffprobe failed: exit 1"],
    // Of two keys that match, the one with more text of its own wins ("{0} 秒" comes first in
    // the catalog), and so does "片段 {0} 超出范围" over "片段 {0}".
    ["3 分 20 秒", "3 min 20 s"],
    ["片段 c1 超出范围", "Clip c1 is out of range"],
    // Groups match across line breaks, and captured texts are not translated again.
    [
      "ACP 进程提前退出：第一行\n没有可撤销的操作",
      "ACP process exited early: 第一行\n没有可撤销的操作",
    ],
    // "正在导出项目 v{0}" over the earlier "正在{0}"; a key of equal length keeps catalog order.
    ["正在导出项目 v3", "Exporting project v3"],
    ["正在画图", "Working: 画图"],
    // No entry and no pattern: shown as given.
    ["一条没有译文的消息", "一条没有译文的消息"],
    ["Error: 一条没有译文的消息", "Error: 一条没有译文的消息"],
  ])("%s", (message, english) => {
    expect(translate_message(message)).toBe(english);
  });
});

test.each([
  ["zh", "项目已被其他操作更新，请刷新后重试（当前版本为 5）"],
  ["en", "Another operation updated the project. Refresh and try again (current revision 5)."],
] as const)("a stale revision's refusal names the current revision in %s", (language, shown) => {
  set_language(language);
  expect(translate_message("项目已被其他操作更新，请刷新后重试（当前版本为 5）")).toBe(shown);
  set_language("zh");
});

test("translate_message returns the text unchanged in Chinese", () => {
  set_language("zh");
  expect(translate_message("Error: 缺少字段 name")).toBe("Error: 缺少字段 name");
});

describe("translate_ui", () => {
  test.each([
    ["en", "设置", undefined, "Settings"],
    ["zh", "设置", undefined, "设置"],
    ["en", "没有这个键", undefined, "没有这个键"],
    ["en", "{0} 分 {1} 秒", [3, 20], "3 min 20 s"],
    ["zh", "{0} 分 {1} 秒", [3, 20], "3 分 20 秒"],
    // A placeholder without a value stays, braces included.
    ["en", "{0} 分 {1} 秒", [3], "3 min {1} s"],
    ["en", "关于 {0}", undefined, "About {0}"],
  ] as const)("%s: %s with %j", (language, text, values, shown) => {
    set_language(language);
    expect(translate_ui(text, values)).toBe(shown);
  });
});
