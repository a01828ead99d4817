// @vitest-environment jsdom
// The editor's commands as a host sees them: what each hands over with which reason, and what it
// refuses with a hint instead. Pointer gestures are covered in the browser, where layout exists.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { set_language } from "../i18n/language";
import { test_clip } from "../project/clip_fixture";
import { TimelineEditor, type TimelineEditorProps } from "./TimelineEditor";
import type { Asset, Timeline } from "../project/project_types";

const PROJECT = "0f6b1c9e-6a43-4c55-9a53-0d0d7b3f1a01";
const VIDEO: Asset = {
  id: "vid",
  kind: "video",
  name: "talk.mp4",
  path: "/m/talk.mp4",
  duration: 20,
};

const clip = (id: string, at: number, length: number, trackId = "v1") =>
  test_clip(id, at, length, { trackId });

function timeline(): Timeline {
  return {
    width: 1920,
    height: 1080,
    fps: 30,
    tracks: [
      { id: "v1", name: "V1", kind: "video", enabled: true, muted: false },
      { id: "v2", name: "V2", kind: "video", enabled: true, muted: false },
      { id: "a1", name: "A1", kind: "audio", enabled: true, muted: false },
    ],
    clips: [clip("c1", 0, 4), clip("c2", 4, 6), clip("c3", 0, 3, "v2")],
    captions: [
      { id: "s1", start: 1, end: 2, text: "你好" },
      { id: "s2", start: 5, end: 6, text: "世界" },
    ],
  };
}

type Host = TimelineEditorProps & { changes: [Timeline, string][] };

function host(overrides: Partial<TimelineEditorProps> = {}): Host {
  const changes: [Timeline, string][] = [];
  return {
    changes,
    projectId: PROJECT,
    revision: 3,
    timeline: timeline(),
    assets: [VIDEO],
    time: 0,
    busy: false,
    selected: "",
    selectedIds: [],
    showCaptions: true,
    canUndo: true,
    onSelect: vi.fn(),
    onToggleSelect: vi.fn(),
    onSelectMany: vi.fn(),
    onSeek: vi.fn(),
    onPlayAt: vi.fn(),
    onExportRange: vi.fn(),
    onChange: vi.fn(async (next: Timeline, reason: string) => {
      changes.push([next, reason]);
      return true;
    }),
    onUndo: vi.fn(),
    onDropAsset: vi.fn(),
    onTogglePlayback: vi.fn(),
    onToggleCaptions: vi.fn(),
    ...overrides,
  };
}

function show(props: Host) {
  return render(
    <div id="edit-workspace">
      <TimelineEditor {...props} />
    </div>,
  );
}

function press(key: string, init: KeyboardEventInit = {}) {
  const target = document.activeElement ?? document.body;
  fireEvent.keyDown(target, { key, ...init });
}

function focus_timeline() {
  act(() => screen.getByRole("region", { name: "时间轴" }).focus());
}

