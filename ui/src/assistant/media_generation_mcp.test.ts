// The draft card as an agent's turn really produces it: the real executable's MCP server, started
// for the project inside an agent turn, answers prepare_media_generation, and the text content of
// that answer, arriving as a completed tool event, must open the generation form. The
// executable's path comes from the build (VANTORY_EXECUTABLE); without it there is nothing to run.

import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";

import { afterAll, describe, expect, test } from "vitest";

import { media_generation_form } from "./tool_presentation";

const executable = process.env.VANTORY_EXECUTABLE;

let home = "";

/** Sends each request line in turn to `vantory mcp --project id` and collects each reply line. */
async function mcp_exchange(project_id: string, requests: object[]): Promise<unknown[]> {
  const child = spawn(executable as string, ["mcp", "--project", project_id], {
    env: { ...process.env, VANTORY_HOME: home, VANTORY_AGENT_KIND: "claude" },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  const iterator = lines[Symbol.asyncIterator]();
  const replies: unknown[] = [];
  try {
    for (const request of requests) {
      child.stdin.write(JSON.stringify(request) + "\n");
      const next = await iterator.next();
      if (next.done) throw new Error("the MCP server ended early");
      replies.push(JSON.parse(next.value));
    }
  } finally {
    child.stdin.end();
    await new Promise((resolve) => child.once("close", resolve));
  }
  return replies;
}

describe.runIf(executable)("the draft of an agent's MCP server opens the form", () => {
  afterAll(() => {
    if (home) rmSync(home, { recursive: true, force: true });
  });

  test("prepare_media_generation", { timeout: 60_000 }, async () => {
    home = mkdtempSync(path.join(tmpdir(), "vantory-draft-"));
    const created = spawnSync(
      executable as string,
      ["tool", "create_project", JSON.stringify({ name: "draft" })],
      { encoding: "utf8", env: { ...process.env, VANTORY_HOME: home }, timeout: 60_000 },
    );
    expect(created.status, created.stderr).toBe(0);
    const project_id: string = JSON.parse(created.stdout).id;

    const [, reply] = (await mcp_exchange(project_id, [
      {
        jsonrpc: "2.0",
        id: 1,
        method: "initialize",
        params: {
          protocolVersion: "2025-11-25",
          capabilities: {},
          clientInfo: { name: "vitest", version: "1" },
        },
      },
      {
        jsonrpc: "2.0",
        id: 2,
        method: "tools/call",
        params: {
          name: "prepare_media_generation",
          arguments: { projectId: project_id, mediaType: "video", prompt: "海浪拍岸" },
        },
      },
    ])) as [unknown, { result: { isError: boolean; content: { type: string; text: string }[] } }];
    expect(reply.result.isError).toBe(false);
    const text = reply.result.content[0].text;

    const form = media_generation_form({
      toolStatus: "completed",
      tool: { toolName: "mcp__vantory__prepare_media_generation" },
      content: [{ type: "content", content: { type: "text", text } }],
    });
    expect(form).toEqual({
      ui: "vantory.media-generation.v1",
      projectId: project_id,
      mediaType: "video",
      prompt: "海浪拍岸",
    });
  });
});
