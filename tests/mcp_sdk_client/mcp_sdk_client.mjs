// An MCP client built on the official MCP library, run against the real executable in its "mcp"
// role, so that what the server speaks is checked against what real clients accept. Steps:
//   1. 100 tool calls, each with a progress handler;
//   2. a call held at a project lock that another writer holds until the call has reported
//      progress, then answered;
//   3. a call held the same way and cancelled while it waits; the lock is then freed, so the call
//      goes on to its end on the server;
//   4. a project deleted through this server, and one deleted by another process: each read
//      and listed afterwards.
// Every error the library reports on the connection (onerror) is collected. Prints one JSON
// object with what was seen.
//
// Environment: MCP_CLIENT_EXECUTABLE (the program) and VANTORY_HOME (its data folder); the server
// inherits the rest.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

const executable = process.env.MCP_CLIENT_EXECUTABLE;
const home = process.env.VANTORY_HOME;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const report = { errors: [] };
const client = new Client({ name: "vantory-interop-client", version: "1.0.0" });
client.onerror = (error) => report.errors.push(String(error?.message ?? error));
const transport = new StdioClientTransport({
  command: executable,
  args: ["mcp"],
  env: { ...process.env },
  stderr: "inherit",
});
await client.connect(transport);

// A tool's answer as a value: the parsed text of its first content item, with its error flag.
async function call(name, args, options) {
  const result = await client.callTool({ name, arguments: args }, undefined, options);
  const text = result.content?.[0]?.text ?? "";
  let value = text;
  try {
    value = JSON.parse(text);
  } catch {
    // An error text stays as it is.
  }
  return { isError: result.isError === true, value };
}

const listedIds = async () => (await call("list_projects", {})).value.map((project) => project.id);

// 1. Calls with progress.
let progressSeen = 0;
let answered = 0;
for (let i = 0; i < 100; ++i) {
  const answer = await call("list_projects", {}, { onprogress: () => ++progressSeen });
  if (!answer.isError) ++answered;
}
report.progressCalls = { answered, progressSeen };

// 2. A call that reports progress while it waits.
const held = (await call("create_project", { name: "held" })).value;
const lock = path.join(home, "projects", held.id, "project.json.lock");
fs.mkdirSync(lock);
let heldProgress = 0;
const waiting = call(
  "rename_project",
  { projectId: held.id, expectedRevision: 1, name: "waited" },
  { onprogress: () => ++heldProgress },
);
for (let i = 0; i < 200 && heldProgress === 0; ++i) await sleep(25);
fs.rmdirSync(lock);
const waited = await waiting;
report.heldCall = { progressSeen: heldProgress, answered: !waited.isError && waited.value?.name === "waited" };

// 3. A cancelled call that runs on after the cancellation.
fs.mkdirSync(lock);
const abort = new AbortController();
let cancelledProgress = 0;
const cancelled = client
  .callTool(
    { name: "rename_project", arguments: { projectId: held.id, expectedRevision: 2, name: "renamed" } },
    undefined,
    { signal: abort.signal, onprogress: () => ++cancelledProgress },
  )
  .then(
    () => "answered",
    (error) => (error?.name === "AbortError" || abort.signal.aborted ? "aborted" : String(error)),
  );
await sleep(300);
abort.abort();
report.cancelledCall = await cancelled;
fs.rmdirSync(lock);
// The call ends on the server once the lock is free; a reply to it would come by now.
const projectFile = path.join(home, "projects", held.id, "project.json");
for (let i = 0; i < 100 && JSON.parse(fs.readFileSync(projectFile, "utf8")).name !== "renamed"; ++i)
  await sleep(50);
await sleep(300);
report.renamedAfterCancel = JSON.parse(fs.readFileSync(projectFile, "utf8")).name === "renamed";
await client.ping();

// 4. Deleted projects.
async function deletion(deleteIt) {
  const project = (await call("create_project", { name: "doomed" })).value;
  const before = await call("get_project", { projectId: project.id });
  const listedBefore = (await listedIds()).includes(project.id);
  await deleteIt(project);
  const after = await call("get_project", { projectId: project.id });
  return {
    readBefore: !before.isError,
    listedBefore,
    readAfter: after,
    listedAfter: (await listedIds()).includes(project.id),
  };
}
report.deletedHere = await deletion((project) =>
  call("delete_project", { projectId: project.id, expectedRevision: project.revision }),
);
report.deletedElsewhere = await deletion((project) => {
  const run = spawnSync(
    executable,
    ["tool", "delete_project", JSON.stringify({ projectId: project.id, expectedRevision: project.revision })],
    { env: process.env, encoding: "utf8" },
  );
  if (run.status !== 0) report.errors.push(`delete by another process: ${run.stderr}`);
});

await client.close();
process.stdout.write(JSON.stringify(report) + "\n");
