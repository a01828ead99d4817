import { describe, expect, test } from "vitest";

import scene_limits from "./scene_limits.json";
import catalog from "./template_catalog.json";
import { I18N_CATALOG, TEMPLATE_TEXTS } from "../i18n/translate";
import {
  CUSTOM_SCENE_ID,
  MOTION_TEMPLATES,
  resolve_graphic_params,
  template_by_id,
  template_demo_params,
  template_sample_patch,
} from "./graphic_params";

// The library's templates as the page presents them: id, name, category, effect, description,
// version, duration and fields, in library order. The file the page, the engine and the program
// share must hold exactly these.
const LIBRARY: [string, string, string, string, string, number, number, string[]][] = [
  [
    "motion-elastic",
    "弹性宣言",
    "文字特效",
    "分拍拉伸 · 字面回弹 · 色带揭示",
    "用弹性大字建立开场或结论焦点",
    6,
    6,
    ["text", "subtitle", "source"],
  ],
  [
    "motion-wipe",
    "前后擦除",
    "资料展示",
    "窗口展开 · 分界线推进 · 前后停留",
    "两张图片共享窗口，沿分界线揭示改版或变化",
    6,
    7,
    ["text", "subtitle", "items", "image", "secondImage", "source"],
  ],
  [
    "motion-metrics",
    "多指标数据卡",
    "数据可视化",
    "错峰展开 · 数字计数 · 主指标聚焦",
    "以主次布局呈现三个独立指标，支持不同单位",
    6,
    7,
    ["text", "subtitle", "items", "source"],
  ],
  [
    "signature-kinetic",
    "力量动字",
    "文字特效",
    "逐行冲入 · 字面遮罩 · 标记展开",
    "用大字与撞色强调口播中的核心观点",
    3,
    6,
    ["text", "subtitle", "source"],
  ],
  [
    "signature-cutout",
    "剪贴观点",
    "文字特效",
    "错位贴入 · 分层纸片 · 手绘描线",
    "纸张、色条与手绘标记组成一张观点海报",
    3,
    6,
    ["text", "subtitle", "source"],
  ],
  [
    "signature-orbit",
    "轨道数字",
    "数据可视化",
    "轨道旋入 · 立体计数 · 光泽层次",
    "用空间轨道与立体数字强调一个数据",
    3,
    6,
    ["text", "subtitle", "value", "source"],
  ],
  [
    "signature-quote",
    "编辑式金句",
    "引用卡片",
    "稳定排版 · 分行遮罩 · 标记描画",
    "以杂志排版突出引用与署名",
    3,
    6,
    ["text", "subtitle", "source"],
  ],
  [
    "signature-chart",
    "光轨趋势",
    "数据可视化",
    "光轨绘制 · 数据分拍 · 终点聚焦",
    "通过光轨绘制、面积层次与终点聚焦讲解趋势",
    3,
    6,
    ["text", "subtitle", "items", "source"],
  ],
  [
    "signature-prism",
    "折光章节",
    "章节标题",
    "折面旋入 · 空间错层 · 标题错拍",
    "用折纸般的空间形体与大字开启新章节",
    3,
    6,
    ["text", "subtitle", "source"],
  ],
  [
    "signature-nameplate",
    "纸带姓名条",
    "人物介绍",
    "纸带横向揭示 · 姓名先入 · 身份错拍",
    "适合访谈嘉宾与口播人物介绍，透明叠加在视频下方",
    4,
    7,
    ["text", "subtitle", "source"],
  ],
  [
    "signature-contrast",
    "对开观点",
    "信息图表",
    "对向推入 · 切角分区 · 关系箭头",
    "解释两个观点、选择或前后变化",
    4,
    7,
    ["text", "subtitle", "items", "source"],
  ],
  [
    "signature-cause",
    "因果连锁",
    "信息图表",
    "节点接力 · 连线描画 · 结论着色",
    "用连续节点解释一件事如何发生",
    4,
    7,
    ["text", "subtitle", "items", "source"],
  ],
  [
    "signature-roadmap",
    "折页步骤",
    "信息图表",
    "纸页折入 · 错位排布 · 顺序描线",
    "适合方法教程、行动流程与章节中的分步说明",
    4,
    7,
    ["text", "subtitle", "items", "source"],
  ],
  [
    "signature-source",
    "批注摘录",
    "资料展示",
    "摘录遮罩 · 荧光划线 · 手绘批注",
    "引用资料与访谈观点，用批注标出阅读重点",
    4,
    7,
    ["text", "subtitle", "source"],
  ],
  [
    "signature-takeaways",
    "观点索引",
    "总结收尾",
    "编号递进 · 横向铺色 · 结论聚焦",
    "按叙述节奏总结要点，末项突出行动结论",
    4,
    7,
    ["text", "subtitle", "items", "source"],
  ],
  [
    "lower-third",
    "人物姓名条",
    "人物介绍",
    "姓名滑入 · 身份延后",
    "介绍说话的人",
    2,
    5,
    ["text", "subtitle"],
  ],
  [
    "speaker-card",
    "嘉宾介绍卡",
    "人物介绍",
    "头像缩放 · 简介展开",
    "介绍说话的人",
    2,
    7,
    ["text", "subtitle", "image", "items"],
  ],
  [
    "emphasis",
    "荧光关键词",
    "文字特效",
    "遮罩揭示 · 下划线描画",
    "强调一个关键观点",
    2,
    5,
    ["text", "subtitle"],
  ],
  [
    "typewriter",
    "打字机观点",
    "文字特效",
    "逐字出现 · 光标闪动",
    "强调一个关键观点",
    2,
    5,
    ["text", "subtitle"],
  ],
  [
    "quote-card",
    "引用金句",
    "引用卡片",
    "引文逐行 · 署名入场",
    "展示金句及引用来源",
    2,
    5,
    ["text", "subtitle", "source"],
  ],
  [
    "title",
    "章节标题",
    "章节标题",
    "编号描画 · 标题错峰",
    "提示章节与话题切换",
    2,
    5,
    ["text", "subtitle"],
  ],
  [
    "chapter-overview",
    "章节概览",
    "章节标题",
    "编号列表 · 高亮引导",
    "提示章节与话题切换",
    2,
    7,
    ["text", "items"],
  ],
  [
    "numbered-points",
    "编号要点",
    "信息图表",
    "圆形编号 · 错峰展开",
    "展开观点、步骤和关系",
    2,
    7,
    ["text", "items"],
  ],
  [
    "checklist",
    "勾选清单",
    "信息图表",
    "逐项揭示 · 勾选描画",
    "展开观点、步骤和关系",
    2,
    7,
    ["text", "items"],
  ],
  [
    "comparison-card",
    "双栏对比",
    "信息图表",
    "双栏滑入 · 数据强调",
    "展开观点、步骤和关系",
    2,
    7,
    ["text", "items"],
  ],
  [
    "flow-steps",
    "步骤流程",
    "信息图表",
    "节点点亮 · 连线描画",
    "展开观点、步骤和关系",
    2,
    7,
    ["text", "items"],
  ],
  [
    "timeline-milestones",
    "时间线里程碑",
    "信息图表",
    "时间轴绘制 · 事件浮现",
    "展开观点、步骤和关系",
    2,
    7,
    ["text", "items"],
  ],
  [
    "stat-counter",
    "数字说明",
    "数据可视化",
    "数字增长 · 标签展开",
    "解释数据、趋势和变化",
    2,
    5,
    ["text", "subtitle", "value"],
  ],
  [
    "revenue-counter",
    "金额增长",
    "数据可视化",
    "金额计数 · 趋势装饰",
    "解释数据、趋势和变化",
    2,
    5,
    ["text", "subtitle", "value"],
  ],
  [
    "progress-ring",
    "进度环",
    "数据可视化",
    "环形描画 · 百分比计数",
    "解释数据、趋势和变化",
    2,
    5,
    ["text", "subtitle", "value"],
  ],
  [
    "bar-chart",
    "柱状比较",
    "数据可视化",
    "柱体生长 · 数值揭示",
    "解释数据、趋势和变化",
    2,
    7,
    ["text", "items", "source"],
  ],
  [
    "line-chart",
    "趋势折线",
    "数据可视化",
    "折线路径 · 节点点亮",
    "解释数据、趋势和变化",
    2,
    7,
    ["text", "items", "source"],
  ],
  [
    "donut-chart",
    "占比环图",
    "数据可视化",
    "扇区生长 · 图例展开",
    "解释数据、趋势和变化",
    2,
    7,
    ["text", "items", "source"],
  ],
  [
    "evidence-card",
    "截图资料卡",
    "资料展示",
    "图片缩放 · 来源揭示",
    "用真实资料辅助口播",
    2,
    5,
    ["text", "subtitle", "image", "source"],
  ],
  [
    "browser-card",
    "浏览器展示",
    "资料展示",
    "窗口展开 · 页面揭示",
    "用真实资料辅助口播",
    2,
    5,
    ["text", "subtitle", "image", "source"],
  ],
  [
    "news-card",
    "新闻信息卡",
    "资料展示",
    "新闻标签 · 标题揭示",
    "用真实资料辅助口播",
    2,
    5,
    ["text", "subtitle", "source"],
  ],
  [
    "chat-bubbles",
    "对话气泡",
    "社交界面",
    "对话逐条 · 气泡弹入",
    "还原对话和社交内容",
    2,
    7,
    ["text", "items"],
  ],
  [
    "social-post",
    "社交引用卡",
    "社交界面",
    "头像出现 · 内容展开",
    "还原对话和社交内容",
    2,
    5,
    ["text", "subtitle", "source"],
  ],
  [
    "recap-cta",
    "总结与行动",
    "总结收尾",
    "总结错峰 · 行动按钮揭示",
    "收束要点并引导行动",
    2,
    7,
    ["text", "subtitle", "items"],
  ],
];

