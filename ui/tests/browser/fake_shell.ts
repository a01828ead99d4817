// A scripted fake of the desktop shell's page interface, the one thing that the browser tests
// replace: it is installed before the page's script runs and answers "native_call" from the
// test's scenario, records every call and window action, and lets the test hold replies back,
// release them and send events to the page.

import { inject } from "vitest";
import { chromium, type Browser, type Page } from "playwright-core";

/** How the fake answers one operation: a value, a failure with the shell's error value, or no
 * answer until the test releases it. */
export type Outcome = { value: unknown } | { error: unknown };
export type Reply =
  | Outcome
  | { hold: true }
  | { delay_ms: number; then: Outcome }
  | { sequence: Outcome[] }
  | { until: string; count?: number; before: Reply; after: Reply };

export type Scenario = {
  /** Leaves the page without the shell, as a plain browser sees it. */
  absent?: boolean;
  replies?: Record<string, Reply>;
  /** localStorage entries written before the page's script runs. */
  storage?: Record<string, string>;
};

type LoadedScenario = Scenario & { load: number };

export type ShellCall = {
  command: string;
  payload: { operation: string; args: Record<string, unknown>; heldReply?: number | null };
};

export const BOOTSTRAP_REPLY = {
  mediaBaseUrl: "http://127.0.0.1:45123",
  appVersion: "0.10.10",
  projects: [],
  jobs: [],
  settings: {},
  doctor: {},
  integration: {},
};

