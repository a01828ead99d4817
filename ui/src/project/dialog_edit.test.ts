import { describe, expect, test, vi } from "vitest";

import {
  ChangedElsewhere,
  dialog_edit_unchanged,
  is_stale_revision,
  save_onto_newest,
  type DialogEdit,
} from "./dialog_edit";
import type { Asset, Project } from "./project_types";

const title: Asset = {
  id: "mg",
  kind: "image",
  name: "开场标题",
  path: "/p/mg.png",
  duration: 0,
  graphic: { templateId: "lower-third", params: { text: "开场标题" }, duration: 4 },
};
const talk: Asset = {
  id: "vid",
  kind: "video",
  name: "talk.mp4",
  path: "/m/talk.mp4",
  duration: 20,
};

function project(revision: number, patch: Partial<Project> = {}): Project {
  return {
    id: "p1",
    name: "访谈",
    revision,
    updatedAt: "",
    assets: [title, talk],
    timeline: {
      width: 1920,
      height: 1080,
      fps: 30,
      tracks: [],
      clips: [],
      captions: [{ id: "c1", start: 0, end: 1, text: "你好" }],
    },
    ...patch,
  };
}

const opened = project(3);
const graphic: DialogEdit = { kind: "graphic", assetId: "mg" };
const talk_name: DialogEdit = { kind: "asset name", assetId: "vid" };
const project_name: DialogEdit = { kind: "project name" };
/** Revision 4 with one asset changed. */
const with_asset = (asset: Asset) =>
  project(4, { assets: [title, talk].map((entry) => (entry.id === asset.id ? asset : entry)) });

describe("dialog_edit_unchanged", () => {
  test.each([
    [
      "a caption deleted elsewhere, the animation",
      graphic,
      project(4, { timeline: { ...opened.timeline!, captions: [] } }),
      true,
    ],
    [
      "another asset renamed, the animation",
      graphic,
      with_asset({ ...talk, name: "新名字" }),
      true,
    ],
    [
      "the animation's text changed elsewhere",
      graphic,
      with_asset({ ...title, graphic: { ...title.graphic, params: { text: "别的标题" } } }),
      false,
    ],
    [
      "the animation's length changed elsewhere",
      graphic,
      with_asset({ ...title, graphic: { ...title.graphic, duration: 6 } }),
      false,
    ],
    ["the animation renamed elsewhere", graphic, with_asset({ ...title, name: "标题" }), false],
    ["the animation removed elsewhere", graphic, project(4, { assets: [talk] }), false],
    [
      "a new animation, whatever changed",
      { kind: "graphic" } as DialogEdit,
      project(4, { assets: [] }),
      true,
    ],
    [
      "the asset's name, with only its duration changed",
      talk_name,
      with_asset({ ...talk, duration: 21 }),
      true,
    ],
    [
      "the asset's name changed elsewhere",
      talk_name,
      with_asset({ ...talk, name: "新名字" }),
      false,
    ],
    ["the asset's name, the asset removed", talk_name, project(4, { assets: [title] }), false],
    [
      "the project's name, with its timeline changed",
      project_name,
      project(4, { timeline: undefined }),
      true,
    ],
    [
      "the project's name changed elsewhere",
      project_name,
      project(4, { name: "访谈 终版" }),
      false,
    ],
    ["another project", project_name, project(4, { id: "p2" }), false],
  ])("%s: unchanged %s", (_, edit, current, unchanged) => {
    expect(dialog_edit_unchanged(opened, current, edit)).toBe(unchanged);
  });
});

test.each([
  ["项目已被其他操作更新，请刷新后重试", true],
  ["项目已被其他操作更新，请刷新后重试（当前版本为 9）", true],
  [
    "Error invoking remote method 'native_call': Error: 项目已被其他操作更新，请刷新后重试（当前版本为 9）",
    true,
  ],
  ["项目已删除", false],
])("is_stale_revision(%s) is %s", (message, stale) => {
  expect(is_stale_revision(new Error(message))).toBe(stale);
});

describe("save_onto_newest", () => {
  const stale = (current: number) =>
    new Error(`项目已被其他操作更新，请刷新后重试（当前版本为 ${current}）`);

  test("a stale save is read again and saved onto the newer revision", async () => {
    const save = vi.fn(async (revision: number) => {
      if (revision === 3) throw stale(4);
      return `saved at ${revision}`;
    });
    const current = project(4, { timeline: { ...opened.timeline!, captions: [] } });
    expect(await save_onto_newest(opened, graphic, save, async () => current)).toBe("saved at 4");
    expect(save.mock.calls.map(([revision]) => revision)).toEqual([3, 4]);
  });

  test("an edit changed elsewhere is refused with the newer project and not saved again", async () => {
    const save = vi.fn(async () => {
      throw stale(4);
    });
    const current = with_asset({ ...title, name: "标题" });
    const refusal = await save_onto_newest(opened, graphic, save, async () => current).catch(
      (failure: unknown) => failure,
    );
    expect(refusal).toBeInstanceOf(ChangedElsewhere);
    expect((refusal as ChangedElsewhere).current).toBe(current);
    expect(save).toHaveBeenCalledTimes(1);
  });

  test.each([
    ["another failure", new Error("素材不存在"), async () => project(4), 1],
    ["a project that can no longer be read", stale(4), async () => undefined, 1],
    ["a project that keeps changing", stale(5), async () => project(5), 3],
  ])("%s is passed on as it is", async (_, failure, read, attempts) => {
    const save = vi.fn(async () => {
      throw failure;
    });
    await expect(save_onto_newest(opened, graphic, save, read)).rejects.toBe(failure);
    expect(save).toHaveBeenCalledTimes(attempts);
  });
});