beforeEach(() => {
  localStorage.clear();
  set_language("zh");
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

test("deleting one selected caption and no clip hands over one item and keeps every clip", () => {
  const props = host();
  show(props);
  const caption = screen.getByTitle("你好");
  act(() => caption.focus());
  fireEvent.keyDown(caption, { key: "Enter" });
  expect(props.onSelectMany).toHaveBeenCalledWith([]);
  expect(props.onSeek).toHaveBeenCalledWith(1);
  press("Delete");
  expect(props.changes).toHaveLength(1);
  const [next, reason] = props.changes[0];
  expect(reason).toBe("删除 1 个素材");
  expect(next.clips).toEqual(timeline().clips);
  expect(next.captions?.map((c) => c.id)).toEqual(["s2"]);
});

test("deleting the selected clips ripples the gap away where nothing else plays", () => {
  const props = host({ selected: "c1", selectedIds: ["c1", "c3"] });
  show(props);
  focus_timeline();
  press("Backspace");
  const [next, reason] = props.changes[0];
  expect(reason).toBe("删除 2 个素材");
  expect(next.clips.find((c) => c.id === "c2")?.at).toBe(0);
});

test("deleting a clip beside one that plays on another track leaves the gap", () => {
  const props = host({ selected: "c1", selectedIds: ["c1"] });
  show(props);
  focus_timeline();
  press("Backspace");
  const [next] = props.changes[0];
  expect(next.clips.map((c) => [c.id, c.at])).toEqual([
    ["c2", 4],
    ["c3", 0],
  ]);
  expect(next.captions?.map((c) => c.start)).toEqual([1, 5]);
});

test("a split too close to the clip start shows the hint and changes nothing", () => {
  const props = host({ selected: "c2", time: 4.03 });
  show(props);
  expect(screen.getByRole("button", { name: "在播放头分割" })).toHaveProperty("disabled", true);
  focus_timeline();
  press("b", { ctrlKey: true });
  expect(props.changes).toEqual([]);
  expect(screen.getByRole("status").textContent).toBe("将播放头移到所选片段内再分割");
  act(() => vi.advanceTimersByTime(3500));
  expect(screen.queryByRole("status")).toBeNull();
});

test("a split inside the clip cuts it at the playhead", () => {
  const props = host({ selected: "c2", time: 6 });
  show(props);
  fireEvent.click(screen.getByRole("button", { name: "在播放头分割" }));
  const [next, reason] = props.changes[0];
  expect(reason).toBe("分割片段");
  const parts = next.clips.filter((c) => c.assetId === "vid" && c.trackId === "v1" && c.at >= 4);
  expect(parts.map((c) => [c.at, c.out - c.in])).toEqual([
    [4, 2],
    [6, 4],
  ]);
});

test("trimming to a playhead outside the clip is refused with its hint", () => {
  const props = host({ selected: "c1", time: 8 });
  show(props);
  focus_timeline();
  press("q");
  expect(props.changes).toEqual([]);
  expect(screen.getByRole("status").textContent).toBe("将播放头移到所选片段内再裁剪");
});

test("trim to playhead keeps the part after it", () => {
  const props = host({ selected: "c2", time: 5 });
  show(props);
  focus_timeline();
  press("q");
  const [next, reason] = props.changes[0];
  expect(reason).toBe("裁剪片段开头");
  expect(next.clips.find((c) => c.id === "c2")).toMatchObject({ at: 5, in: 1, out: 6 });
});

test("marks set a range that can be kept or exported", () => {
  const props = host({ time: 2 });
  const view = show(props);
  focus_timeline();
  press("i");
  view.rerender(
    <div id="edit-workspace">
      <TimelineEditor {...props} time={5} />
    </div>,
  );
  press("o");
  expect(screen.getByText(/入点/).textContent).toContain("00:02.0");
  fireEvent.click(screen.getByRole("button", { name: "导出选区" }));
  expect(props.onExportRange).toHaveBeenCalledWith({ in: 2, out: 5 });
  expect(props.changes).toEqual([]);
  fireEvent.click(screen.getByRole("button", { name: "保留选区" }));
  const [next, reason] = props.changes[0];
  expect(reason).toBe("保留入点至出点");
  expect(next.clips.map((c) => [c.id, c.at, c.in, c.out])).toEqual([
    ["c1", 0, 2, 4],
    ["c2", 2, 0, 1],
    ["c3", 0, 2, 3],
  ]);
  expect(props.onSeek).toHaveBeenLastCalledWith(0);
  expect(screen.queryByText(/入点/)).toBeNull();
});

test("keeping a range without clips shows the hint", () => {
  const gap: Timeline = { ...timeline(), clips: [clip("c1", 0, 4), clip("c2", 8, 2)] };
  const props = host({ timeline: gap, time: 4.5 });
  const view = show(props);
  focus_timeline();
  press("i");
  view.rerender(
    <div id="edit-workspace">
      <TimelineEditor {...props} time={7.5} />
    </div>,
  );
  press("o");
  fireEvent.click(screen.getByRole("button", { name: "保留选区" }));
  expect(props.changes).toEqual([]);
  expect(screen.getByRole("status").textContent).toBe("选区内没有可保留的片段");
});

test("renaming a track trims the name and cuts it to 80 characters", () => {
  const props = host();
  show(props);
  fireEvent.click(screen.getByText("V2"));
  const field = screen.getByRole("textbox", { name: "轨道名称" });
  fireEvent.change(field, { target: { value: `  ${"长".repeat(79)}  ` } });
  fireEvent.keyDown(field, { key: "Enter" });
  fireEvent.blur(field);
  const [next, reason] = props.changes[0];
  expect(reason).toBe("重命名轨道");
  expect(next.tracks.find((t) => t.id === "v2")?.name).toBe("长".repeat(79));
});

test("Escape in the name field keeps the old name", () => {
  const props = host();
  show(props);
  fireEvent.click(screen.getByText("V1"));
  const field = screen.getByRole("textbox", { name: "轨道名称" });
  fireEvent.change(field, { target: { value: "New" } });
  fireEvent.keyDown(field, { key: "Escape" });
  fireEvent.blur(field);
  expect(props.changes).toEqual([]);
  expect(screen.getByText("V1")).toBeTruthy();
});

test("deleting a track with clips asks first, an empty one goes at once", async () => {
  const with_empty: Timeline = {
    ...timeline(),
    tracks: [
      ...timeline().tracks,
      { id: "v3", name: "V3", kind: "video", enabled: true, muted: false },
    ],
  };
  const props = host({ timeline: with_empty });
  show(props);
  fireEvent.click(screen.getByRole("button", { name: "删除轨道 V3" }));
  expect(props.changes[0][1]).toBe("删除空轨道");
  fireEvent.click(screen.getByRole("button", { name: "删除轨道 V1" }));
  const dialog = screen.getByRole("alertdialog");
  expect(dialog.textContent).toContain("删除轨道「V1」");
  expect(dialog.textContent).toContain("将移除这条轨道上的 2 个片段。");
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "删除轨道及片段" }));
  });
  expect(props.changes[1][1]).toBe("删除轨道及片段");
  expect(props.changes[1][0].clips.map((c) => c.id)).toEqual(["c3"]);
  expect(screen.queryByRole("alertdialog")).toBeNull();
});

