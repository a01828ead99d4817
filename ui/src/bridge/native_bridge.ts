// The page's only way to the core: `window.pelmora`, built once at script start on the shell's
// interface. Each request method sends the "native_call" command with an operation name and an
// argument object that carries the interface language; each subscription method listens to one
// event sent to the page. The bridge keeps no order between calls and never retries.

import { current_language } from "../i18n/language";
import {
  SHELL_FILE_DRAG_EVENTS,
  find_shell,
  type ShellEventHandler,
  type ShellInterface,
} from "./shell_interface";
import { install_window_gestures } from "./window_gestures";

export type Disposer = () => void;
// Replies are whatever JSON value the operation returns; their shapes belong to the operations
// (project/operations.ts names them).
export type Reply = Promise<unknown>;
export type FileDragPhase = "enter" | "leave" | "drop";

// Request methods whose positional arguments become the named members of `args`, in this order.
const REQUESTS = {
  updateStatus: [],
  checkUpdate: [],
  downloadUpdate: [],
  cancelUpdateDownload: [],
  installUpdate: [],
  analyticsPreference: [],
  setAnalyticsPreference: ["enabled"],
  setInterfaceLanguage: ["language"],
  cloudAgentModels: [],
  cloudAccount: [],
  cloudAuthorize: [],
  configureCloud: ["url"],
  cloudLogin: [],
  cloudLoginPoll: [],
  cloudDisconnect: [],
  stockProviders: [],
  captureCoverFrame: ["id", "revision", "seconds"],
  coverBackground: ["id", "background"],
  saveCoverGroup: ["id", "revision", "group"],
  previewCover: ["id", "cover"],
  saveCover: ["id", "revision", "cover"],
  importCoverImage: ["id", "revision"],
  exportCover: ["id", "cover"],
  exportCoverGroup: ["id", "group", "sizes"],
  coverTemplates: ["id"],
  saveCoverTemplate: ["id", "name", "cover"],
  createProject: ["name"],
  renameProject: ["id", "revision", "name"],
  deleteProject: ["id", "revision"],
  renameAsset: ["id", "revision", "assetId", "name"],
  removeAsset: ["id", "revision", "assetId"],
  importAssets: ["id", "revision"],
  importAssetPaths: ["id", "revision", "paths"],
  setTimeline: ["id", "revision", "timeline", "reason"],
  prepareAssetPreview: ["id", "assetId"],
  prepareWaveform: ["id", "assetId"],
  agents: [],
  agentConfigOptions: ["id", "agentId"],
  setAgentConfigOption: ["id", "agentId", "configId", "value"],
  proposeWithAgent: ["id", "prompt", "agent", "history", "requestId", "graphicContext", "skillId"],
  cancelAgent: ["id"],
  agentStatus: ["id"],
  openUrl: ["url"],
  listModels: [],
  highlightCaptions: ["id", "revision", "agent"],
  respondPermission: ["token", "optionId"],
  refresh: [],
  importVideo: [],
  edit: ["id", "revision", "segments", "reason"],
  undo: ["id", "revision"],
  exportVideo: ["id", "range"],
  cancelJob: ["id"],
  reveal: ["path"],
  revealAsset: ["id", "assetId"],
  silence: ["id"],
  preparePreview: ["id"],
  saveSettings: ["settings"],
  propose: ["id", "prompt"],
  copy: ["text"],
  tool: ["name", "arguments"],
} as const satisfies Record<string, readonly string[]>;

// Subscription methods and the core's event each listens to.
const SUBSCRIPTIONS = {
  onUpdateStatus: "update-status",
  onCheckUpdate: "check-update",
  onShowAbout: "show-about",
  onAgentEvent: "agent-event",
  onProjectChanged: "project-changed",
  onJobProgress: "job-progress",
  onCloseRequested: "close-requested",
} as const;

type Positional<Names extends readonly string[]> = { [I in keyof Names]?: unknown };

