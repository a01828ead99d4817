// The assistant in the real desktop window: the user types a request for the agent found at the
// "kimiPath" setting (the fake ACP agent), the panel shows the run and the agent's permission
// prompt, the user allows the call, and the agent renames the project through the program's own
// MCP server.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { artifactDir, newHome, openDesktop, removeHome } from "./webdriver.mjs";
import { chooseKimi, sendToAssistant } from "./assistant_panel.mjs";

let home;
let desktop;

function vantory(args) {
  return JSON.parse(
    execFileSync(process.env.VANTORY_BINARY, args, {
      env: { ...process.env, VANTORY_HOME: home },
      encoding: "utf8",
    }),
  );
}

before(async () => {
  home = newHome("assistant");
  fs.writeFileSync(
    path.join(home, "settings.json"),
    JSON.stringify({ kimiPath: process.env.FAKE_ACP_AGENT }),
  );
});

after(async () => {
  await desktop?.close();
  removeHome(home);
});

test("a request typed in the panel runs the agent, whose permitted tool call renames the project", async () => {
  const project = vantory(["create_project", JSON.stringify({ name: "Talk" })]);
  const script = path.join(home, "script.json");
  const rename = {
    projectId: project.id,
    expectedRevision: project.revision,
    name: "采访精剪",
  };
  fs.writeFileSync(
    script,
    JSON.stringify({
      methods: {
        "session/prompt": {
          steps: [
            {
              permission: {
                toolCall: {
                  toolCallId: "rename-1",
                  title: "rename_project",
                  kind: "edit",
                  rawInput: rename,
                },
                options: [
                  { optionId: "allow", name: "Allow once", kind: "allow_once" },
                  { optionId: "reject", name: "Reject", kind: "reject_once" },
                ],
              },
              await: true,
            },
            {
              mcpCall: { name: "rename_project", arguments: rename },
              toolCallId: "rename-1",
            },
            {
              update: {
                sessionUpdate: "agent_message_chunk",
                content: { type: "text", text: "已把项目改名为「采访精剪」。" },
              },
            },
          ],
        },
      },
    }),
  );
  desktop = await openDesktop({ home, env: { FAKE_ACP_SCRIPT: script } });
  await chooseKimi(desktop);

  await sendToAssistant(desktop, "把项目改名为采访精剪");

  await desktop.waitFor(
    "return document.querySelector('article[data-streaming] .run-status')",
    {
      timeoutMs: 60_000,
    },
  );
  await desktop.waitFor("return document.querySelector('.permission-prompt')", {
    timeoutMs: 60_000,
  });
  const label = await desktop.run(
    "return document.querySelector('.permission-prompt .permission-label').textContent",
  );
  assert.equal(label, "重命名项目");
  await desktop.screenshot(
    path.join(artifactDir(), "assistant-permission.png"),
  );
  const allow = await desktop.element(".permission-prompt .permission-option");
  await desktop.command("POST", `/element/${allow}/click`, {});

  const reply = await desktop.waitFor(
    `const done = [...document.querySelectorAll("article.chat-message.assistant:not([data-streaming])")];
     return done.length > 0 && done[done.length - 1].textContent;`,
    { timeoutMs: 90_000 },
  );
  assert.match(reply, /已把项目改名为「采访精剪」。/);
  await desktop.screenshot(path.join(artifactDir(), "assistant-done.png"));
  // The frame's project button shows the new name once its refresh brings the renamed project.
  await desktop.waitFor(
    "return document.querySelector('.project-navigation')?.textContent.includes('采访精剪')",
    { timeoutMs: 60_000 },
  );

  const listed = await desktop.invoke("native_call", {
    operation: "bootstrap",
    args: { uiLocale: "en" },
  });
  assert.equal(listed.error, undefined);
  assert.deepEqual(
    listed.value.projects.map((item) => [item.id, item.name]),
    [[project.id, "采访精剪"]],
  );
});
