// Stock media found and imported by an agent in the real desktop window: the fake ACP agent
// searches the libraries' fakes (`vantory-fake-stock`) through the program's MCP server, imports
// the first Unsplash candidate and follows its job; the asset shows in the bin, and its details
// carry the photographer's credit with the licence's demand and the way to the source page.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { after, before, test } from "node:test";

import { artifactDir, newHome, openAssetDetails, openDesktop, removeHome } from "./webdriver.mjs";
import { chooseKimi, sendToAssistant } from "./assistant_panel.mjs";

let home;
let desktop;
let fakeStock;
let stockEnv;
let keyring;
let busAddress;

// The programs never hand a stock key to a child, so the agent's MCP server reads it from the
// keyring: a private session bus with its own unlocked keyring, ended when its input closes.
const KEYRING = `
set -u
home=$1
exec 3<&0
(
  export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
  export XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/bus"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \\
    >/dev/null 2>&1 </dev/null 3<&- &
  bus=$!
  printf 'vantory-test-keyring' |
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 3<&- &
  daemon=$!
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \\
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; do
    kill -0 "$daemon" 2>/dev/null && kill -0 "$bus" 2>/dev/null || exit 1
    sleep 0.05
  done
  printf 'address %s\\n' "$DBUS_SESSION_BUS_ADDRESS"
  cat <&3 >/dev/null
  kill "$daemon" "$bus" 2>/dev/null
  wait "$daemon" "$bus" 2>/dev/null
) &
wait
`;

async function firstLine(stream) {
  const lines = readline.createInterface({ input: stream });
  const { value } = await lines[Symbol.asyncIterator]().next();
  return value;
}

function vantory(args) {
  return JSON.parse(
    execFileSync(process.env.VANTORY_BINARY, args, {
      env: { ...process.env, VANTORY_HOME: home },
      encoding: "utf8",
    }),
  );
}

before(async () => {
  home = newHome("stock");
  fs.writeFileSync(
    path.join(home, "settings.json"),
    JSON.stringify({ kimiPath: process.env.FAKE_ACP_AGENT }),
  );
  // The fakes print where they listen, then serve until their input closes.
  fakeStock = spawn(process.env.FAKE_STOCK, [], { stdio: ["pipe", "pipe", "inherit"] });
  stockEnv = JSON.parse(await firstLine(fakeStock.stdout)).environment;
  keyring = spawn("sh", ["-c", KEYRING, "sh", path.join(home, "keyring")], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  busAddress = (await firstLine(keyring.stdout)).replace(/^address /, "");
  for (const [account, secret] of [["pexels:apiKey", "pk"], ["pixabay:apiKey", "xk"], ["unsplash:apiKey", "uk"]])
    execFileSync("secret-tool", ["store", "--label=test", "service", "vantory-stock", "account", account], {
      input: secret,
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress },
    });
});

after(async () => {
  await desktop?.close();
  for (const child of [fakeStock, keyring]) {
    if (!child || child.exitCode !== null) continue;
    const ended = new Promise((resolve) => child.once("exit", resolve));
    child.stdin.end();
    await ended;
  }
  removeHome(home);
});

// The fake agent's answer to a prompt: these steps, written to a script file of the test's home.
function promptScript(name, steps) {
  const script = path.join(home, name);
  fs.writeFileSync(script, JSON.stringify({ methods: { "session/prompt": { steps } } }));
  return script;
}

// An import of the first candidate (of the given library) in the result of the step before.
function importing(project, toolCallId, provider) {
  return {
    mcpCall: {
      name: "import_online_asset",
      arguments: { projectId: project.id, expectedRevision: project.revision },
      from: { candidateId: ["results", provider ? { provider } : 0, "candidateId"] },
    },
    toolCallId,
  };
}

// The job of the import before, asked for until it is done, and the agent's closing words.
function followedAndSaid(toolCallId, text) {
  return [
    {
      mcpCall: {
        name: "get_asset_acquisition_job",
        from: { jobId: ["id"] },
        until: { status: "done" },
      },
      toolCallId,
    },
    { update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text } } },
  ];
}

function openWithScript(script) {
  return openDesktop({
    home,
    env: { FAKE_ACP_SCRIPT: script, ...stockEnv, DBUS_SESSION_BUS_ADDRESS: busAddress },
  });
}

