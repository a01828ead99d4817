// A scriptable ACP agent for the client tests, built on the official ACP library so that what
// the client speaks is checked against what real agents speak. What it does comes from the JSON
// file named by FAKE_ACP_SCRIPT:
//
//   { "methods": { "<method>": { "steps": [...], "result": {...} | "error": {code, message}
//                                 | "noReply": true, "after": [...] } },
//     "startup": [...], "onCancel": [...],
//     "auth": {"methodId", "variable"} }
//
// With "auth", session/new is refused with the protocol's "authentication required" error until
// "authenticate" has been called with that method while the agent's environment holds the
// variable, as the adapters that sign in with an API key do.
//
// Methods without a script answer with a plain success; "after" runs its steps once the answer
// has gone out (an agent that exits between two requests). Steps run in order:
//   {"update": {...}, "sessionId"?: "..."}       a session/update notification
//   {"permission": {...params}, "await"?: true}   a session/request_permission request
//   {"request": {"method", "params"}, "await"?}   any other request to the client
//   {"raw": "text"} / {"rawLine": {...}, "padTo"?: n}   bytes written as they are (a line padded
//                                                 with a "pad" member to n bytes, "\n" included)
//   {"stderr": "text"} / {"stderrHex": "ff 0a"}   bytes on standard error
//   {"sleep": ms}, {"waitCancel": true}, {"hang": true}, {"exit": code}
//   {"spawnChild": true, "holdOutput"?: true}    a child process that sleeps (pid logged), holding
//                                                 the agent's standard output and error when asked
//   {"echoPrompt": true}                          the prompt's text sent back as a message chunk
//   {"replyChunks": {"count", "text"}}            `count` message chunks of `text`, one after another
//   {"echoEnv": "NAME"}                           a message chunk "NAME=<value>", or "NAME unset"
//   {"mcpCall": {"name", "arguments", "from"?, "until"?}, "toolCallId"?, "env"?, "content"?}
//                                                 a tool call
//                                                 through the first MCP server the session was
//                                                 given, reported as a tool call and its update
//                                                 with the server's result. "from" fills arguments
//                                                 from the result of the step's previous call:
//                                                 {"<argument>": path}, a path of member names,
//                                                 indices and objects (the first array element with
//                                                 those members); "until" repeats the call every
//                                                 200 ms until its result has the given members;
//                                                 "env" adds variables to the server's environment,
//                                                 as for an agent that holds a login of its own;
//                                                 "content": true also reports the result's
//                                                 content items as the update's ACP content, as
//                                                 agents that show tool output do.
//                                                 One server process per environment serves every
//                                                 call of the agent, as with real agents, so that
//                                                 a job it starts keeps running.
//
// Every raw line the client writes is appended to FAKE_ACP_LOG; FAKE_ACP_PID_FILE gets the
// agent's pid and those of its children, one per line.
import * as acp from "@agentclientprotocol/sdk";
import { spawn } from "node:child_process";
import fs from "node:fs";

const script = process.env.FAKE_ACP_SCRIPT
  ? JSON.parse(fs.readFileSync(process.env.FAKE_ACP_SCRIPT, "utf8"))
  : {};
const methods = script.methods ?? {};
const logPath = process.env.FAKE_ACP_LOG;
const pidPath = process.env.FAKE_ACP_PID_FILE;

// Node may have made the descriptor non-blocking (it does for pipes on some versions): a full
// pipe then answers EAGAIN, and the write waits a moment for the reader instead of failing.
const pause = new Int32Array(new SharedArrayBuffer(4));
function writeAll(fd, bytes) {
  let offset = 0;
  while (offset < bytes.length) {
    try {
      offset += fs.writeSync(fd, bytes, offset);
    } catch (error) {
      if (error.code !== "EAGAIN") throw error;
      Atomics.wait(pause, 0, 0, 2);
    }
  }
}
const writeOut = (text) => writeAll(1, Buffer.from(text));
const notePid = (pid) => pidPath && fs.appendFileSync(pidPath, `${pid}\n`);
notePid(process.pid);

let sessionId = "fake-session";
let mcpServers = [];
let lastToolValue = null;
let cancelled = false;
const cancelWaiters = [];
const onCancelled = () => new Promise((resolve) => (cancelled ? resolve() : cancelWaiters.push(resolve)));

