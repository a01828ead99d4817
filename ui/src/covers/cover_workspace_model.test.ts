import { describe, expect, test } from "vitest";

import type { Project } from "../project/project_types";
import { default_cover, group_compare_key, rescale_cover } from "./cover_sizes";
import type { Cover, CoverGroup } from "./cover_types";
import {
  batch_toggled,
  can_undo_removal,
  cover_status,
  cover_workspace_reducer,
  initial_cover_workspace,
  is_dirty,
  nearest_preset_key,
  type CoverTemplate,
  type CoverWorkspaceAction,
  type CoverWorkspaceState,
} from "./cover_workspace_model";

const base = default_cover({ name: "周末计划" });
const tall = base; // 1080 × 1440
const wide = rescale_cover(base, 1920, 1080);
const square = rescale_cover(base, 1080, 1080);

function group_of(...covers: Cover[]): CoverGroup {
  return {
    activeSize: `${covers[0].width}:${covers[0].height}`,
    variants: Object.fromEntries(covers.map((cover) => [`${cover.width}:${cover.height}`, cover])),
  };
}

function project_of(fields: Record<string, unknown> = {}): Project {
  return {
    id: "p1",
    name: "周末计划",
    revision: 3,
    assets: [],
    timeline: { width: 1920, height: 1080, fps: 30, tracks: [], clips: [] },
    ...fields,
  } as unknown as Project;
}

/** A workspace on a project whose cover group is `group`, with `fields` changed. */
function state_of(
  group: CoverGroup = group_of(tall, wide),
  fields: Partial<CoverWorkspaceState> = {},
): CoverWorkspaceState {
  return { ...initial_cover_workspace(project_of({ coverGroup: group }), 2), ...fields };
}

const template: CoverTemplate = {
  id: "bold-1",
  name: "醒目",
  kind: "builtin",
  category: "生活",
  cover: { ...rescale_cover(base, 1080, 1080), title: "模板标题", template: "bold", zoom: 2 },
};

const ACTIVE = (state: CoverWorkspaceState) => state.group.variants[state.group.activeSize];

describe("initial state", () => {
  test.each([
    ["no cover", {}, "setup", false, false],
    ["one cover", { cover: tall }, "edit", true, true],
    ["a group", { coverGroup: group_of(wide) }, "edit", true, false],
  ])("%s", (_name, fields, mode, started, keep) => {
    const state = initial_cover_workspace(project_of(fields), 4);
    expect(state.mode).toBe(mode);
    expect(state.started).toBe(started);
    expect(state.keepContent).toBe(keep);
    expect(state.frameTime).toBe(4);
    expect(state.seenKey).toBe(state.loadedKey);
  });

  test.each([
    [1920, 1080, "1920:1080"],
    [1080, 1920, "1080:1920"],
    [1000, 1000, "1080:1080"],
    [0, 0, "1920:1080"],
  ])("the nearest preset of %i × %i is %s", (width, height, key) => {
    expect(nearest_preset_key(project_of({ timeline: { width, height } }))).toBe(key);
  });
});

type Row = [
  string,
  CoverWorkspaceState,
  CoverWorkspaceAction,
  (next: CoverWorkspaceState, before: CoverWorkspaceState) => void,
];

const editing = state_of(group_of(tall, wide), {
  templateFlow: true,
  keepContent: false,
  exported: { path: "/x.png", count: 1 },
  templateNotice: "saved",
  canvasError: "broken",
});

