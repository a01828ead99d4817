// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from "vitest";

import { set_language } from "../i18n/language";
import { create_bridge, install_bridge, type PelmoraBridge } from "./native_bridge";
import type { ShellEventHandler, ShellInterface } from "./shell_interface";

// A shell whose subscriptions complete only when the test says so.
function scripted_shell() {
  const handlers = new Map<string, ShellEventHandler>();
  const confirmations: (() => void)[] = [];
  const removed: string[] = [];
  const shell: ShellInterface = {
    invoke: vi.fn(async () => ({ ok: true })),
    listen: (event, handler) =>
      new Promise((resolve) => {
        confirmations.push(() => {
          handlers.set(event, handler);
          resolve(() => {
            handlers.delete(event);
            removed.push(event);
          });
        });
      }),
    startDragging: vi.fn(async () => {}),
    toggleMaximize: vi.fn(async () => {}),
  };
  const confirm_all = async () => {
    confirmations.splice(0).forEach((confirm) => confirm());
    await Promise.resolve();
    await Promise.resolve();
  };
  const emit = (event: string, payload?: unknown) => handlers.get(event)?.(payload);
  return { shell, confirm_all, emit, removed, handlers };
}

let shell: ReturnType<typeof scripted_shell>;
let bridge: PelmoraBridge;

beforeEach(() => {
  set_language("zh");
  shell = scripted_shell();
  bridge = create_bridge(shell.shell);
});

function sent() {
  return vi
    .mocked(shell.shell.invoke)
    .mock.calls.map(([command, payload]) => ({ command, payload }));
}

test("has the 62 request methods, the 8 subscription methods and the 2 window commands", () => {
  const members = Object.values(bridge);
  expect(members).toHaveLength(72);
  expect(members.every((member) => typeof member === "function")).toBe(true);
});

