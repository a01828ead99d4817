import { expect, test } from "vitest";

import type { Asset } from "../project/project_types";
import {
  asset_duration_label,
  asset_stock,
  asset_type_label,
  clamp_menu_position,
  format_megabytes,
  is_web_address,
  matching_assets,
} from "./asset_view";
import { translate_ui } from "../i18n/translate";

const base: Asset = { id: "a", kind: "video", name: "Talk.MP4", path: "/m/t.mp4", duration: 65.3 };

test.each([
  { bytes: 1_572_864, shown: "1.5 MB" },
  { bytes: 224, shown: "224 B" },
  { bytes: 4096, shown: "4.0 KB" },
  { bytes: 0, shown: "0 B" },
  { bytes: undefined, shown: "0 B" },
])("$bytes bytes show as $shown", ({ bytes, shown }) => {
  expect(format_megabytes(bytes)).toBe(shown);
});

test.each([
  { x: 1270, y: 790, expected: { x: 1080, y: 610 } },
  { x: 40, y: 50, expected: { x: 40, y: 50 } },
])("a menu opened at ($x, $y) of 1280×800 lies at $expected", ({ x, y, expected }) => {
  expect(clamp_menu_position(x, y, 1280, 800)).toEqual(expected);
});

test.each([
  { asset: { ...base, graphic: { duration: 3 } }, type: "MG 动画", duration: "00:03.0" },
  { asset: { ...base, graphic: {} }, type: "MG 动画", duration: "00:05.0" },
  {
    asset: { ...base, kind: "image" as const, template: {} },
    type: "文字画面",
    duration: "静态图片",
  },
  { asset: { ...base, kind: "image" as const }, type: "图片", duration: "静态图片" },
  { asset: base, type: "视频", duration: "01:05.3" },
  { asset: { ...base, kind: "audio" as const }, type: "音频", duration: "01:05.3" },
])("type $type, duration $duration", ({ asset, type, duration }) => {
  expect(asset_type_label(asset)).toBe(translate_ui(type));
  expect(asset_duration_label(asset)).toBe(
    duration.startsWith("0") ? duration : translate_ui(duration),
  );
});

test("stock source needs a provider; empty members count as absent", () => {
  expect(asset_stock({ ...base, source: { author: "A" } })).toBeUndefined();
  expect(asset_stock({ ...base, source: { provider: "Pexels", author: "" } })).toEqual({
    provider: "Pexels",
    attributionRequired: false,
  });
});

test.each([
  ["openverse", "Openverse"],
  ["pexels", "Pexels"],
  ["pixabay", "Pixabay"],
  ["unsplash", "Unsplash"],
  ["freesound", "Freesound"],
  ["Pexels", "Pexels"],
  ["constructor", "constructor"],
  ["another-library", "another-library"],
])("a stock source of %s is shown as %s", (provider, shown) => {
  expect(asset_stock({ ...base, source: { provider } })?.provider).toBe(shown);
});

test("the search ignores case", () => {
  expect(
    matching_assets([base, { ...base, id: "b", name: "other" }], "talk").map((a) => a.id),
  ).toEqual(["a"]);
});

test.each([
  { url: "https://stock.example/photo/1", opened: true },
  { url: "HTTP://stock.example", opened: true },
  { url: "file:///etc/passwd", opened: false },
  { url: "javascript:alert(1)", opened: false },
  { url: "vantory-media://asset/x", opened: false },
  { url: undefined, opened: false },
])("$url is opened: $opened", ({ url, opened }) => {
  expect(is_web_address(url)).toBe(opened);
});