const MEMBERS = [
  "id",
  "name",
  "category",
  "description",
  "effect",
  "version",
  "engine",
  "duration",
  "fields",
  "defaults",
];

describe("the shared template catalog", () => {
  test("holds the library's templates in order", () => {
    expect(catalog.map((t) => t.id)).toEqual(LIBRARY.map((row) => row[0]));
    for (const [
      index,
      [id, name, category, effect, description, version, duration, fields],
    ] of LIBRARY.entries()) {
      const template = catalog[index];
      expect({ id: template.id, name: template.name, category: template.category }).toEqual({
        id,
        name,
        category,
      });
      expect([template.effect, template.description]).toEqual([effect, description]);
      expect([template.version, template.duration]).toEqual([version, duration]);
      expect(template.fields).toEqual(fields);
    }
  });

  test("writes every record's members in one order", () => {
    for (const template of catalog) {
      expect(Object.keys(template)).toEqual(MEMBERS);
      expect(template.engine).toBe("remotion");
      expect(Object.keys(template.defaults).slice(0, 2)).toEqual(["text", "subtitle"]);
    }
  });

  test("never lists the custom scene", () => {
    expect(catalog.some((t) => t.id === "custom-scene")).toBe(false);
  });

  test("shares the scene limits", () => {
    expect(scene_limits).toEqual({
      elements: 128,
      groupDepth: 8,
      images: 8,
      durationSeconds: 60,
      serializedParameterBytes: 262144,
    });
    expect(Object.keys(scene_limits)).toEqual([
      "elements",
      "groupDepth",
      "images",
      "durationSeconds",
      "serializedParameterBytes",
    ]);
  });
});

