// The core's refusals of imports, silence suggestions and covers, and the notice of a settings
// file set aside, as the page shows them: unchanged in Chinese, whole English sentences with
// their values kept in English.

import { afterEach, expect, test } from "vitest";

import { set_language } from "./language";
import { translate_message } from "./translate";

afterEach(() => set_language("zh"));

const ASIDE = "settings.json.unreadable-2026-12-27T08-39-16.042Z";
const CUT_FIRST = "请先剪掉停顿，再添加字幕、标题或图片";
const ONE_VIDEO = "静音建议只适用于只有一段视频的项目，但";

test.each([
  [
    `设置文件无法读取，原文件已另存为 ${ASIDE}`,
    `The settings file could not be read. The old file was kept as ${ASIDE}.`,
  ],
  [
    `设置文件无法读取，原文件已另存为 ${ASIDE}；使用情况统计已关闭，可在设置中重新开启`,
    `The settings file could not be read. The old file was kept as ${ASIDE}. Usage statistics are off; you can turn them on again in Settings.`,
  ],
  [
    "所选文件不是视频，请选择含有画面的视频文件",
    "The chosen file is not a video. Choose a video file with a picture.",
  ],
  [
    "文件不是可播放的视频：画面无法解码",
    "The file is not a playable video: its picture cannot be decoded.",
  ],
  [
    "视频时长需在 0.04 秒到 24 小时之间",
    "The video must be between 0.04 seconds and 24 hours long.",
  ],
  [
    "图片过大：30000×30000 像素，最多可导入 2.5 亿像素",
    "The picture is too large: 30000×30000 pixels. At most 250 million pixels can be imported.",
  ],
  [
    "静音建议需要项目里有一段视频，请先导入视频",
    "Silence suggestions need a video in the project. Import a video first.",
  ],
  [
    `${ONE_VIDEO}素材库里还有其他素材（标题、图片或音频）。${CUT_FIRST}`,
    "Silence suggestions work only on a project with a single video, but the media bin holds other items (titles, pictures or audio). Cut the pauses first, then add captions, titles or pictures.",
  ],
  [
    `${ONE_VIDEO}时间轴上已有字幕。${CUT_FIRST}`,
    "Silence suggestions work only on a project with a single video, but the timeline already has captions. Cut the pauses first, then add captions, titles or pictures.",
  ],
  [
    `${ONE_VIDEO}时间轴上的片段来自多个素材或轨道。请先剪掉停顿，再添加其他片段`,
    "Silence suggestions work only on a project with a single video, but the timeline's clips come from several media items or tracks. Cut the pauses first, then add other clips.",
  ],
  [
    "封面文字含有无法绘制的表情符号 U+1F1E8，请换一个表情",
    "The cover text holds an emoji that cannot be drawn (U+1F1E8). Choose another emoji.",
  ],
])("%s", (chinese, english) => {
  set_language("zh");
  expect(translate_message(chinese)).toBe(chinese);
  set_language("en");
  expect(translate_message(chinese)).toBe(english);
  // A thrown error's text form keeps its prefix.
  expect(translate_message(`Error: ${chinese}`)).toBe(`Error: ${english}`);
});