// Runs in the page. The scenario comes from the address, so a reload keeps it; the page's
// storage is set up on the first load of a scenario only, so a reload also keeps what the page
// stored.
function install_fake_shell(defaults: Record<string, Reply>) {
  const scenario: LoadedScenario = JSON.parse(
    new URLSearchParams(location.search).get("scenario") ?? "{}",
  );
  if (sessionStorage.getItem("fake-shell-load") !== String(scenario.load)) {
    sessionStorage.setItem("fake-shell-load", String(scenario.load));
    localStorage.clear();
    for (const [key, value] of Object.entries(scenario.storage ?? {}))
      localStorage.setItem(key, value);
  }
  if (scenario.absent) return;
  const calls: ShellCall[] = [];
  const window_actions: string[] = [];
  const held = new Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }[]>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const replies: Record<string, Reply> = { ...defaults, ...scenario.replies };
  // Every answer is a new copy, as the shell's replies are parsed afresh from their text.
  const settle = (outcome: Outcome) =>
    "error" in outcome
      ? Promise.reject(outcome.error)
      : Promise.resolve(
          outcome.value === undefined ? undefined : JSON.parse(JSON.stringify(outcome.value)),
        );
  // Calls of each operation that have not answered yet, and the most there ever were at once.
  const in_flight: Record<string, number> = {};
  let refresh_serial = 0;
  // The projects of the last two numbered replies, as "refresh_part" gives them: like the window,
  // each undo entry empty.
  const sent_projects = new Map<number, unknown[]>();
  const page_form = (project: unknown) => {
    const history = (project as { history?: unknown } | null)?.history;
    return Array.isArray(history)
      ? { ...(project as object), history: history.map(() => ({})) }
      : project;
  };
  const most_in_flight: Record<string, number> = {};
  const answer = (operation: string, args: Record<string, unknown>): Promise<unknown> => {
    // A tool call may be answered by its tool's name ("tool:get_transcript") first.
    const tool_reply =
      operation === "tool" && typeof args.name === "string"
        ? replies[`tool:${args.name}`]
        : undefined;
    let reply = tool_reply ?? replies[operation];
    // Answers one way until the page has called another operation (`count` times, once by
    // default; "tool:<name>" counts the calls of one tool), then the other way; either way may
    // be such a choice again.
    while (reply && "until" in reply) {
      const { until, count = 1 }: { until: string; count?: number } = reply;
      const seen = calls.filter(
        (call) =>
          call.payload.operation === until ||
          (call.payload.operation === "tool" && `tool:${call.payload.args.name}` === until),
      ).length;
      reply = seen >= count ? reply.after : reply.before;
    }
    // A sequence answers call after call with its outcomes and repeats its last one.
    if (reply && "sequence" in reply)
      return settle(reply.sequence.length > 1 ? reply.sequence.shift()! : reply.sequence[0]);
    if (reply && "hold" in reply)
      return new Promise((resolve, reject) => {
        held.set(operation, [...(held.get(operation) ?? []), { resolve, reject }]);
      });
    if (reply && "delay_ms" in reply) {
      const { delay_ms, then } = reply;
      return new Promise((resolve) => setTimeout(resolve, delay_ms)).then(() => settle(then));
    }
    if (reply) return settle(reply);
    // The core confirms the analytics choice it was given.
    if (operation === "setAnalyticsPreference") return settle({ value: { enabled: args.enabled } });
    return settle({ error: `未知操作 ${operation}` });
  };
  // The page counts its renders into this object (src/shared/render_count.ts).
  (window as unknown as Record<string, unknown>).__VANTORY_RENDER_COUNTS__ = {};
  (window as unknown as Record<string, unknown>).__VANTORY_SHELL__ = {
    invoke(command: string, payload: ShellCall["payload"]) {
      if (command === "refresh_part") {
        const { serial, index } = payload as unknown as { serial: number; index: number };
        const projects = sent_projects.get(serial);
        return projects && index < projects.length
          ? Promise.resolve(JSON.parse(JSON.stringify(projects[index])))
          : Promise.reject("the reply is no longer held");
      }
      calls.push({ command, payload: JSON.parse(JSON.stringify(payload)) });
      const { operation, args } = payload;
      in_flight[operation] = (in_flight[operation] ?? 0) + 1;
      most_in_flight[operation] = Math.max(most_in_flight[operation] ?? 0, in_flight[operation]);
      const done = () => {
        in_flight[operation] -= 1;
      };
      const answered = answer(operation, args);
      answered.then(done, done);
      // The bridge's refresh names the reply it holds; this shell never answers "same", and sends
      // the projects apart as the window does, none of them kept from the reply held.
      if ("heldReply" in payload)
        return answered.then((value) => {
          const serial = ++refresh_serial;
          const projects = (value as { projects?: unknown } | null)?.projects;
          if (!Array.isArray(projects)) return { serial, value };
          sent_projects.set(serial, projects.map(page_form));
          sent_projects.delete(serial - 2);
          return {
            serial,
            value: { ...(value as object), projects: [] },
            projects: projects.map(() => null),
          };
        });
      return answered;
    },
    listen(event: string, handler: (payload: unknown) => void) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return Promise.resolve(() => set.delete(handler));
    },
    startDragging() {
      window_actions.push("drag");
      return Promise.resolve();
    },
    toggleMaximize() {
      window_actions.push("maximize");
      return Promise.resolve();
    },
  };
  (window as unknown as Record<string, unknown>).__fakeShell = {
    calls,
    window_actions,
    in_flight,
    most_in_flight,
    set_reply(operation: string, reply: Reply) {
      replies[operation] = reply;
    },
    release(operation: string, outcome: Outcome) {
      const waiting = held.get(operation)?.shift();
      if (!waiting) throw new Error(`no held call of ${operation}`);
      if ("error" in outcome) waiting.reject(outcome.error);
      else waiting.resolve(outcome.value);
    },
    emit(event: string, payload: unknown) {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
  };
}

const DEFAULT_REPLIES: Record<string, Reply> = {
  bootstrap: { value: BOOTSTRAP_REPLY },
  analyticsPreference: { value: { enabled: true } },
  setInterfaceLanguage: { value: null },
};

/** Connects to the run's browser and opens the one page that a test file reuses. */
export async function open_browser_page(): Promise<{ browser: Browser; page: Page }> {
  const browser = await chromium.connect(inject("browserEndpoint"));
  const context = await browser.newContext({
    locale: "zh-CN",
    viewport: { width: 1280, height: 800 },
    reducedMotion: "reduce",
  });
  await context.addInitScript(install_fake_shell, DEFAULT_REPLIES);
  const page = await context.newPage();
  page.on("pageerror", (error) => console.error("page error:", error.message));
  return { browser, page };
}

let loads = 0;

/** Loads the page afresh with a scenario and an empty store (plus the scenario's entries); from
 * the run's page server unless another page's address is given. */
export async function load_page(
  page: Page,
  scenario: Scenario = {},
  page_url: string = inject("pageUrl"),
): Promise<void> {
  const loaded: LoadedScenario = { ...scenario, load: ++loads };
  const address = `${page_url}/?scenario=${encodeURIComponent(JSON.stringify(loaded))}`;
  await page.goto(address);
}

export function shell_calls(page: Page): Promise<ShellCall[]> {
  return page.evaluate(
    () => (window as unknown as { __fakeShell: { calls: ShellCall[] } }).__fakeShell.calls,
  );
}

