// The generation poller against a scripted api and a hand-moved clock: which calls a sync makes,
// what it delivers, and what an account change or a project leaving the list throws away.
import { expect, test } from "vitest";

import type { CloudGenerationJob } from "../project/generation_types";
import { GenerationJobPoller, type GenerationApi } from "./job_poller";

type Call = { name: string; args?: Record<string, unknown> };

/** A deferred answer the test gives when it chooses. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/** A scripted cloud: `lists` and `jobs` hold what list and get answer per project and job id; a
 * function value answers per call (and may throw or hold). */
function fixture() {
  let now = 0;
  const calls: Call[] = [];
  const state = {
    connected: true as boolean | (() => Promise<{ connected: boolean }>),
    lists: {} as Record<string, unknown | (() => Promise<unknown>)>,
    jobs: {} as Record<string, unknown | (() => Promise<unknown>)>,
  };
  const answer = (value: unknown) =>
    typeof value === "function" ? (value as () => Promise<unknown>)() : Promise.resolve(value);
  const api: GenerationApi = {
    account: () => {
      calls.push({ name: "account" });
      return answer(
        typeof state.connected === "function" ? state.connected : { connected: state.connected },
      ) as Promise<{ connected: boolean }>;
    },
    tool: (name, args) => {
      calls.push({ name, args });
      if (name === "list_generation_jobs") return answer(state.lists[String(args.projectId)] ?? []);
      return answer(state.jobs[String(args.jobId)]);
    },
  };
  const delivered: { jobs: Record<string, CloudGenerationJob[]>; errors: Record<string, string> } =
    { jobs: {}, errors: {} };
  const events: string[] = [];
  const projects: unknown[] = [];
  let settled = 0;
  const poller = new GenerationJobPoller(
    api,
    {
      jobs: (id, list) => {
        delivered.jobs[id] = list;
        events.push(`jobs:${id}:${list.length}`);
      },
      error: (id, text) => {
        delivered.errors[id] = text;
      },
      project: (project) => projects.push(project),
      settled: () => {
        settled += 1;
      },
    },
    () => now,
  );
  return {
    poller,
    state,
    calls,
    delivered,
    events,
    projects,
    settled: () => settled,
    advance: (ms: number) => {
      now += ms;
    },
    names: () => calls.map((call) => call.name),
    clear: () => calls.splice(0),
  };
}

const job = (id: string, status: string, extra: Record<string, unknown> = {}) => ({
  id,
  status,
  ...extra,
});

test("without an account nothing is listed, and the account is asked again only after 15 s", async () => {
  const f = fixture();
  f.state.connected = false;
  f.poller.projects(["p1"]);
  await f.poller.sync();
  expect(f.names()).toEqual(["account"]);
  // The frame's 3-second syncs within the 15 s ask nothing.
  for (let elapsed = 3_000; elapsed < 15_000; elapsed += 3_000) {
    f.advance(3_000);
    await f.poller.sync();
  }
  expect(f.names()).toEqual(["account"]);
  f.advance(3_000);
  f.state.connected = true;
  await f.poller.sync();
  expect(f.names()).toEqual(["account", "account", "list_generation_jobs"]);
  expect(f.delivered.jobs).toEqual({ p1: [] });
});

test("a failed account check counts as signed out until the next check", async () => {
  const f = fixture();
  f.state.connected = () => Promise.reject(new Error("offline"));
  f.poller.projects(["p1"]);
  await f.poller.sync();
  f.advance(3_000);
  await f.poller.sync();
  expect(f.names()).toEqual(["account"]);
  expect(f.delivered.jobs).toEqual({});
});

test("a submission lists the project at once; otherwise the list waits 15 s", async () => {
  const f = fixture();
  f.poller.projects(["p1"]);
  await f.poller.sync();
  f.clear();
  f.advance(3_000);
  await f.poller.sync();
  expect(f.names()).toEqual([]);
  f.poller.invalidate();
  f.state.lists.p1 = [job("g1", "success")];
  await f.poller.sync();
  expect(f.names()).toEqual(["list_generation_jobs"]);
  expect(f.delivered.jobs.p1).toEqual([{ id: "g1", status: "success", projectId: "p1" }]);
  f.clear();
  f.advance(14_000);
  await f.poller.sync();
  // The account is due again; the list, 14 s old, is not.
  expect(f.names()).toEqual(["account"]);
  f.advance(1_000);
  await f.poller.sync();
  expect(f.names()).toEqual(["account", "list_generation_jobs"]);
});