// The library's line stream over our standard streams; raw steps write to the same descriptor.
const output = new WritableStream({ write: (chunk) => writeAll(1, Buffer.from(chunk)) });
const input = new ReadableStream({
  start(controller) {
    process.stdin.on("data", (chunk) => {
      if (logPath) fs.appendFileSync(logPath, chunk);
      controller.enqueue(new Uint8Array(chunk));
    });
    process.stdin.on("end", () => controller.close());
  },
});

function paddedLine(message, padTo) {
  const line = JSON.stringify(message) + "\n";
  if (!padTo) return line;
  const bare = JSON.stringify({ ...message, pad: "" }) + "\n";
  return JSON.stringify({ ...message, pad: "x".repeat(padTo - Buffer.byteLength(bare)) }) + "\n";
}

// One long-lived MCP client per server entry of the session: initialize and the initialized
// notification once, then each tool call's answer (or error) as it comes.
const mcpClients = new Map();
function mcpClient(server, extraEnv = {}) {
  const key = JSON.stringify([server, extraEnv]);
  const known = mcpClients.get(key);
  if (known) return known;
  const env = { ...process.env, ...extraEnv };
  for (const entry of server.env ?? []) env[entry.name] = entry.value;
  const child = spawn(server.command, server.args ?? [], { env, stdio: ["pipe", "pipe", "inherit"] });
  const pending = new Map();
  let nextId = 1;
  let buffered = "";
  const failAll = (error) => {
    for (const waiter of pending.values()) waiter.reject(error);
    pending.clear();
    mcpClients.delete(key);
  };
  child.stdout.on("data", (chunk) => {
    buffered += chunk.toString("utf8");
    let end;
    while ((end = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      let message;
      try {
        message = JSON.parse(line);
      } catch {
        continue;
      }
      const waiter = pending.get(message.id);
      if (waiter) {
        pending.delete(message.id);
        waiter.resolve(message);
      }
    }
  });
  child.on("error", failAll);
  child.on("exit", () => failAll(new Error("MCP server ended without an answer")));
  const request = (method, params) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      child.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
    });
  const ready = request("initialize", {
    protocolVersion: "2025-06-18",
    capabilities: {},
    clientInfo: { name: "fake-acp-agent", version: "1" },
  }).then(() => child.stdin.write(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n"));
  const client = {
    child,
    call: async (name, args) => {
      await ready;
      return request("tools/call", { name, arguments: args ?? {} });
    },
  };
  mcpClients.set(key, client);
  return client;
}

// The JSON value a tool answered with: its text parsed (the structured content may wrap it).
function toolValue(answer) {
  try {
    return JSON.parse(answer?.result?.content?.[0]?.text ?? "null");
  } catch {
    return null;
  }
}

function pick(value, path) {
  for (const key of path) {
    if (key !== null && typeof key === "object")
      value = (value ?? []).find((item) => Object.entries(key).every(([k, v]) => item?.[k] === v));
    else value = value?.[key];
  }
  return value;
}

const hasMembers = (value, members) =>
  Object.entries(members).every(([key, wanted]) => value?.[key] === wanted);

async function runSteps(steps, client, params) {
  for (const step of steps ?? []) {
    if (step.update) {
      await client.notify("session/update", { sessionId: step.sessionId ?? sessionId, update: step.update });
    } else if (step.permission) {
      const asked = client.request("session/request_permission", { sessionId, ...step.permission });
      if (step.await) await asked.catch(() => {});
      else asked.catch(() => {});
    } else if (step.request) {
      const asked = client.request(step.request.method, step.request.params ?? {});
      if (step.await) await asked.catch(() => {});
      else asked.catch(() => {});
    } else if (step.raw !== undefined) {
      writeOut(step.raw);
    } else if (step.rawLine) {
      writeOut(paddedLine(step.rawLine, step.padTo));
    } else if (step.stderr !== undefined) {
      writeAll(2, Buffer.from(step.stderr));
    } else if (step.stderrHex) {
      writeAll(2, Buffer.from(step.stderrHex.replace(/\s+/g, ""), "hex"));
    } else if (step.sleep) {
      await new Promise((resolve) => setTimeout(resolve, step.sleep));
    } else if (step.waitCancel) {
      await onCancelled();
    } else if (step.hang) {
      await new Promise(() => {});
    } else if (step.exit !== undefined) {
      process.exit(step.exit);
    } else if (step.spawnChild) {
      const stdio = step.holdOutput ? ["ignore", "inherit", "inherit"] : "ignore";
      notePid(spawn("sleep", ["1000"], { stdio }).pid);
    } else if (step.mcpCall) {
      const toolCallId = step.toolCallId ?? "mcp-call-1";
      const args = { ...(step.mcpCall.arguments ?? {}) };
      for (const [name, path] of Object.entries(step.mcpCall.from ?? {})) args[name] = pick(lastToolValue, path);
      await client.notify("session/update", {
        sessionId,
        update: { sessionUpdate: "tool_call", toolCallId, title: step.mcpCall.name, status: "in_progress",
                  rawInput: args },
      });
      const server = mcpClient(mcpServers[0], step.env);
      let answer = await server.call(step.mcpCall.name, args);
      while (step.mcpCall.until && !answer.error && !answer.result?.isError &&
             !hasMembers(toolValue(answer), step.mcpCall.until)) {
        await new Promise((resolve) => setTimeout(resolve, 200));
        answer = await server.call(step.mcpCall.name, args);
      }
      lastToolValue = toolValue(answer);
      const failed = answer.error || answer.result?.isError;
      const update = { sessionUpdate: "tool_call_update", toolCallId, status: failed ? "failed" : "completed",
                       rawOutput: answer.result ?? answer.error };
      if (step.content)
        update.content = (answer.result?.content ?? []).map((item) => ({ type: "content", content: item }));
      await client.notify("session/update", { sessionId, update });
    } else if (step.replyChunks) {
      const update = { sessionUpdate: "agent_message_chunk", content: { type: "text", text: step.replyChunks.text } };
      for (let i = 0; i < step.replyChunks.count; ++i) await client.notify("session/update", { sessionId, update });
    } else if (step.echoEnv) {
      const value = process.env[step.echoEnv];
      const text = value === undefined ? `${step.echoEnv} unset` : `${step.echoEnv}=${value}`;
      await client.notify("session/update", {
        sessionId,
        update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text } },
      });
    } else if (step.echoPrompt) {
      const text = (params?.prompt ?? []).map((block) => block.text ?? "").join("");
      await client.notify("session/update", {
        sessionId,
        update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text } },
      });
    }
  }
}

