// The window shell's page interface: the object that the desktop shell injects into the page
// before the page's script runs. The bridge (native_bridge.ts) is its only user, so the fake shell
// of the browser tests replaces exactly this object and nothing else.

/** Called with an event's payload (not its envelope). */
export type ShellEventHandler = (payload: unknown) => void;

export interface ShellInterface {
  /** Invokes a shell command with a JSON payload; rejects with the shell's error value, which is
   * normally the core's message text. */
  invoke(command: string, payload: unknown): Promise<unknown>;
  /** Subscribes to an event sent to the page; resolves to the function that removes the
   * subscription once the shell has registered it. */
  listen(event: string, handler: ShellEventHandler): Promise<() => void>;
  /** Starts moving the window with the pointer (the title-bar drag). */
  startDragging(): Promise<void>;
  /** Maximizes the window, or restores it when it is maximized. */
  toggleMaximize(): Promise<void>;
}

/** The window global under which the shell puts its interface. */
export const SHELL_GLOBAL = "__VANTORY_SHELL__";

/** The shell's events about files dragged from the operating system over the window; the enter
 * and drop payloads carry `paths`, the absolute paths of the files. */
export const SHELL_FILE_DRAG_EVENTS = {
  enter: "file-drag-enter",
  leave: "file-drag-leave",
  drop: "file-drag-drop",
} as const;

/** The shell's interface when the page runs inside the desktop shell. */
export function find_shell(scope: object = globalThis): ShellInterface | undefined {
  const shell = (scope as Record<string, unknown>)[SHELL_GLOBAL];
  return shell && typeof shell === "object" ? (shell as ShellInterface) : undefined;
}