export type PelmoraBridge = {
  [Method in keyof typeof REQUESTS]: (...values: Positional<(typeof REQUESTS)[Method]>) => Reply;
} & {
  [Method in keyof typeof SUBSCRIPTIONS]: (handler: ShellEventHandler) => Disposer;
} & {
  configureStockProvider(settings: Record<string, unknown>): Reply;
  bootstrap(): Reply;
  onFileDrag(handler: (phase: FileDragPhase, paths: string[]) => void): Disposer;
  /** Whether the page is there to ask the user before the window closes over a running export. */
  confirmsClose(on: boolean): Reply;
  /** Closes the window without asking again. */
  closeWindow(): Reply;
};

declare global {
  interface Window {
    pelmora?: PelmoraBridge;
    /** The loopback media server's base address from the bootstrap reply. */
    __VANTORY_MEDIA_BASE__?: string | null;
  }
}

/** Sends one operation; the reply value is returned unchanged and a failure becomes an Error
 * whose message is the core's message, with nothing added. */
export async function invoke_operation(
  shell: ShellInterface,
  operation: string,
  args: Record<string, unknown> = {},
): Reply {
  // The caller's own uiLocale is dropped so that the current language is the member added last.
  const { uiLocale: _ignored, ...rest } = args;
  try {
    return await shell.invoke("native_call", {
      operation,
      args: { ...rest, uiLocale: current_language() },
    });
  } catch (error) {
    throw new Error(typeof error === "string" ? error : String(error));
  }
}

type HeldReplyEnvelope = {
  serial: number;
  same?: true;
  value?: unknown;
  /** Per project of the reply: its index in the reply named as held, or null to ask for it. */
  projects?: (number | null)[];
};
type ListedReply = { projects?: unknown; jobs?: unknown; [member: string]: unknown };

/** "refresh" and "bootstrap" as the bridge sends them. The refresh poll names the reply it holds,
 * so that the shell answers "same" instead of the whole unchanged reply, and the caller gets the
 * very object it had, which the page's merge then keeps without rendering anything. A reply comes
 * without its projects: the bridge keeps the objects it holds for the documents that did not
 * change and asks for the others one by one, so that neither the shell nor the page ever makes a
 * text of all documents at once or parses an unchanged one again. The bootstrap is numbered as
 * the refresh reply whose projects and jobs it carries, and those very objects are held under
 * that number: the first poll after it is answered "same" too, and the page holds one copy of
 * the documents. A poll waits for the bootstrap. The last two replies are held, since a second
 * poll may be answered against the reply the first one replaced. */
export function keeping_replies(shell: ShellInterface): {
  refresh: () => Reply;
  bootstrap: () => Reply;
} {
  const held = new Map<number, ListedReply>();
  let newest: number | null = null;
  let booting: Promise<unknown> | undefined;
  const ask = async (operation: string, held_reply: number | null) => {
    try {
      return (await shell.invoke("native_call", {
        operation,
        args: { uiLocale: current_language() },
        heldReply: held_reply,
      })) as HeldReplyEnvelope;
    } catch (error) {
      throw new Error(typeof error === "string" ? error : String(error));
    }
  };
  const keep = (serial: number, value: ListedReply) => {
    held.delete(serial);
    held.set(serial, value);
    // Map order is insertion order: the first key is the oldest.
    while (held.size > 2) held.delete(held.keys().next().value as number);
    newest = serial;
  };
  // The reply with its projects: those of the reply named `base` that it keeps, the others asked
  // for. Fails when the shell no longer holds the reply.
  const assemble = async (envelope: HeldReplyEnvelope, base: number | null) => {
    const value = envelope.value as ListedReply | null | undefined;
    if (!Array.isArray(envelope.projects) || !value || typeof value !== "object") return value;
    const before = base === null ? undefined : held.get(base)?.projects;
    const kept = Array.isArray(before) ? before : [];
    const projects: unknown[] = [];
    for (const [index, from] of envelope.projects.entries()) {
      if (typeof from === "number" && from < kept.length) projects.push(kept[from]);
      else projects.push(await shell.invoke("refresh_part", { serial: envelope.serial, index }));
    }
    return { ...value, projects };
  };
  return {
    refresh: async () => {
      await booting?.catch(() => undefined);
      const base = newest;
      const envelope = await ask("refresh", base);
      if (envelope.same) {
        if (held.has(envelope.serial)) return held.get(envelope.serial);
        // A reply this bridge no longer holds: ask again for the whole.
        return invoke_operation(shell, "refresh");
      }
      let value: ListedReply | null | undefined;
      try {
        value = await assemble(envelope, base);
      } catch {
        // Replaced by a newer one while its projects were asked for: the whole as it is now.
        return invoke_operation(shell, "refresh");
      }
      if (value && typeof value === "object") keep(envelope.serial, value);
      return value;
    },
    bootstrap: () => {
      booting = (async () => {
        const envelope = await ask("bootstrap", null);
        let value: ListedReply | null | undefined;
        try {
          value = await assemble(envelope, null);
        } catch {
          return invoke_operation(shell, "bootstrap");
        }
        if (value && typeof value === "object")
          keep(envelope.serial, { projects: value.projects, jobs: value.jobs });
        return value;
      })();
      return booting;
    },
  };
}