test("every built-in template has an English name, effect line and description", () => {
  const han = /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/;
  const templates = [...MOTION_TEMPLATES, template_by_id(CUSTOM_SCENE_ID)];
  expect(Object.keys(TEMPLATE_TEXTS).sort()).toEqual(templates.map((entry) => entry.id).sort());
  for (const entry of templates)
    for (const field of ["name", "effect", "description"] as const) {
      const english = TEMPLATE_TEXTS[entry.id][field];
      expect(english, `${entry.id}.${field}`).toMatch(/\S/);
      expect(english, `${entry.id}.${field}`).not.toMatch(han);
    }
  // The categories that the library offers as its filter chips have English entries too.
  for (const category of new Set(templates.map((entry) => entry.category)))
    expect(I18N_CATALOG.has(category), category).toBe(true);
});

describe("the demo content in English", () => {
  const han = /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/;

  test.each(MOTION_TEMPLATES.map((entry) => [entry.id]))(
    "%s shows no Chinese, keeps its figures and still resolves",
    (id) => {
      const english = template_demo_params(id, "en");
      const chinese = template_demo_params(id, "zh");
      expect(JSON.stringify(english)).not.toMatch(han);
      // Only texts change: the same items with the same values, the same look and motion.
      expect(english.items.map((item) => item.value)).toEqual(
        chinese.items.map((item) => item.value),
      );
      for (const key of ["accent", "theme", "mode", "value", "suffix", "motion"] as const)
        expect(english[key], key).toEqual(chinese[key]);
    },
  );

  test("Chinese is the catalog's own demo content, and other languages fall back to it", () => {
    for (const entry of MOTION_TEMPLATES) {
      expect(template_demo_params(entry.id, "zh")).toEqual(resolve_graphic_params(entry.id, {}));
      expect(template_sample_patch(entry.id, "fr")).toEqual({});
    }
    expect(template_sample_patch(CUSTOM_SCENE_ID, "en")).toEqual({});
  });
});