test("hiding and muting a track hand over the toggled flag", () => {
  const props = host();
  show(props);
  fireEvent.click(screen.getAllByRole("button", { name: "隐藏轨道" })[0]);
  fireEvent.click(screen.getAllByRole("button", { name: "静音轨道" })[2]);
  expect(props.changes.map(([, reason]) => reason)).toEqual(["切换轨道", "切换轨道声音"]);
  expect(props.changes[0][0].tracks.find((t) => t.id === "v2")?.enabled).toBe(false);
  expect(props.changes[1][0].tracks.find((t) => t.id === "a1")?.muted).toBe(true);
});

test("a change the core would refuse is not handed over and its message is the hint", () => {
  // A second enabled clip over c1 on its track breaks the overlap rule once split leaves it.
  const overlapping: Timeline = { ...timeline(), clips: [...timeline().clips, clip("c4", 1, 2)] };
  const props = host({ timeline: overlapping, selected: "c2", time: 6 });
  show(props);
  fireEvent.click(screen.getByRole("button", { name: "在播放头分割" }));
  expect(props.changes).toEqual([]);
  expect(screen.getByRole("status").textContent).not.toBe("");
});

test("busy refuses every command", () => {
  const props = host({ busy: true, selected: "c2", selectedIds: ["c2"], time: 6 });
  show(props);
  focus_timeline();
  for (const key of ["Delete", "q", "w"]) press(key);
  press("b", { ctrlKey: true });
  press("z", { ctrlKey: true });
  expect(props.changes).toEqual([]);
  expect(props.onUndo).not.toHaveBeenCalled();
});

test("zoom limits disable their buttons, and the zoom is remembered", () => {
  const empty: Timeline = { ...timeline(), clips: [], captions: [] };
  localStorage.setItem("vantory.timelineZoom", "2400");
  const view = show(host({ timeline: empty }));
  expect(screen.getByRole("button", { name: "放大时间轴" })).toHaveProperty("disabled", true);
  expect(screen.getByRole("slider", { name: "时间轴缩放" }).getAttribute("aria-valuetext")).toBe(
    "每帧 80 像素",
  );
  fireEvent.click(screen.getByRole("button", { name: "缩小时间轴" }));
  expect(localStorage.getItem("vantory.timelineZoom")).toBe("1600");
  view.unmount();
  localStorage.setItem("vantory.timelineZoom", "0.1");
  show(host({ timeline: empty }));
  expect(screen.getByRole("button", { name: "缩小时间轴" })).toHaveProperty("disabled", true);
});