test("an agent imports the first Unsplash candidate of its search, credited in the bin", async () => {
  const project = vantory(["create_project", JSON.stringify({ name: "Stock" })]);
  const script = promptScript("script.json", [
    {
      mcpCall: {
        name: "search_online_assets",
        arguments: { projectId: project.id, query: "sea", kind: "image" },
      },
      toolCallId: "search-1",
    },
    importing(project, "import-1", "unsplash"),
    ...followedAndSaid("job-1", "已导入 Unsplash 图片。"),
  ]);
  desktop = await openWithScript(script);
  await chooseKimi(desktop);
  await sendToAssistant(desktop, "找一张海的图片导入");

  const reply = await desktop
    .waitFor(
      `const done = [...document.querySelectorAll("article.chat-message.assistant:not([data-streaming])")];
       return done.length > 0 && done[done.length - 1].textContent;`,
      { timeoutMs: 60_000 },
    )
    .catch(async (error) => {
      await desktop.screenshot(path.join(artifactDir(), "stock-import-stuck.png"));
      const chat = await desktop.run(
        "return [...document.querySelectorAll('.tool-call')].map((call) => call.textContent).join('\\n')",
      );
      throw new Error(`${error.message}\nthe page shows: ${chat}`);
    });
  assert.match(reply, /已导入 Unsplash 图片。/);
  const completed = await desktop.run(
    `return [...document.querySelectorAll(".tool-call[data-status=completed] .tool-call-label")]
       .map((label) => label.textContent);`,
  );
  const calls = await desktop.run(
    "return [...document.querySelectorAll('.tool-call')].map((call) => call.textContent).join('\\n')",
  );
  assert.deepEqual(completed, ["搜索在线素材", "导入在线素材", "查询素材下载进度"], calls);
  await desktop.screenshot(path.join(artifactDir(), "stock-import-chat.png"));

  const stored = vantory(["get_project", JSON.stringify({ projectId: project.id })]);
  const asset = stored.assets.find((item) => item.source?.provider === "unsplash");
  assert.ok(asset, "the Unsplash photo is an asset of the project");
  assert.equal(stored.revision, project.revision + 1);
  const candidates = fs.readdirSync(path.join(home, "projects", project.id, "stock-candidates"));
  assert.equal(candidates.length, 4, "one candidate of each image library");

  const tile = `.asset-tile[data-asset-id="${asset.id}"]`;
  await desktop.waitFor(
    `document.querySelector('.asset-tab')?.click();
     return document.querySelector(${JSON.stringify(tile)}) !== null`,
    { timeoutMs: 60_000 },
  );
  await openAssetDetails(desktop, tile, "查看详情");
  const facts = await desktop.waitFor(
    "return document.querySelector('.asset-facts')?.textContent",
    { timeoutMs: 60_000 },
  );
  assert.ok(
    facts.includes(`${asset.source.attribution}（使用时需按许可署名）`),
    `the credit and the licence's demand: ${facts}`,
  );
  assert.ok(facts.includes("来源页面"), facts);
  await desktop.screenshot(path.join(artifactDir(), "stock-import-details.png"));
});

// Pixabay's fake answers its search and the item's detail, not its file: the download answers
// 404. The agent goes on at once to import an Unsplash photo, whose job is then the newest; the
// failed one is still told as a user's download would be, and its step reads failed.
test("an agent's import whose file answers 404 raises the notice and reads failed", async () => {
  await desktop?.close();
  const project = vantory(["create_project", JSON.stringify({ name: "Stock 404" })]);
  const search = (provider, toolCallId) => ({
    mcpCall: {
      name: "search_online_assets",
      arguments: { projectId: project.id, query: "sea", kind: "image", providers: [provider] },
    },
    toolCallId,
  });
  const script = promptScript("script-404.json", [
    search("pixabay", "search-pixabay"),
    importing(project, "import-pixabay"),
    search("unsplash", "search-unsplash"),
    importing(project, "import-unsplash"),
    ...followedAndSaid("job-unsplash", "已导入 Unsplash 图片。"),
  ]);
  desktop = await openWithScript(script);
  await chooseKimi(desktop);
  await desktop.waitFor(
    `return document.querySelector(".project-navigation")?.textContent.includes("Stock 404")`,
    { timeoutMs: 60_000 },
  );
  await sendToAssistant(desktop, "导入一张海的图片，先试 Pixabay");

  const statuses = () =>
    desktop.run(
      `return [...document.querySelectorAll("article.chat-message.assistant .tool-call")]
         .map((call) => call.querySelector(".tool-call-label").textContent + ": " +
                        call.getAttribute("data-status"));`,
    );
  const notice = await desktop
    .waitFor("return document.querySelector('.toast .toast-text')?.textContent", {
      timeoutMs: 60_000,
    })
    .catch(async (error) => {
      await desktop.screenshot(path.join(artifactDir(), "stock-import-404-no-notice.png"));
      throw new Error(`${error.message}\nthe steps: ${JSON.stringify(await statuses())}`);
    });
  assert.equal(notice, "素材下载失败：网络服务返回了无法使用的回复，请稍后重试。");
  const details = await desktop.run(
    "return document.querySelector('.toast .failure-details pre')?.textContent",
  );
  assert.equal(details, "资源平台返回 HTTP 404");
  await desktop.waitFor(
    `const done = [...document.querySelectorAll("article.chat-message.assistant:not([data-streaming])")];
     return done.length > 0 && done[done.length - 1].textContent.includes("已导入 Unsplash 图片。");`,
    { timeoutMs: 60_000 },
  );
  await desktop.waitFor(
    `return document.querySelector(".tool-call[data-status=failed]") !== null`,
    { timeoutMs: 60_000 },
  );
  assert.deepEqual(await statuses(), [
    "搜索在线素材: completed",
    "导入在线素材: failed",
    "搜索在线素材: completed",
    "导入在线素材: completed",
    "查询素材下载进度: completed",
  ]);
  const summary = await desktop.run(
    `const done = [...document.querySelectorAll("article.chat-message.assistant:not([data-streaming])")];
     return done[done.length - 1].querySelector(".execution-record > summary").getAttribute("aria-label");`,
  );
  assert.equal(summary, "搜索在线素材、导入在线素材、查询素材下载进度，5 次调用，失败");
  await desktop.screenshot(path.join(artifactDir(), "stock-import-404.png"));

  const stored = vantory(["get_project", JSON.stringify({ projectId: project.id })]);
  assert.deepEqual(
    stored.assets.map((asset) => asset.source?.provider),
    ["unsplash"],
  );
});