test("a list under way when an invalidation arrives does not count as fresh", async () => {
  const f = fixture();
  const held = deferred<unknown>();
  f.state.lists.p1 = () => held.promise;
  f.poller.projects(["p1"]);
  const first = f.poller.sync();
  await Promise.resolve();
  f.poller.invalidate();
  held.resolve([]);
  await first;
  f.state.lists.p1 = [];
  f.clear();
  await f.poller.sync();
  expect(f.names()).toEqual(["list_generation_jobs"]);
});

test("callers of sync while one runs share it", async () => {
  const f = fixture();
  const held = deferred<unknown>();
  f.state.lists.p1 = () => held.promise;
  f.poller.projects(["p1"]);
  const first = f.poller.sync();
  const second = f.poller.sync();
  expect(second).toBe(first);
  held.resolve([]);
  await first;
  expect(f.names()).toEqual(["account", "list_generation_jobs"]);
});

test("a running job is asked for on every sync; its settling fires once", async () => {
  const f = fixture();
  f.state.lists.p1 = [job("g1", "processing"), job("g2", "success")];
  f.state.jobs.g1 = job("g1", "processing");
  f.poller.projects(["p1"]);
  await f.poller.sync();
  expect(f.settled()).toBe(0);
  f.clear();
  f.advance(3_000);
  f.state.jobs.g1 = job("g1", "success", { assetIds: ["a1"] });
  await f.poller.sync();
  // Within the 15 s the last list is followed: only the running job is asked for.
  expect(f.calls).toEqual([{ name: "get_generation_job", args: { projectId: "p1", jobId: "g1" } }]);
  expect(f.delivered.jobs.p1.map((item) => item.status)).toEqual(["success", "success"]);
  expect(f.settled()).toBe(1);
  f.clear();
  f.advance(3_000);
  await f.poller.sync();
  expect(f.names()).toEqual([]);
  f.advance(15_000);
  f.state.lists.p1 = [job("g1", "success"), job("g2", "success")];
  await f.poller.sync();
  expect(f.names()).toEqual(["account", "list_generation_jobs"]);
  expect(f.settled()).toBe(1);
});

test("a project document is handed on once per higher revision", async () => {
  const f = fixture();
  const project = (revision: number) => ({ id: "p1", name: "Demo", revision });
  f.state.lists.p1 = [job("g1", "processing"), job("g2", "success", { project: project(7) })];
  f.state.jobs.g1 = job("g1", "success", { project: project(7) });
  f.poller.projects(["p1"]);
  await f.poller.sync();
  expect(f.projects).toEqual([project(7)]);
  f.advance(15_000);
  f.state.lists.p1 = [job("g3", "processing"), job("g1", "success", { project: project(7) })];
  f.state.jobs.g3 = job("g3", "success", { project: project(8) });
  await f.poller.sync();
  expect(f.projects).toEqual([project(7), project(8)]);
});

test("an account change empties every list before any call returns, and voids the sync under way", async () => {
  const f = fixture();
  f.state.lists.p1 = [job("g1", "success")];
  f.state.lists.p2 = [job("g2", "success")];
  f.poller.projects(["p1", "p2"]);
  await f.poller.sync();
  expect(Object.keys(f.delivered.jobs)).toEqual(["p1", "p2"]);
  f.advance(15_000);
  const held = deferred<unknown>();
  f.state.lists.p1 = () => held.promise;
  const under_way = f.poller.sync();
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(f.names().at(-1)).toBe("list_generation_jobs");
  f.events.splice(0);
  f.poller.accountChanged();
  expect(f.events).toEqual(["jobs:p1:0", "jobs:p2:0"]);
  expect(f.delivered.errors).toEqual({ p1: "", p2: "" });
  // The list of the old account comes back and changes nothing.
  held.resolve([job("old", "success")]);
  await under_way;
  expect(f.events).toEqual(["jobs:p1:0", "jobs:p2:0"]);
  // The next sync asks the account again and lists afresh.
  f.state.lists.p1 = [job("new", "success")];
  f.clear();
  await f.poller.sync();
  expect(f.names()).toEqual(["account", "list_generation_jobs", "list_generation_jobs"]);
  expect(f.delivered.jobs.p1.map((item) => item.id)).toEqual(["new"]);
});

