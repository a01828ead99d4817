// Makes the page's top bar behave as the window's title bar: a press on its empty space moves the
// window and a double click maximizes or restores it. Controls inside the bar keep their clicks.

const DRAG_REGION = "[data-window-drag-region]";
const INTERACTIVE =
  'button, a, input, select, textarea, label, summary, [role="button"], [tabindex], [contenteditable="true"]';

type WindowAction = () => Promise<unknown>;

function qualifies(event: MouseEvent): boolean {
  const target = event.target;
  if (!(target instanceof Element) || event.button !== 0) return false;
  return target.closest(DRAG_REGION) !== null && target.closest(INTERACTIVE) === null;
}

function run(action: WindowAction): void {
  action().catch((error: unknown) => console.error("Window gesture failed", error));
}

/** Installs the two gestures on `root`; returns a function that removes them. */
export function install_window_gestures(
  root: Document | HTMLElement,
  start_drag: WindowAction,
  toggle_maximize: WindowAction,
): () => void {
  const on_mouse_down = (event: Event) => {
    if (!qualifies(event as MouseEvent)) return;
    event.preventDefault();
    run(start_drag);
  };
  const on_double_click = (event: Event) => {
    if (!qualifies(event as MouseEvent)) return;
    event.preventDefault();
    run(toggle_maximize);
  };
  root.addEventListener("mousedown", on_mouse_down);
  root.addEventListener("dblclick", on_double_click);
  return () => {
    root.removeEventListener("mousedown", on_mouse_down);
    root.removeEventListener("dblclick", on_double_click);
  };
}
