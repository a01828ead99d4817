// The timeline's editing commands, one record each: its name (the keyboard table's action), the
// keys shown for it, when its toolbar button is enabled, and `perform`, which gives what the
// command does to the state (the next timeline and its reason, or a hint) without doing it. The
// keyboard and the toolbar run the same records, so a key and its button never disagree.

import type { KeyAction } from "./timeline_keys";
import {
  clip_end,
  keep_marked_range,
  playable_duration,
  ripple_delete_clips,
  split_clip_at_playhead,
  trim_clip_edge,
  type Asset,
  type Timeline,
} from "./timeline_model";
import {
  can_split_at,
  effective_range,
  range_is_valid,
  set_mark,
  type Marks,
} from "./timeline_view";

/** What the commands read. */
export type ActionState = {
  projectId?: string;
  timeline: Timeline;
  assets: readonly Asset[];
  /** The playhead. */
  time: number;
  busy: boolean;
  canUndo: boolean;
  /** The primary selected clip and the whole clip selection. */
  selected: string;
  selectedIds: readonly string[];
  captionSelection: readonly string[];
  marks: Marks;
};

/** What a command asks the editor to do. Texts are the untranslated originals. */
export type ActionOutcome =
  /** Nothing (refused while busy, or nothing to act on). */
  | { kind: "none" }
  | { kind: "hint"; text: string }
  /** Save `timeline` under `reason`; `after` are the view's follow-ups once it is handed over. */
  | {
      kind: "edit";
      timeline: Timeline;
      reason: string;
      reasonArgs?: (string | number)[];
      after?: { clearCaptionSelection?: true; clearMarks?: true; seek?: number };
    }
  | { kind: "marks"; marks: Marks; clearHint?: true }
  | { kind: "export-range"; range: { in: number; out: number } }
  | { kind: "undo" };

export type TimelineAction = {
  name: KeyAction | "keep-range" | "export-range";
  /** The keys of the shortcuts dialog, when the command has any. */
  shortcut?: string;
  /** Whether its toolbar button can be pressed. */
  enabled(state: ActionState): boolean;
  perform(state: ActionState): ActionOutcome;
};

const NONE: ActionOutcome = { kind: "none" };

function fps_of(state: ActionState): number {
  return state.timeline.fps > 0 ? state.timeline.fps : 30;
}

function primary_clip(state: ActionState) {
  return state.timeline.clips.find((clip) => clip.id === state.selected);
}

function selected_clip_ids(state: ActionState): readonly string[] {
  return state.selectedIds.length > 0 ? state.selectedIds : state.selected ? [state.selected] : [];
}

function range_ok(state: ActionState): boolean {
  return (
    Boolean(state.projectId) &&
    range_is_valid(state.marks, playable_duration(state.timeline), fps_of(state))
  );
}

function trim_to_playhead(edge: "in" | "out"): TimelineAction["perform"] {
  return (state) => {
    const clip = primary_clip(state);
    if (state.busy || !clip) return NONE;
    if (state.time < clip.at || state.time > clip_end(clip))
      return { kind: "hint", text: "将播放头移到所选片段内再裁剪" };
    const asset = state.assets.find((candidate) => candidate.id === clip.assetId);
    const trimmed = trim_clip_edge(state.timeline, clip, asset, edge, state.time);
    return {
      kind: "edit",
      timeline: {
        ...state.timeline,
        clips: state.timeline.clips.map((other) => (other.id === trimmed.id ? trimmed : other)),
      },
      reason: edge === "in" ? "裁剪片段开头" : "裁剪片段结尾",
    };
  };
}

function mark(which: "in" | "out"): TimelineAction["perform"] {
  return (state) => {
    if (!state.projectId) return NONE;
    const duration = playable_duration(state.timeline);
    return {
      kind: "marks",
      marks: set_mark(state.marks, which, state.time, fps_of(state), duration),
    };
  };
}

