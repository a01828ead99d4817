// A picture an agent generates, followed by the page in the real desktop window: the fake ACP
// agent's turn calls `generate_image` through the program's own MCP server against the fake
// cloud (`vantory-fake-cloud`), the assistant's tasks button counts the running job, and once the
// cloud has finished it the tasks drawer shows the picture and the asset bin holds it, without a
// reload of the page.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { after, before, test } from "node:test";

import { artifactDir, newHome, openDesktop, removeHome } from "./webdriver.mjs";
import { chooseKimi, sendToAssistant } from "./assistant_panel.mjs";

const TOKEN = "desktop-test-token";
// How many times the page asks for the job before the fake cloud reports it finished.
// The page asks once per sync (every 3 s), so the job runs for several syncs.
const GETS_BEFORE_SUCCESS = 6;

let home;
let desktop;
let cloud;

function vantory(args) {
  return JSON.parse(
    execFileSync(process.env.VANTORY_BINARY, args, {
      env: { ...process.env, VANTORY_HOME: home },
      encoding: "utf8",
    }),
  );
}

/** Starts the fake cloud and answers its address once it listens. */
function startCloud(picture) {
  cloud = spawn(process.env.VANTORY_FAKE_CLOUD, [String(GETS_BEFORE_SUCCESS), picture], {
    env: { ...process.env, VANTORY_CLOUD_TOKEN: TOKEN },
    stdio: ["pipe", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: cloud.stdout });
    lines.once("line", (line) => resolve(line.trim()));
    cloud.once("exit", (code) => reject(new Error(`the fake cloud ended with ${code}`)));
  });
}

before(async () => {
  home = newHome("tasks");
  fs.writeFileSync(
    path.join(home, "settings.json"),
    JSON.stringify({ kimiPath: process.env.FAKE_ACP_AGENT }),
  );
});

after(async () => {
  await desktop?.close();
  if (cloud && cloud.exitCode === null) {
    const ended = new Promise((resolve) => cloud.once("exit", resolve));
    cloud.stdin.end();
    await ended;
  }
  removeHome(home);
});

test("a picture that the agent's turn generates shows as a task and lands in the asset bin", async () => {
  const picture = path.join(home, "cat.png");
  execFileSync("ffmpeg", [
    "-nostdin", "-v", "error", "-y",
    "-f", "lavfi", "-i", "color=c=orange:s=96x64", "-frames:v", "1", picture,
  ]);
  const cloudUrl = await startCloud(picture);
  const project = vantory(["create_project", JSON.stringify({ name: "Cats" })]);
  const requestKey = randomUUID();
  const script = path.join(home, "script.json");
  fs.writeFileSync(
    script,
    JSON.stringify({
      methods: {
        "session/prompt": {
          steps: [
            {
              mcpCall: {
                name: "generate_image",
                arguments: {
                  projectId: project.id,
                  requestKey,
                  input: {
                    mediaType: "image",
                    modelId: "flux-dev",
                    prompt: "一只橘猫",
                    aspectRatio: "1:1",
                    imageCount: 1,
                  },
                  priceVersion: "pv-1",
                  quotedCostUnits: 30,
                },
              },
              toolCallId: "generate-1",
              // An outside agent gets none of the program's secrets; the login the program's
              // MCP server finds in the credential store is given to it here instead.
              env: { VANTORY_CLOUD_TOKEN: TOKEN },
            },
            {
              update: {
                sessionUpdate: "agent_message_chunk",
                content: { type: "text", text: "已提交图片生成任务。" },
              },
            },
          ],
        },
      },
    }),
  );
  desktop = await openDesktop({
    home,
    env: { FAKE_ACP_SCRIPT: script, VANTORY_CLOUD_URL: cloudUrl, VANTORY_CLOUD_TOKEN: TOKEN },
  });
  await chooseKimi(desktop);

  await sendToAssistant(desktop, "画一只橘猫");

  // The tasks button soon counts the running job, which the MCP server of the agent's turn
  // recorded as the agent's.
  await desktop.waitFor("return document.querySelector('.creation-tasks')?.title === '1 进行中'", {
    timeoutMs: 60_000,
  });
  const record = path.join(home, "projects", project.id, "generation-jobs", `${requestKey}.json`);
  assert.equal(JSON.parse(fs.readFileSync(record, "utf8")).source.origin, "agent");
  await desktop.screenshot(path.join(artifactDir(), "tasks-running.png"));

  // Once the cloud has finished the job, the drawer shows it with its picture.
  await desktop.waitFor("return document.querySelector('.creation-tasks')?.title === '项目任务'", {
    timeoutMs: 60_000,
  });
  const tasks = await desktop.element(".creation-tasks");
  await desktop.command("POST", `/element/${tasks}/click`, {});
  const row = await desktop.element("#project-task-workspace .project-task-row", {
    timeoutMs: 60_000,
  });
  const state = await desktop.run(
    "return document.querySelector('#project-task-workspace .project-task-state').textContent",
  );
  assert.equal(state, "已生成");
  await desktop.command("POST", `/element/${row}/click`, {});
  await desktop.waitFor(
    `const image = document.querySelector('.project-task-results img');
     return !!image && image.complete && image.naturalWidth > 0;`,
    { timeoutMs: 60_000 },
  );
  await desktop.screenshot(path.join(artifactDir(), "tasks-done.png"));

  // The picture is in the asset bin of the page that never reloaded.
  const listed = await desktop.waitFor(
    `return [...document.querySelectorAll('.asset-grid .asset-name')].map((name) => name.textContent).join('|')`,
    { timeoutMs: 60_000 },
  );
  const stored = JSON.parse(
    fs.readFileSync(path.join(home, "projects", project.id, "project.json"), "utf8"),
  );
  const images = stored.assets.filter((asset) => asset.kind === "image");
  assert.equal(images.length, 1);
  assert.deepEqual(listed.split("|"), [images[0].name]);
});