const transitions: Row[] = [
  [
    "a patch edits the active size and clears the notices",
    editing,
    { type: "cover_patched", patch: { title: "新标题" } },
    (next, before) => {
      expect(ACTIVE(next).title).toBe("新标题");
      expect(next.group.variants["1920:1080"]).toBe(before.group.variants["1920:1080"]);
      expect(next).toMatchObject({
        templateFlow: false,
        keepContent: true,
        exported: null,
        templateNotice: "",
        canvasError: "",
      });
    },
  ],
  [
    "a background resets the framing of the active size",
    state_of(group_of({ ...tall, zoom: 2, offsetX: 0.5 }, wide)),
    { type: "background_replaced", background: { kind: "asset", assetId: "a1" } },
    (next) =>
      expect(ACTIVE(next)).toMatchObject({
        background: { kind: "asset", assetId: "a1" },
        zoom: 1,
        offsetX: 0,
        offsetY: 0,
      }),
  ],
  [
    "a start's background goes to every size and is no edit",
    editing,
    { type: "every_background_replaced", background: { kind: "frame", seconds: 1 } },
    (next) => {
      for (const cover of Object.values(next.group.variants))
        expect(cover.background).toEqual({ kind: "frame", seconds: 1 });
      expect(next.exported).not.toBeNull();
    },
  ],
  [
    "choosing a size resets the layer, the request and the layout name",
    state_of(group_of(tall, wide), {
      layer: "subtitle",
      textRequest: { layer: "title", nonce: 1 },
      templateLabel: "醒目",
    }),
    { type: "size_chosen", key: "1920:1080" },
    (next) =>
      expect(next).toMatchObject({
        group: { activeSize: "1920:1080" },
        layer: "title",
        textRequest: undefined,
        templateLabel: "自定义封面",
      }),
  ],
  [
    "added sizes copy the active size; the first new one becomes active",
    state_of(group_of(tall), { adding: true }),
    { type: "sizes_added", keys: ["1080:1080", "1080:1440", "bad"] },
    (next) => {
      expect(Object.keys(next.group.variants)).toEqual(["1080:1440", "1080:1080"]);
      expect(next.group.activeSize).toBe("1080:1080");
      expect(ACTIVE(next).title).toBe(tall.title);
      expect(next.adding).toBe(false);
    },
  ],
  [
    "a size already there does not become active",
    state_of(group_of(tall, wide)),
    { type: "sizes_added", keys: ["1920:1080", "1080:1080"] },
    (next) => {
      expect(next.group.activeSize).toBe("1080:1440");
      expect(Object.keys(next.group.variants)).toHaveLength(3);
    },
  ],
  [
    "removing the active size activates its neighbour and keeps it for undo",
    state_of({ ...group_of(tall, wide, square), activeSize: "1080:1080" }),
    { type: "size_removed", key: "1080:1080" },
    (next) => {
      expect(Object.keys(next.group.variants)).toEqual(["1080:1440", "1920:1080"]);
      expect(next.group.activeSize).toBe("1920:1080");
      expect(next.removed).toMatchObject({ key: "1080:1080", index: 2, active: true });
    },
  ],
  [
    "the last size is not removed",
    state_of(group_of(tall)),
    { type: "size_removed", key: "1080:1440" },
    (next, before) => expect(next).toBe(before),
  ],
  [
    "undo puts the size back in its place",
    state_of(group_of(tall, square), {
      removed: { key: "1920:1080", cover: wide, index: 1, active: true },
    }),
    { type: "removal_undone" },
    (next) => {
      expect(Object.keys(next.group.variants)).toEqual(["1080:1440", "1920:1080", "1080:1080"]);
      expect(next.group.activeSize).toBe("1920:1080");
      expect(next.removed).toBeNull();
    },
  ],
  [
    "undo of a size that is back again changes nothing",
    state_of(group_of(tall, wide), {
      removed: { key: "1920:1080", cover: wide, index: 1, active: false },
    }),
    { type: "removal_undone" },
    (next, before) => expect(next).toBe(before),
  ],
  [
    "a template in the template flow becomes every size",
    state_of(group_of(tall, wide), { templateFlow: true, mode: "library", started: true }),
    { type: "template_applied", template },
    (next) => {
      expect(next.group.variants["1920:1080"]).toMatchObject({
        title: "模板标题",
        width: 1920,
        height: 1080,
      });
      expect(next.group.variants["1080:1440"].title).toBe("模板标题");
      expect(next).toMatchObject({
        mode: "edit",
        templateFlow: false,
        templateLabel: "醒目",
        inspector: "text",
      });
    },
  ],
  [
    "a template on one size keeps its picture and texts when asked",
    state_of(
      group_of({ ...tall, title: "我的", background: { kind: "asset", assetId: "a" } }, wide),
      { keepContent: true },
    ),
    { type: "template_applied", template },
    (next, before) => {
      expect(ACTIVE(next)).toMatchObject({
        title: "我的",
        template: "bold",
        background: { kind: "asset", assetId: "a" },
        zoom: 1,
        width: 1080,
        height: 1440,
      });
      expect(next.group.variants["1920:1080"]).toBe(before.group.variants["1920:1080"]);
    },
  ],
  [
    "a template on one size without keeping takes the template's texts",
    state_of(group_of({ ...tall, title: "我的" }), { keepContent: false }),
    { type: "template_applied", template },
    (next) => expect(ACTIVE(next)).toMatchObject({ title: "模板标题", zoom: 2 }),
  ],
  [
    "a style scales the preset to the size's width",
    state_of(group_of(wide), { layer: "subtitle" }),
    { type: "style_applied", key: "bold" },
    (next) => {
      expect(ACTIVE(next).template).toBe("bold");
      expect(ACTIVE(next).textX).toBe(0);
      expect(next.layer).toBe("title");
    },
  ],
  [
    "an unknown style changes nothing",
    state_of(),
    { type: "style_applied", key: "nope" },
    (next, before) => expect(next).toBe(before),
  ],
  [
    "resetting the title drops its frame and offsets",
    state_of(
      group_of({ ...tall, textX: 5, textY: 6, textFrame: { x: 1, y: 2, width: 3, align: "left" } }),
    ),
    { type: "layer_reset" },
    (next) => {
      expect(ACTIVE(next)).toMatchObject({ textX: 0, textY: 0 });
      expect(ACTIVE(next).textFrame).toBeUndefined();
    },
  ],
  [
    "resetting the background resets the framing",
    state_of(group_of({ ...tall, zoom: 2, offsetY: 0.3 }), { layer: "background" }),
    { type: "layer_reset" },
    (next) => expect(ACTIVE(next)).toMatchObject({ zoom: 1, offsetX: 0, offsetY: 0 }),
  ],
  [
    "resetting a decoration puts it back at its place",
    state_of(
      group_of({
        ...tall,
        decorations: [{ id: "d1", kind: "sun", x: 0.1, y: 0.9 } as never],
      }),
      { layer: "decoration:d1" },
    ),
    { type: "layer_reset" },
    (next) => expect(ACTIVE(next).decorations?.[0]).toMatchObject({ x: 0.75, y: 0.3 }),
  ],
  [
    "leaving the library in the template flow goes back to the setup",
    state_of(group_of(tall), { templateFlow: true, mode: "library", started: true }),
    { type: "library_left" },
    (next) => expect(next).toMatchObject({ mode: "setup", started: false }),
  ],
  [
    "leaving the library otherwise goes back to editing",
    state_of(group_of(tall), { mode: "library" }),
    { type: "library_left" },
    (next) => expect(next).toMatchObject({ mode: "edit", started: true }),
  ],
  [
    "activation edits a started cover and reads the templates",
    state_of(group_of(tall), { mode: "library", templateFlow: true, templatesError: "x" }),
    { type: "activated" },
    (next) =>
      expect(next).toMatchObject({
        mode: "edit",
        templateFlow: false,
        templatesLoading: true,
        templatesError: "",
      }),
  ],
  [
    "activation leaves a setup that has not started",
    initial_cover_workspace(project_of(), 0),
    { type: "activated" },
    (next) => expect(next).toMatchObject({ mode: "setup", templatesLoading: true }),
  ],
  [
    "a shorter timeline pulls the frame time in",
    state_of(group_of(tall), { frameTime: 9 }),
    { type: "last_frame_changed", lastFrame: 3 },
    (next) => expect(next.frameTime).toBe(3),
  ],
  [
    "a batch export closes the dialog even when cancelled",
    state_of(group_of(tall), { batch: ["1080:1440"], exported: { path: "/a", count: 1 } }),
    { type: "batch_exported", reply: null },
    (next) => expect(next).toMatchObject({ batch: null, exported: { path: "/a", count: 1 } }),
  ],
  [
    "a saved template joins the list and tells so",
    state_of(group_of(tall), { templateForm: "名字" }),
    { type: "template_saved", template: { ...template, id: "m1", kind: "mine" } },
    (next) => {
      expect(next.templates.map((item) => item.id)).toEqual(["m1"]);
      expect(next.templateForm).toBeNull();
      expect(next.templateNotice).not.toBe("");
    },
  ],
];