describe("requests", () => {
  test("send native_call with the positional arguments named, and uiLocale last", async () => {
    await bridge.proposeWithAgent("p1", "剪短", "rig", [], "r1", { at: 1 }, "s1");
    await bridge.cancelJob("j1");
    await bridge.configureStockProvider({ provider: "pixabay", key: "k" });
    await bridge.refresh();
    expect(sent()).toEqual([
      {
        command: "native_call",
        payload: {
          operation: "proposeWithAgent",
          args: {
            id: "p1",
            prompt: "剪短",
            agent: "rig",
            history: [],
            requestId: "r1",
            graphicContext: { at: 1 },
            skillId: "s1",
            uiLocale: "zh",
          },
        },
      },
      {
        command: "native_call",
        payload: { operation: "cancelJob", args: { id: "j1", uiLocale: "zh" } },
      },
      {
        command: "native_call",
        payload: {
          operation: "configureStockProvider",
          args: { provider: "pixabay", key: "k", uiLocale: "zh" },
        },
      },
      {
        command: "native_call",
        payload: { operation: "refresh", args: { uiLocale: "zh" }, heldReply: null },
      },
    ]);
  });

  test("refresh names the reply it holds and gets that very object back when it is the same", async () => {
    const first = { projects: [{ id: "p" }], jobs: [] };
    const second = { projects: [], jobs: [] };
    vi.mocked(shell.shell.invoke)
      .mockResolvedValueOnce({ serial: 7, value: first })
      .mockResolvedValueOnce({ serial: 7, same: true })
      .mockResolvedValueOnce({ serial: 8, value: second })
      .mockResolvedValueOnce({ serial: 8, same: true });
    expect(await bridge.refresh()).toBe(first);
    expect(await bridge.refresh()).toBe(first);
    expect(await bridge.refresh()).toBe(second);
    expect(await bridge.refresh()).toBe(second);
    const held = sent().map((call) => (call.payload as { heldReply?: unknown }).heldReply);
    expect(held).toEqual([null, 7, 7, 8]);
  });

  test("a same answer naming a reply it does not hold asks again for the whole", async () => {
    const whole = { projects: [], jobs: [] };
    vi.mocked(shell.shell.invoke)
      .mockResolvedValueOnce({ serial: 3, same: true })
      .mockResolvedValueOnce(whole);
    expect(await bridge.refresh()).toBe(whole);
    expect(sent()[1].payload).toEqual({ operation: "refresh", args: { uiLocale: "zh" } });
  });

  test("projects sent apart: the held objects of unchanged documents, the others asked for", async () => {
    const one = { id: "a", revision: 1 };
    const two = { id: "b", revision: 1 };
    const two_changed = { id: "b", revision: 2 };
    const added = { id: "c", revision: 1 };
    vi.mocked(shell.shell.invoke)
      .mockResolvedValueOnce({
        serial: 1,
        value: { appVersion: "1", projects: [], jobs: [] },
        projects: [null, null],
      })
      .mockResolvedValueOnce(one)
      .mockResolvedValueOnce(two)
      .mockResolvedValueOnce({
        serial: 2,
        value: { projects: [], jobs: [] },
        projects: [null, null, 0],
      })
      .mockResolvedValueOnce(added)
      .mockResolvedValueOnce(two_changed);
    const booted = (await bridge.bootstrap()) as { appVersion: string; projects: unknown[] };
    expect(booted).toEqual({ appVersion: "1", projects: [one, two], jobs: [] });
    const polled = (await bridge.refresh()) as { projects: unknown[] };
    expect(polled.projects).toEqual([added, two_changed, one]);
    // The unchanged document is the object the page already holds.
    expect(polled.projects[2]).toBe(booted.projects[0]);
    const parts = sent().filter((call) => call.command === "refresh_part");
    expect(parts.map((call) => call.payload)).toEqual([
      { serial: 1, index: 0 },
      { serial: 1, index: 1 },
      { serial: 2, index: 0 },
      { serial: 2, index: 1 },
    ]);
  });

  test("a reply replaced while its projects are asked for is asked for again whole", async () => {
    const whole = { projects: [{ id: "a", revision: 2 }], jobs: [] };
    vi.mocked(shell.shell.invoke)
      .mockResolvedValueOnce({ serial: 5, value: { projects: [], jobs: [] }, projects: [null] })
      .mockRejectedValueOnce("the reply is no longer held")
      .mockResolvedValueOnce(whole);
    expect(await bridge.refresh()).toBe(whole);
    expect(sent()[2]).toEqual({
      command: "native_call",
      payload: { operation: "refresh", args: { uiLocale: "zh" } },
    });
  });

  test("a refused refresh fails with the shell's message", async () => {
    vi.mocked(shell.shell.invoke).mockRejectedValueOnce("读取失败");
    await expect(bridge.refresh()).rejects.toThrow("读取失败");
  });

  test("carry the language of the moment of the call, whatever the caller passes", async () => {
    await bridge.configureStockProvider({ uiLocale: "fr", provider: "x" });
    set_language("en");
    await bridge.tool("get_project", { projectId: "p" });
    const [first, second] = sent().map((call) => (call.payload as { args: object }).args);
    expect(Object.entries(first)).toEqual([
      ["provider", "x"],
      ["uiLocale", "zh"],
    ]);
    expect(second).toEqual({ name: "get_project", arguments: { projectId: "p" }, uiLocale: "en" });
  });

  test("return the reply unchanged and fail with the core's message alone", async () => {
    vi.mocked(shell.shell.invoke)
      .mockResolvedValueOnce([1, { two: 2 }])
      .mockRejectedValueOnce("项目已删除")
      .mockRejectedValueOnce({ code: 7 });
    await expect(bridge.agents()).resolves.toEqual([1, { two: 2 }]);
    await expect(bridge.undo("p", 3)).rejects.toThrow(new Error("项目已删除"));
    await expect(bridge.undo("p", 3)).rejects.toThrow(new Error("[object Object]"));
  });

  test("bootstrap keeps the media server's address, null included", async () => {
    vi.mocked(shell.shell.invoke).mockResolvedValueOnce({
      serial: 1,
      value: { mediaBaseUrl: "http://127.0.0.1:5000", appVersion: "1" },
    });
    await expect(bridge.bootstrap()).resolves.toEqual({
      mediaBaseUrl: "http://127.0.0.1:5000",
      appVersion: "1",
    });
    expect(window.__VANTORY_MEDIA_BASE__).toBe("http://127.0.0.1:5000");
    vi.mocked(shell.shell.invoke).mockResolvedValueOnce({
      serial: 1,
      value: { mediaBaseUrl: null },
    });
    await bridge.bootstrap();
    expect(window.__VANTORY_MEDIA_BASE__).toBeNull();
  });

  test("the first poll after an unchanged bootstrap gets the bootstrap's own documents", async () => {
    const projects = [{ id: "p", revision: 3 }];
    const jobs = [{ id: "j", projectId: "p" }];
    vi.mocked(shell.shell.invoke)
      .mockResolvedValueOnce({ serial: 4, value: { appVersion: "1", projects, jobs } })
      .mockResolvedValueOnce({ serial: 4, same: true });
    await bridge.bootstrap();
    const polled = (await bridge.refresh()) as { projects: unknown; jobs: unknown };
    expect(polled.projects).toBe(projects);
    expect(polled.jobs).toBe(jobs);
    expect(sent().map((call) => call.payload)).toEqual([
      { operation: "bootstrap", args: { uiLocale: "zh" }, heldReply: null },
      { operation: "refresh", args: { uiLocale: "zh" }, heldReply: 4 },
    ]);
  });
});