const ACTIONS: readonly TimelineAction[] = [
  {
    name: "undo",
    shortcut: "⌘ / Ctrl + Z",
    enabled: (state) => state.canUndo && !state.busy,
    perform: () => ({ kind: "undo" }),
  },
  {
    name: "split",
    shortcut: "⌘ / Ctrl + B",
    enabled: (state) => !state.busy && can_split_at(primary_clip(state), state.time),
    perform(state) {
      const clip = primary_clip(state);
      if (state.busy || !clip) return NONE;
      const next = split_clip_at_playhead(state.timeline, clip, state.time);
      if (!next) return { kind: "hint", text: "将播放头移到所选片段内再分割" };
      return { kind: "edit", timeline: next, reason: "分割片段" };
    },
  },
  {
    name: "delete",
    shortcut: "Delete / Backspace",
    enabled: (state) =>
      !state.busy && (selected_clip_ids(state).length > 0 || state.captionSelection.length > 0),
    perform(state) {
      const clip_ids = selected_clip_ids(state);
      if (state.busy || (clip_ids.length === 0 && state.captionSelection.length === 0)) return NONE;
      const removed = new Set(state.captionSelection);
      const rippled = ripple_delete_clips(state.timeline, [...clip_ids], state.assets);
      const next: Timeline = {
        ...rippled,
        captions: rippled.captions?.filter((caption) => !removed.has(caption.id)),
      };
      if (!state.timeline.captions) delete next.captions;
      return {
        kind: "edit",
        timeline: next,
        reason: "删除 {0} 个素材",
        reasonArgs: [clip_ids.length + removed.size],
        after: { clearCaptionSelection: true },
      };
    },
  },
  {
    name: "trim-start",
    shortcut: "Q",
    enabled: (state) => !state.busy && primary_clip(state) !== undefined,
    perform: trim_to_playhead("in"),
  },
  {
    name: "trim-end",
    shortcut: "W",
    enabled: (state) => !state.busy && primary_clip(state) !== undefined,
    perform: trim_to_playhead("out"),
  },
  {
    name: "mark-in",
    shortcut: "I",
    enabled: (state) => Boolean(state.projectId),
    perform: mark("in"),
  },
  {
    name: "mark-out",
    shortcut: "O",
    enabled: (state) => Boolean(state.projectId),
    perform: mark("out"),
  },
  {
    name: "clear-marks",
    shortcut: "Esc",
    enabled: () => true,
    perform: () => ({ kind: "marks", marks: {}, clearHint: true }),
  },
  {
    name: "keep-range",
    enabled: (state) => !state.busy && range_ok(state),
    perform(state) {
      if (state.busy || !range_ok(state)) return NONE;
      const range = effective_range(state.marks, playable_duration(state.timeline));
      const next = keep_marked_range(state.timeline, range.in, range.out);
      if (next.clips.length === 0) return { kind: "hint", text: "选区内没有可保留的片段" };
      return {
        kind: "edit",
        timeline: next,
        reason: "保留入点至出点",
        after: { clearMarks: true, seek: 0 },
      };
    },
  },
  {
    name: "export-range",
    enabled: (state) => !state.busy && range_ok(state),
    perform(state) {
      if (state.busy || !range_ok(state)) return NONE;
      return {
        kind: "export-range",
        range: effective_range(state.marks, playable_duration(state.timeline)),
      };
    },
  },
];

export type TimelineActionName = TimelineAction["name"];

/** The record of a command. */
export function timeline_action(name: TimelineActionName): TimelineAction {
  const found = ACTIONS.find((action) => action.name === name);
  if (!found) throw new Error(`unknown timeline action ${name}`);
  return found;
}

/** Whether `name` is one of the editing commands (a key action may also be a view action). */
export function is_timeline_action(name: string): name is TimelineActionName {
  return ACTIONS.some((action) => action.name === name);
}

export const TIMELINE_ACTIONS = ACTIONS;