test.each(transitions)("%s", (_name, before, action, check) => {
  const frozen = structuredClone(before);
  check(cover_workspace_reducer(before, action), before);
  expect(before).toEqual(frozen);
});

describe("starting", () => {
  test.each([
    ["template", "library", "text", true, false],
    ["frame", "edit", "image", false, true],
    ["picture", "edit", "image", false, true],
    ["blank", "edit", "text", false, true],
  ] as const)("from %s", (kind, mode, inspector, flow, keep) => {
    const setup = {
      ...initial_cover_workspace(project_of(), 0),
      setupSizes: ["1920:1080", "1080:1080"],
    };
    const next = cover_workspace_reducer(setup, { type: "started", kind, base });
    expect(next).toMatchObject({ mode, inspector, templateFlow: flow, keepContent: keep });
    expect(next.started).toBe(true);
    expect(next.group.activeSize).toBe("1920:1080");
    expect(next.group.variants["1080:1080"]).toMatchObject({ width: 1080, height: 1080 });
  });

  test("without a size nothing starts", () => {
    const setup = { ...initial_cover_workspace(project_of(), 0), setupSizes: [] };
    expect(cover_workspace_reducer(setup, { type: "started", kind: "blank", base })).toBe(setup);
  });
});

describe("a change of the project's cover from outside", () => {
  const original = group_of(tall, wide);
  const outside = group_of({ ...tall, title: "代理改的" }, wide);

  test("replaces a copy without edits, keeping the active size", () => {
    const state = { ...state_of(original), group: { ...original, activeSize: "1920:1080" } };
    const next = cover_workspace_reducer(state, {
      type: "project_changed",
      project: { name: "p", coverGroup: outside },
    });
    expect(next.group.activeSize).toBe("1920:1080");
    expect(next.group.variants["1080:1440"].title).toBe("代理改的");
    expect(next.loadedKey).toBe(group_compare_key(outside));
    expect(next.changedElsewhere).toBe(false);
  });

  test("leaves a copy with edits and says the project's cover changed", () => {
    const edited = cover_workspace_reducer(state_of(original), {
      type: "cover_patched",
      patch: { subtitle: "我的编辑" },
    });
    const next = cover_workspace_reducer(edited, {
      type: "project_changed",
      project: { name: "p", coverGroup: outside },
    });
    expect(ACTIVE(next).subtitle).toBe("我的编辑");
    expect(next.changedElsewhere).toBe(true);
    expect(cover_status(next, true)).toBe("封面已更新");
    const loaded = cover_workspace_reducer(next, {
      type: "project_cover_loaded",
      project: { name: "p", coverGroup: outside },
    });
    expect(ACTIVE(loaded).title).toBe("代理改的");
    expect(loaded.changedElsewhere).toBe(false);
  });

  test("a group the workspace saved itself is no outside change", () => {
    const edited = cover_workspace_reducer(state_of(original), {
      type: "cover_patched",
      patch: { subtitle: "保存的" },
    });
    const project = { name: "p", coverGroup: edited.group };
    const saved = cover_workspace_reducer(edited, { type: "saved", project });
    expect(cover_workspace_reducer(saved, { type: "project_changed", project })).toBe(saved);
    expect(is_dirty(saved, project)).toBe(false);
    expect(cover_status(saved, false)).toBe("已保存");
  });

  test("a cover made elsewhere opens a setup in the editor", () => {
    const setup = initial_cover_workspace(project_of(), 0);
    const next = cover_workspace_reducer(setup, {
      type: "project_changed",
      project: { name: "周末计划", coverGroup: outside },
    });
    expect(next).toMatchObject({ mode: "edit", started: true });
  });
});

test.each([
  [["a", "b", "c"], ["c"], "a", true, ["a", "c"]],
  [["a", "b", "c"], ["a", "c"], "a", false, ["c"]],
  [["a", "b"], [], "b", true, ["b"]],
])("batch %j ticked %j, %s → %s", (keys, checked, key, on, expected) => {
  expect(batch_toggled(keys, checked, key, on)).toEqual(expected);
});

test("undo is offered only while the size is gone and there is room", () => {
  const removed = { key: "1920:1080", cover: wide, index: 1, active: false };
  expect(can_undo_removal(state_of(group_of(tall), { removed }))).toBe(true);
  expect(can_undo_removal(state_of(group_of(tall, wide), { removed }))).toBe(false);
  expect(can_undo_removal(state_of(group_of(tall), { removed: null }))).toBe(false);
});
