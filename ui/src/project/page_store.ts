// The state the page's screens share: the application data (projects and jobs), the open
// project, the one busy action and its label, the notice, and the cloud account. One store for
// the page; the root keeps it current with the core (`start_page_sync`), screens read slices of
// it with `use_page` and change it through its functions, so every screen sees one truth.

import { useSyncExternalStore } from "react";

import { describe_failure } from "../bridge/error_text";
import {
  merge_job_progress,
  merge_refresh,
  remove_project,
  split_listing,
  update_project,
  type AppData,
} from "./app_data";
import * as ops from "./operations";
import type { Project } from "./project_types";

/** The cloud account as the core reports it; screens read the members they show. */
export type CloudAccountState = {
  connected?: boolean;
  url?: string;
  balance?: number | null;
  name?: string;
  email?: string;
  [member: string]: unknown;
};

export type NoticeTone = "error" | "neutral";

export type PageState = {
  /** Undefined until the bootstrap reply arrived. */
  data: AppData | undefined;
  /** The project the user opened; empty for "the newest". */
  selectedId: string;
  /** The label of the running busy action; empty when none runs. */
  busy: string;
  notice: string;
  /** The raw text behind the notice's sentence, shown folded away; empty when there is none. */
  noticeDetails: string;
  /** A failure's notice is "error"; one that only informs (a cancelled task) is "neutral". */
  noticeTone: NoticeTone;
  /** Counts the notices set, so that the same text set again restarts its timer. */
  noticeStamp: number;
  /** The newest account reply any screen read; undefined before the first. */
  account: CloudAccountState | undefined;
  /** How many refresh replies arrived. A refresh that changes nothing replaces no record, so a
   * screen waiting for the core to catch up (a picture whose file was not complete yet) counts
   * these instead. */
  refreshes: number;
};

const INITIAL: PageState = {
  data: undefined,
  selectedId: "",
  busy: "",
  notice: "",
  noticeDetails: "",
  noticeTone: "error",
  noticeStamp: 0,
  account: undefined,
  refreshes: 0,
};

/** How often the root asks the core for fresh data. */
export const POLL_MS = 1000;

export type PageStore = ReturnType<typeof create_page_store>;

export function create_page_store() {
  let state = INITIAL;
  const listeners = new Set<() => void>();
  const change = (next: PageState) => {
    if (next === state) return;
    state = next;
    listeners.forEach((listener) => listener());
  };
  const patch = (members: Partial<PageState>) => change({ ...state, ...members });
  const with_data = (update: (data: AppData | undefined) => AppData | undefined) => {
    const data = update(state.data);
    if (data !== state.data) patch({ data });
  };

  const store = {
    get: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    /** Back to the state before the bootstrap (a page that starts afresh). */
    reset: () => change(INITIAL),

    apply_bootstrap(reply: AppData | null) {
      const listed = split_listing(Array.isArray(reply?.projects) ? reply.projects : []);
      patch({
        data: {
          ...reply,
          projects: listed.projects,
          unreadableProjects: listed.unreadable,
          jobs: Array.isArray(reply?.jobs) ? reply.jobs : [],
        },
      });
    },
    apply_refresh: (reply: ops.RefreshReply) =>
      change({
        ...state,
        data: merge_refresh(state.data, reply),
        refreshes: state.refreshes + 1,
      }),
    apply_job_progress: (payload: unknown) => with_data((old) => merge_job_progress(old, payload)),
    update_project: (project: Project) => with_data((old) => update_project(old, project)),
    remove_project: (project_id: string) => with_data((old) => remove_project(old, project_id)),
    select_project: (project_id: string) => patch({ selectedId: project_id }),

    set_busy: (label: string) => patch({ busy: label }),
    set_notice: (text: string, options: { details?: string; tone?: NoticeTone } = {}) =>
      patch({
        notice: text,
        noticeDetails: options.details ?? "",
        noticeTone: options.tone ?? "error",
        noticeStamp: state.noticeStamp + 1,
      }),
    clear_notice: () => patch({ notice: "" }),
    set_account: (account: CloudAccountState) => patch({ account }),

    /** Runs one exclusive action; refused at once (false, nothing shown) while another runs. A
     * failure becomes the notice. The label is set before the first await, so a second click in
     * the same moment already finds the first action running. */
    async run_busy_action(label: string, action: () => Promise<unknown>): Promise<boolean> {
      if (state.busy) return false;
      store.set_busy(label);
      store.clear_notice();
      try {
        await action();
        return true;
      } catch (failure) {
        const { message, details } = describe_failure(failure);
        store.set_notice(message, { details });
        return false;
      } finally {
        store.set_busy("");
      }
    },
  };
  return store;
}

/** The page's store. */
export const page_store = create_page_store();

/** A slice of the page state; the screen renders again only when the slice changes. `select`
 * must return a member of the state (or a value as stable), not a new object per call. */
export function use_page<Slice>(select: (state: PageState) => Slice): Slice {
  return useSyncExternalStore(page_store.subscribe, () => select(page_store.get()));
}

/** Follows the core: the bootstrap once, then a refresh a second after the last one answered and
 * on "project-changed", and each "job-progress" merged at once. One poll runs at a time: a change
 * event that arrives during a poll asks for one more poll once it has answered, never a second
 * one in flight. A failed bootstrap becomes the notice; a failed poll is silent, the next one
 * tries again. Returns the function that stops following. */
export function start_page_sync(store: PageStore = page_store): () => void {
  if (!ops.has_bridge()) return () => {};
  let stopped = false;
  let polling = false;
  let poll_again = false;
  let timer: number | undefined;
  const refresh = () => {
    if (stopped) return;
    if (polling) {
      poll_again = true;
      return;
    }
    window.clearTimeout(timer);
    polling = true;
    ops
      .refresh()
      .then(
        (reply) => store.apply_refresh(reply),
        () => {
          // A failed poll is silent; the next one tries again.
        },
      )
      .finally(() => {
        polling = false;
        if (stopped) return;
        if (poll_again) {
          poll_again = false;
          refresh();
        } else timer = window.setTimeout(refresh, POLL_MS);
      });
  };
  ops.bootstrap().then(
    (reply) => store.apply_bootstrap(reply),
    (failure: Error) => store.set_notice(failure.message),
  );
  timer = window.setTimeout(refresh, POLL_MS);
  const stop_changes = ops.on_project_changed(() => refresh());
  const stop_progress = ops.on_job_progress((payload) => store.apply_job_progress(payload));
  return () => {
    stopped = true;
    stop_changes();
    stop_progress();
    window.clearTimeout(timer);
  };
}