test("a failed list keeps the last list and shows the error; the next good sync clears it", async () => {
  const f = fixture();
  f.state.lists.p1 = [job("g1", "success")];
  f.poller.projects(["p1"]);
  await f.poller.sync();
  f.advance(15_000);
  f.state.lists.p1 = () => Promise.reject(new Error("云服务暂时不可用"));
  f.events.splice(0);
  await f.poller.sync();
  expect(f.events).toEqual([]);
  expect(f.delivered.jobs.p1.map((item) => item.id)).toEqual(["g1"]);
  expect(f.delivered.errors.p1).toBe("云服务暂时不可用");
  // The failed list stamped nothing: the next sync lists again.
  f.state.lists.p1 = [job("g1", "success")];
  f.advance(3_000);
  await f.poller.sync();
  expect(f.delivered.errors.p1).toBe("");
});

test("a failed get adds its line and keeps the job, while the other jobs are delivered", async () => {
  const f = fixture();
  f.state.lists.p1 = [job("g1", "processing"), job("g2", "pending"), job("g3", "processing")];
  f.state.jobs.g1 = () =>
    Promise.reject(new Error("Error invoking remote method 'native_call': 任务不存在"));
  f.state.jobs.g2 = job("g2", "success");
  f.state.jobs.g3 = () => Promise.reject("网络错误");
  f.poller.projects(["p1"]);
  await f.poller.sync();
  expect(f.delivered.jobs.p1.map((item) => [item.id, item.status])).toEqual([
    ["g1", "processing"],
    ["g2", "success"],
    ["g3", "processing"],
  ]);
  expect(f.delivered.errors.p1).toBe("任务不存在\n网络错误");
});

test("a project that leaves the list loses its jobs; back again, it is listed afresh", async () => {
  const f = fixture();
  f.state.lists.p1 = [job("g1", "success", { project: { id: "p1", revision: 4 } })];
  f.poller.projects(["p1", "p2", "p1"]);
  await f.poller.sync();
  expect(f.calls.filter((call) => call.name === "list_generation_jobs")).toEqual([
    { name: "list_generation_jobs", args: { projectId: "p1" } },
    { name: "list_generation_jobs", args: { projectId: "p2" } },
  ]);
  expect(f.projects).toHaveLength(1);
  f.poller.projects(["p2"]);
  f.clear();
  f.advance(3_000);
  await f.poller.sync();
  expect(f.names()).toEqual([]);
  f.poller.projects(["p2", "p1"]);
  await f.poller.sync();
  expect(f.calls).toEqual([{ name: "list_generation_jobs", args: { projectId: "p1" } }]);
  // Its revisions were forgotten too: the same document is handed on again.
  expect(f.projects).toHaveLength(2);
});

test("a project dropped while its list is under way is not delivered", async () => {
  const f = fixture();
  const held = deferred<unknown>();
  f.state.lists.p1 = () => held.promise;
  f.poller.projects(["p1"]);
  const under_way = f.poller.sync();
  await new Promise((resolve) => setTimeout(resolve, 0));
  f.poller.projects([]);
  held.resolve([job("g1", "success")]);
  await under_way;
  expect(f.delivered.jobs).toEqual({});
});

test("after dispose nothing is asked and nothing delivered", async () => {
  const f = fixture();
  f.poller.projects(["p1"]);
  f.poller.dispose();
  await f.poller.sync();
  expect(f.names()).toEqual([]);
  expect(f.delivered.jobs).toEqual({});
});