/** Subscribes `handler` to a shell event. The returned disposer works even before the shell has
 * confirmed the subscription: the subscription is then removed as soon as it exists, and no event
 * reaches the handler after the disposer was called. */
export function subscribe_event(
  shell: ShellInterface,
  event: string,
  handler: ShellEventHandler,
): Disposer {
  let disposed = false;
  let unsubscribe: (() => void) | undefined;
  void shell
    .listen(event, (payload) => {
      if (!disposed) handler(payload);
    })
    .then((handle) => {
      if (disposed) handle();
      else unsubscribe = handle;
    });
  return () => {
    disposed = true;
    unsubscribe?.();
    unsubscribe = undefined;
  };
}

function drag_paths(payload: unknown): string[] {
  const paths = (payload as { paths?: unknown } | null | undefined)?.paths;
  return Array.isArray(paths) ? (paths as string[]) : [];
}

/** The bridge object over a shell interface. */
export function create_bridge(shell: ShellInterface, scope: Window = window): PelmoraBridge {
  const bridge: Record<string, unknown> = {};
  for (const [method, names] of Object.entries(REQUESTS) as [string, readonly string[]][]) {
    bridge[method] = (...values: unknown[]) =>
      invoke_operation(
        shell,
        method,
        Object.fromEntries(names.map((name, i) => [name, values[i]])),
      );
  }
  const replies = keeping_replies(shell);
  bridge.refresh = replies.refresh;
  bridge.configureStockProvider = (settings: Record<string, unknown>) =>
    invoke_operation(shell, "configureStockProvider", settings);
  bridge.bootstrap = async () => {
    const reply = await replies.bootstrap();
    const media = reply as { mediaBaseUrl?: string | null } | null | undefined;
    scope.__VANTORY_MEDIA_BASE__ = media?.mediaBaseUrl ?? null;
    return reply;
  };
  for (const [method, event] of Object.entries(SUBSCRIPTIONS)) {
    bridge[method] = (handler: ShellEventHandler) => subscribe_event(shell, event, handler);
  }
  bridge.confirmsClose = (on: boolean) => shell.invoke("window_confirms_close", { on });
  bridge.closeWindow = () => shell.invoke("window_close", {});
  bridge.onFileDrag = (handler: (phase: FileDragPhase, paths: string[]) => void) => {
    const disposers = [
      subscribe_event(shell, SHELL_FILE_DRAG_EVENTS.enter, (p) => handler("enter", drag_paths(p))),
      subscribe_event(shell, SHELL_FILE_DRAG_EVENTS.leave, () => handler("leave", [])),
      subscribe_event(shell, SHELL_FILE_DRAG_EVENTS.drop, (p) => handler("drop", drag_paths(p))),
    ];
    return () => disposers.forEach((dispose) => dispose());
  };
  return bridge as PelmoraBridge;
}

/** Runs at script start, before the first render: without the shell nothing happens and
 * `window.pelmora` stays undefined. */
export function install_bridge(scope: Window = window): void {
  const shell = find_shell(scope);
  if (!shell) return;
  install_window_gestures(
    scope.document,
    () => shell.startDragging(),
    () => shell.toggleMaximize(),
  );
  scope.pelmora = create_bridge(shell, scope);
}
