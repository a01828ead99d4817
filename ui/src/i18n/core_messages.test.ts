// Every Chinese text of the C++ core that the page may show has its English: the texts are read
// out of the core's sources (core_texts.ts), and each must come out of `translate_message` in
// English without Chinese, its values standing in as numbers.

import path from "node:path";

import { expect, test } from "vitest";

import { core_texts, core_texts_of } from "./core_texts";
import { set_language } from "./language";
import { translate_message } from "./translate";

const HAN = /[\u3400-\u9fff]/;

// Sources whose texts never reach the page: the cover screens are switched off in this build and
// speak Chinese only (as the page's own cover screens do), and the command line answers in the
// core's language.
const NOT_SHOWN_FILES = [/^cover\//, /^shell\/operations_cover/, /^shell\/cli\.cpp$/];

// Texts the core keeps to itself: instructions written for the models, and the pieces it looks
// for inside other messages.
const NOT_SHOWN_TEXTS = new Set([
  "提前退出",
  "不是合法 JSON",
  "消息过大",
  "\n[后续内容已省略，请按需读取相关部分。]",
  "\n\n请直接输出上述 JSON 数组：不要使用任何工具，不要读取或修改任何文件，不要输出其他任何内容。",
  "上一轮未正常结束。已观察到的工具执行记录：{0}。部分回复：{1}。已完成的操作可能保留；下一步先读取项目和任务状态，避免重复执行。",
  // The file filter of the cover background dialog.
  "封面图片",
]);
const is_model_instruction = (text: string) =>
  text.startsWith("以下是视频字幕") || /^[\x00-\x7f]{40}/.test(text);

test("the texts are joined as the core joins them, values becoming placeholders", () => {
  const source = [
    'throw Error("ACP " + method + " 超时，请检查 Agent 登录和连接");',
    'throw Error(std::string("缺少字段 ") + key);',
    'return name + " · 项目"; // "注释里的文字" is no text',
    'const auto n = 8\'388\'608; char q = \'"\'; fail("未知取值 \\"" + text + "\\"");',
    'set_dialog_title(dialog, call.text("导出视频", "Export video"));',
    'const char* both = "第一行"\n    "第二行";',
    'std::string e = "生成结果有 " + std::to_string(n) + " 个文件，一次最多导入 " +\n  std::to_string(m) + " 个素材";',
  ].join("\n");
  expect(core_texts_of(source)).toEqual([
    "ACP {0} 超时，请检查 Agent 登录和连接",
    "缺少字段 {0}",
    "{0} · 项目",
    '未知取值 "{0}"',
    "第一行第二行",
    "生成结果有 {0} 个文件，一次最多导入 {1} 个素材",
  ]);
});

test("every core text that the page may show has an English entry", () => {
  set_language("en");
  const texts = core_texts(path.resolve(__dirname, "../../../src"));
  // A broken reader would find next to nothing and pass.
  expect(texts.length).toBeGreaterThan(500);
  const shown = texts.filter(
    ({ text, file }) =>
      !NOT_SHOWN_FILES.some((pattern) => pattern.test(file.split(path.sep).join("/"))) &&
      !NOT_SHOWN_TEXTS.has(text) &&
      !is_model_instruction(text),
  );
  const untranslated = shown
    .filter(({ text }) => HAN.test(translate_message(text.replace(/\{\d+\}/g, "7"))))
    .map(({ text, file }) => `${file}: ${text}`);
  expect(untranslated).toEqual([]);
  set_language("zh");
});