test("opening a project with content fits the whole timeline", () => {
  localStorage.setItem("vantory.timelineZoom", "2400");
  show(host());
  // Before layout the viewport counts as 800 px: (800 - 88 - 32) / 10 s.
  expect(screen.getByRole("slider", { name: "时间轴缩放" }).getAttribute("aria-valuetext")).toBe(
    "每秒 68 像素",
  );
});

test("opening a project draws each block once, already at the fitted zoom", () => {
  localStorage.setItem("vantory.timelineZoom", "2400");
  const observer = new MutationObserver(() => {});
  observer.observe(document.body, { subtree: true, childList: true, attributes: true });
  show(host());
  const blocks = "[data-clip-id], [data-caption-id]";
  // A block changed or taken away again was drawn for nothing before the view was fitted.
  const redrawn = observer.takeRecords().filter((record) => {
    const target = record.target instanceof Element ? record.target : record.target.parentElement;
    const removed = [...record.removedNodes].some(
      (node) => node instanceof Element && node.matches(blocks),
    );
    return removed || Boolean(target?.closest(blocks));
  });
  observer.disconnect();
  expect(redrawn).toEqual([]);
  expect(document.querySelectorAll(blocks)).toHaveLength(5);
});

test("an empty timeline shows the drop hint and keeps the zoom at open", () => {
  const empty: Timeline = { ...timeline(), clips: [], captions: [] };
  show(host({ timeline: empty }));
  expect(screen.getByText("拖入素材，或点击素材上的「＋」添加")).toBeTruthy();
  expect(screen.getByRole("slider", { name: "时间轴缩放" }).getAttribute("aria-valuetext")).toBe(
    "每秒 12 像素",
  );
});

test("the shortcuts dialog lists the keys and stops the shortcuts while open", () => {
  const props = host({ selected: "c1", selectedIds: ["c1"] });
  show(props);
  fireEvent.click(screen.getByRole("button", { name: "快捷键说明" }));
  const dialog = screen.getByRole("dialog", { name: "剪辑快捷键" });
  const rows = Array.from(dialog.querySelectorAll("tr")).map((row) =>
    Array.from(row.children).map((cell) => cell.textContent),
  );
  expect(rows).toHaveLength(19);
  expect(rows[0]).toEqual(["播放 / 暂停", "Space"]);
  expect(rows[10]).toEqual(["撤销剪辑", "⌘ / Ctrl + Z"]);
  fireEvent.keyDown(document.body, { key: "Delete" });
  expect(props.changes).toEqual([]);
});

test("a waveform that fails is drawn once more after one new drawing, and never asked for again", async () => {
  const song: Asset = {
    id: "aud",
    kind: "audio",
    name: "song.mp3",
    path: "/m/song.mp3",
    duration: 9,
  };
  const prepare = vi.fn(async () => null);
  (window as unknown as { pelmora: unknown }).pelmora = { prepareWaveform: prepare };
  const with_audio: Timeline = {
    ...timeline(),
    clips: [...timeline().clips, { ...clip("c9", 0, 9, "a1"), assetId: "aud" }],
  };
  const view = show(host({ timeline: with_audio, assets: [VIDEO, song] }));
  const picture = () => view.container.querySelector<HTMLImageElement>(".clip-waveform");
  expect(picture()?.getAttribute("src")).toMatch(/\/waveform\/aud$/);
  await act(async () => {
    fireEvent.error(picture()!);
  });
  expect(prepare).toHaveBeenCalledWith(PROJECT, "aud");
  expect(picture()?.getAttribute("src")).toMatch(/\/waveform\/aud\?t=\d+$/);
  await act(async () => {
    fireEvent.error(picture()!);
  });
  expect(picture()).toBeNull();
  expect(prepare).toHaveBeenCalledTimes(1);
  delete (window as unknown as { pelmora?: unknown }).pelmora;
});
