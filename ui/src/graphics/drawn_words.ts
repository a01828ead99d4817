// The few words that the drawings write themselves (a chart's "total", a placeholder, a post's
// tag line), in the language of the graphic's own text: a graphic written in Chinese keeps its
// Chinese words, one written in another language gets English ones. The rule reads only the
// parameters, so the page's previews and the engine's frames agree, and a stored graphic draws
// the same words whatever language the interface shows later.

import type { GraphicParams } from "./graphic_params";

const HAN = /[\u3400-\u9fff]/;

const CHINESE = {
  creator: "创作者",
  postTags: "观点 · 讨论 · 分享",
  newsTag: "NEWS / 观察",
  total: "总量",
  productDemo: "产品展示",
  chooseImage: "选择项目图片",
  before: "之前",
  after: "之后",
};

const ENGLISH: typeof CHINESE = {
  creator: "Creator",
  postTags: "Ideas · Talk · Sharing",
  newsTag: "NEWS / INSIGHT",
  total: "Total",
  productDemo: "Product demo",
  chooseImage: "Choose a project image",
  before: "Before",
  after: "After",
};

export type DrawnWords = typeof CHINESE;

/** The drawing's own words for a graphic with these parameters. */
export function drawn_words(params: Pick<GraphicParams, "text" | "subtitle">): DrawnWords {
  return HAN.test(params.text) || HAN.test(params.subtitle) ? CHINESE : ENGLISH;
}
