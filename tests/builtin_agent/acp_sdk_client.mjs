// An ACP client built on the official ACP library, run against the real executable in its "acp"
// role, so that what the built-in agent speaks is checked against what real clients accept.
// Steps: initialize, session/new, session/prompt (with a session/cancel once the first update of
// the turn arrives when ACP_CLIENT_CANCEL is "1"), then session/load of the same session in a
// second agent process. Prints one JSON object with every answer and update seen.
//
// Environment: ACP_CLIENT_EXECUTABLE (the program), ACP_CLIENT_PROJECT (the project id),
// ACP_CLIENT_PROMPT (the prompt text), ACP_CLIENT_VERSION (the protocol version the first
// initialize asks for; the library's own by default), ACP_CLIENT_LOAD_ID (the session the second
// process loads; the first one's by default); the agent inherits the rest. When session/new is
// refused, no prompt is sent.
import * as acp from "@agentclientprotocol/sdk";
import { spawn } from "node:child_process";
import { Readable, Writable } from "node:stream";

const executable = process.env.ACP_CLIENT_EXECUTABLE;
const project = process.env.ACP_CLIENT_PROJECT;
const cancelOnUpdate = process.env.ACP_CLIENT_CANCEL === "1";
const askedVersion = process.env.ACP_CLIENT_VERSION
  ? Number(process.env.ACP_CLIENT_VERSION)
  : acp.PROTOCOL_VERSION;
const mcpServers = [
  { name: "vantory", command: executable, args: ["mcp", "--project", project], env: [] },
];

function startAgent(updates, onUpdate) {
  const child = spawn(executable, ["acp"], { stdio: ["pipe", "pipe", "inherit"] });
  const stream = acp.ndJsonStream(Writable.toWeb(child.stdin), Readable.toWeb(child.stdout));
  const app = acp.client({ name: "vantory-interop-client" });
  app.onNotification("session/update", async ({ params }) => {
    updates.push(params);
    onUpdate?.(params);
  });
  app.onRequest("session/request_permission", async () => ({ outcome: { outcome: "cancelled" } }));
  const connection = app.connect(stream);
  return { child, connection, agent: connection.agent };
}

const settle = (promise) =>
  promise.then(
    (result) => ({ result: result ?? null }),
    (error) => ({ error: { code: error?.code, message: error?.message, data: error?.data } }),
  );

const report = {};
const turnUpdates = [];
let sessionId;
let cancelled = false;
const first = startAgent(turnUpdates, (params) => {
  if (cancelOnUpdate && !cancelled && params.update?.sessionUpdate === "agent_message_chunk") {
    cancelled = true;
    report.cancelSent = true;
    first.agent.notify("session/cancel", { sessionId });
  }
});
report.initialize = await settle(
  first.agent.request("initialize", {
    protocolVersion: askedVersion,
    clientCapabilities: { fs: { readTextFile: false, writeTextFile: false } },
  }),
);
report.newSession = await settle(first.agent.request("session/new", { cwd: process.cwd(), mcpServers }));
sessionId = report.newSession.result?.sessionId;
if (sessionId) {
  report.prompt = await settle(
    first.agent.request("session/prompt", {
      sessionId,
      prompt: [{ type: "text", text: process.env.ACP_CLIENT_PROMPT ?? "hi" }],
    }),
  );
  // A cancel after the reply changes nothing.
  await first.agent.notify("session/cancel", { sessionId });
}
report.turnUpdates = turnUpdates;
first.connection.close();
first.child.stdin.end();
await new Promise((resolve) => first.child.on("close", resolve));

const loadUpdates = [];
const second = startAgent(loadUpdates);
await settle(
  second.agent.request("initialize", {
    protocolVersion: acp.PROTOCOL_VERSION,
    clientCapabilities: {},
  }),
);
report.loadSession = await settle(
  second.agent.request("session/load", {
    sessionId: process.env.ACP_CLIENT_LOAD_ID || sessionId || "",
    cwd: process.cwd(),
    mcpServers,
  }),
);
report.loadUpdates = loadUpdates;
second.connection.close();
second.child.stdin.end();
await new Promise((resolve) => second.child.on("close", resolve));

process.stdout.write(JSON.stringify(report) + "\n");