export function window_actions(page: Page): Promise<string[]> {
  return page.evaluate(
    () =>
      (window as unknown as { __fakeShell: { window_actions: string[] } }).__fakeShell
        .window_actions,
  );
}

/** Changes how the fake answers an operation from now on. */
export function set_reply(page: Page, operation: string, reply: Reply): Promise<void> {
  return page.evaluate(
    ([operation, reply]) =>
      (
        window as unknown as { __fakeShell: { set_reply(o: string, r: Reply): void } }
      ).__fakeShell.set_reply(operation, reply),
    [operation, reply] as const,
  );
}

/** Sends an event to the page as the shell would. */
export function emit(page: Page, event: string, payload: unknown): Promise<void> {
  return page.evaluate(
    ([event, payload]) =>
      (
        window as unknown as { __fakeShell: { emit(e: string, p: unknown): void } }
      ).__fakeShell.emit(event, payload),
    [event, payload] as const,
  );
}

/** Sends one "agent-event" of a turn as the core does, its sequence giving its elapsed time. */
export function agent_event(
  page: Page,
  turn: { projectId: string; requestId: string },
  sequence: number,
  stage: string,
  extra: object = {},
): Promise<void> {
  return emit(page, "agent-event", {
    schemaVersion: 1,
    projectId: turn.projectId,
    requestId: turn.requestId,
    sessionId: "s1",
    sequence,
    elapsedMs: sequence * 100,
    stage,
    message: "",
    ...extra,
  });
}

export function release(page: Page, operation: string, outcome: Outcome): Promise<void> {
  return page.evaluate(
    ([operation, outcome]) =>
      (
        window as unknown as { __fakeShell: { release(o: string, r: Outcome): void } }
      ).__fakeShell.release(operation, outcome),
    [operation, outcome] as const,
  );
}

/** The calls of one operation, as the core receives their arguments. */
export async function calls_of(page: Page, operation: string): Promise<Record<string, unknown>[]> {
  return (await shell_calls(page))
    .filter((call) => call.command === "native_call" && call.payload.operation === operation)
    .map((call) => call.payload.args);
}

/** How many calls of `operation` are unanswered now, and the most that ever were at once. */
export function calls_in_flight(
  page: Page,
  operation: string,
): Promise<{ now: number; most: number }> {
  return page.evaluate((operation) => {
    const shell = (
      window as unknown as {
        __fakeShell: { in_flight: Record<string, number>; most_in_flight: Record<string, number> };
      }
    ).__fakeShell;
    return { now: shell.in_flight[operation] ?? 0, most: shell.most_in_flight[operation] ?? 0 };
  }, operation);
}

/** The renders of each counted screen since the page loaded. */
export function render_counts(page: Page): Promise<Record<string, number>> {
  return page.evaluate(() => ({
    ...(window as unknown as { __VANTORY_RENDER_COUNTS__: Record<string, number> })
      .__VANTORY_RENDER_COUNTS__,
  }));
}

/** Scrolls the resource tab from its top until the card of the template `id` is made (the
 * library makes only the rows of cards in view), then brings it into view. */
export async function scroll_to_template(page: Page, id: string): Promise<void> {
  const tab = page.locator(".asset-resources");
  const card = page.locator(`.motion-card[data-template-id="${id}"]`);
  await tab.evaluate((element) => (element.scrollTop = 0));
  for (;;) {
    try {
      await card.waitFor({ timeout: 500 });
      break;
    } catch {
      const moved = await tab.evaluate((element) => {
        const before = element.scrollTop;
        element.scrollTop += element.clientHeight / 2;
        return element.scrollTop !== before;
      });
      if (!moved) throw new Error(`the library has no card ${id}`);
    }
  }
  await card.scrollIntoViewIfNeeded();
}

/** Types `text` into the focused box through the browser's input method, as a pinyin user does:
 * the preedit is composed letter by letter, then the chosen candidate is committed. */
export async function type_with_input_method(
  page: Page,
  preedit: string,
  text: string,
): Promise<void> {
  const session = await page.context().newCDPSession(page);
  try {
    for (let end = 1; end <= preedit.length; end += 1)
      await session.send("Input.imeSetComposition", {
        text: preedit.slice(0, end),
        selectionStart: end,
        selectionEnd: end,
      });
    await session.send("Input.insertText", { text });
  } finally {
    await session.detach();
  }
}