const defaults = {
  initialize: { protocolVersion: 1, agentCapabilities: { loadSession: true } },
  authenticate: {},
  "session/new": { sessionId },
  "session/load": {},
  "session/set_config_option": { configOptions: [] },
  "session/prompt": { stopReason: "end_turn" },
};

// The steps that run after an answer, still to end: a request that arrives meanwhile waits for
// them, as it would reach an agent that is already on its way out.
let afterSteps = Promise.resolve();

let signedIn = false;
function checkSignIn(method, params) {
  if (!script.auth) return;
  if (method === "authenticate") {
    if (params?.methodId !== script.auth.methodId)
      throw new acp.RequestError(-32602, "Invalid params", { details: `unknown method ${params?.methodId}` });
    if (!process.env[script.auth.variable])
      throw new acp.RequestError(-32603, "Internal error", { details: `${script.auth.variable} is not set` });
    signedIn = true;
  } else if (method === "session/new" && !signedIn) {
    throw acp.RequestError.authRequired();
  }
}

function handler(method) {
  return async ({ params, client }) => {
    await afterSteps;
    checkSignIn(method, params);
    const entry = methods[method] ?? {};
    await runSteps(entry.steps, client, params);
    if (entry.noReply) await new Promise(() => {});
    if (entry.error) throw new acp.RequestError(entry.error.code, entry.error.message, entry.error.data);
    if ((method === "session/new" || method === "session/load") && Array.isArray(params?.mcpServers))
      mcpServers = params.mcpServers;
    const result = entry.result ?? defaults[method];
    if (method === "session/new" && typeof result.sessionId === "string") sessionId = result.sessionId;
    if (method === "session/load" && typeof params?.sessionId === "string") sessionId = params.sessionId;
    // The library writes the answer as soon as this returns, before any timer fires.
    if (entry.after)
      afterSteps = new Promise((resolve) =>
        setTimeout(() => runSteps(entry.after, client).finally(resolve), 20),
      );
    return result;
  };
}

const app = acp.agent({ name: "fake-acp-agent" });
for (const method of Object.keys(defaults)) app.onRequest(method, handler(method));
app.onNotification("session/cancel", async ({ client }) => {
  cancelled = true;
  cancelWaiters.splice(0).forEach((resolve) => resolve());
  await runSteps(script.onCancel, client);
});
const connection = app.connect(acp.ndJsonStream(output, input));
runSteps(script.startup, connection.client);
await connection.closed;
// The MCP servers end with their input, and the agent with them.
for (const { child } of mcpClients.values()) child.stdin.end();
