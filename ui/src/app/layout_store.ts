// What the frame keeps in the page's storage: whether the assistant panel is shown and the sizes
// of each panel group. Storage that cannot be read or written is ignored.

import type { Layout } from "react-resizable-panels";

const ASSISTANT_KEY = "vantory.assistant";
const LAYOUTS_KEY = "vantory.layouts.v1";

export function read_assistant_shown(): boolean {
  try {
    return localStorage.getItem(ASSISTANT_KEY) !== "0";
  } catch {
    return true;
  }
}

export function store_assistant_shown(shown: boolean): void {
  try {
    localStorage.setItem(ASSISTANT_KEY, shown ? "1" : "0");
  } catch {
    // The choice then lasts until the page is reloaded.
  }
}

function read_layouts(): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(LAYOUTS_KEY) ?? "{}");
    return parsed && typeof parsed === "object" && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : {};
  } catch {
    return {};
  }
}

/** The stored layout of a group, only when it has one size for each of the group's panels. */
export function stored_layout(key: string, panels: readonly string[]): Layout | undefined {
  const layout = read_layouts()[key];
  if (!layout || typeof layout !== "object") return undefined;
  const entries = Object.entries(layout as Record<string, unknown>);
  const fits =
    entries.length === panels.length &&
    panels.every((panel) => typeof (layout as Record<string, unknown>)[panel] === "number");
  return fits ? (layout as Layout) : undefined;
}

export function store_layout(key: string, layout: Layout): void {
  try {
    const layouts = read_layouts();
    layouts[key] = layout;
    localStorage.setItem(LAYOUTS_KEY, JSON.stringify(layouts));
  } catch {
    // Sizes then fall back to the defaults on the next start.
  }
}
