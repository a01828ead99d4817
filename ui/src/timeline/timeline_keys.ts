// The timeline's keyboard table: which editing action a key press asks for, given where the focus
// is and what the editor is doing. The editor's window handler filters out presses that belong to
// text fields, dialogs and other panels before asking.

export type KeyPress = {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
};

export type KeyContext = {
  /** The focus is inside the timeline. */
  inTimeline: boolean;
  busy: boolean;
  dragging: boolean;
  canUndo: boolean;
  /** The press is aimed at a button, which Space activates by itself. */
  targetIsButton: boolean;
};

export type KeyAction =
  | "hold-pan"
  | "cancel-drag"
  | "toggle-playback"
  | "zoom-in"
  | "zoom-out"
  | "fit"
  | "step-back"
  | "step-forward"
  | "jump-back"
  | "jump-forward"
  | "go-start"
  | "go-end"
  | "undo"
  | "split"
  | "mark-in"
  | "mark-out"
  | "trim-start"
  | "trim-end"
  | "delete"
  | "clear-marks";

export function timeline_key_action(press: KeyPress, context: KeyContext): KeyAction | null {
  const mod = Boolean(press.ctrlKey || press.metaKey);
  const shift = Boolean(press.shiftKey);
  const key = press.key.length === 1 ? press.key.toLowerCase() : press.key;

  if (key === "h" && !mod) return "hold-pan";
  if (press.altKey) return null;
  if (context.dragging) return key === "Escape" ? "cancel-drag" : null;
  if (key === " " && !mod) return context.targetIsButton ? null : "toggle-playback";
  if (!context.inTimeline) return null;

  switch (key) {
    case "+":
    case "=":
      return "zoom-in";
    case "-":
      return "zoom-out";
    case "ArrowLeft":
      return shift ? "jump-back" : "step-back";
    case "ArrowRight":
      return shift ? "jump-forward" : "step-forward";
    case "Home":
      return "go-start";
    case "End":
      return "go-end";
  }
  if (key === "z" && shift && !mod) return "fit";

  if (context.busy) return null;
  if (mod) {
    if (key === "z" && !shift) return context.canUndo ? "undo" : null;
    if (key === "b") return "split";
    return null;
  }
  switch (key) {
    case "i":
      return "mark-in";
    case "o":
      return "mark-out";
    case "q":
      return "trim-start";
    case "w":
      return "trim-end";
    case "Delete":
    case "Backspace":
      return "delete";
    case "Escape":
      return "clear-marks";
  }
  return null;
}

/** The rows of the shortcuts dialog: action and keys, in the dialog's order. */
export const SHORTCUT_ROWS: readonly [string, string][] = [
  ["播放 / 暂停", "Space"],
  ["框选片段和字幕", "空白处拖出矩形"],
  ["Shift 加选 / 取消素材", "Shift + 点击"],
  ["移动所选素材", "拖动任一已选片段或字幕"],
  ["双击视频片段播放 / 动画片段编辑", "双击"],
  ["前 / 后一帧", "← / →"],
  ["前 / 后十帧", "Shift + ← / →"],
  ["回到开头 / 结尾", "Home / End"],
  ["分割所选片段", "⌘ / Ctrl + B"],
  ["删除所选素材", "Delete / Backspace"],
  ["撤销剪辑", "⌘ / Ctrl + Z"],
  ["放大 / 缩小时间轴", "+ / −"],
  ["以鼠标位置缩放", "⌘ / Ctrl + 滚轮"],
  ["适应整个时间轴", "Shift + Z"],
  ["设置选区入点 / 出点", "I / O"],
  ["清除入出点 / 取消拖动", "Esc"],
  ["裁剪片段开头 / 结尾至播放头", "Q / W"],
  ["横向滚动", "Shift + 滚轮 / 触控板横滑"],
  ["拖动平移时间轴", "按住 H 拖动 / 鼠标中键"],
];