describe("subscriptions", () => {
  test("deliver payloads until disposed", async () => {
    const handler = vi.fn();
    const dispose = bridge.onAgentEvent(handler);
    await shell.confirm_all();
    shell.emit("agent-event", { stage: "reply" });
    dispose();
    shell.emit("agent-event", { stage: "complete" });
    expect(handler.mock.calls).toEqual([[{ stage: "reply" }]]);
    expect(shell.removed).toEqual(["agent-event"]);
  });

  test("a disposer called before the subscription completes removes it as soon as it exists", async () => {
    const handler = vi.fn();
    const dispose = bridge.onProjectChanged(handler);
    dispose();
    expect(shell.removed).toEqual([]);
    await shell.confirm_all();
    expect(shell.removed).toEqual(["project-changed"]);
    shell.emit("project-changed", { projectId: "p" });
    expect(handler).not.toHaveBeenCalled();
  });

  test("onFileDrag reports the three phases with their paths and disposes all three", async () => {
    const handler = vi.fn();
    const dispose = bridge.onFileDrag(handler);
    await shell.confirm_all();
    shell.emit("file-drag-enter", { paths: ["/a.mp4", "/b.wav"] });
    shell.emit("file-drag-leave", { paths: ["/ignored"] });
    shell.emit("file-drag-drop", {});
    shell.emit("file-drag-drop", { paths: ["/a.mp4"] });
    expect(handler.mock.calls).toEqual([
      ["enter", ["/a.mp4", "/b.wav"]],
      ["leave", []],
      ["drop", []],
      ["drop", ["/a.mp4"]],
    ]);
    dispose();
    expect(shell.removed.sort()).toEqual(["file-drag-drop", "file-drag-enter", "file-drag-leave"]);
  });
});

test("the window's close is asked for by an event and done by a command of its own", async () => {
  const asked = vi.fn();
  bridge.onCloseRequested(asked);
  await shell.confirm_all();
  shell.emit("close-requested", { reason: "export" });
  await bridge.confirmsClose(true);
  await bridge.closeWindow();
  expect(asked).toHaveBeenCalledTimes(1);
  expect(sent()).toEqual([
    { command: "window_confirms_close", payload: { on: true } },
    { command: "window_close", payload: {} },
  ]);
});

test("without the shell the page gets no bridge", () => {
  const scope = { document } as unknown as Window;
  install_bridge(scope);
  expect(scope.pelmora).toBeUndefined();
  const shell_scope = { document, __VANTORY_SHELL__: shell.shell } as unknown as Window;
  install_bridge(shell_scope);
  expect(typeof shell_scope.pelmora?.bootstrap).toBe("function");
});
