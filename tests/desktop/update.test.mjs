// The desktop updates itself as a user meets it: a copy of the built program, started from a
// folder of its own, finds release 0.10.11 on a small release server that stands in for the
// cloud, downloads it, verifies its minisign signature against the test's key (handed to the
// test build through VANTORY_TEST_UPDATER_PUBLIC_KEY), and on "安装并重启" replaces its own file
// and starts the release in its place with the same arguments. The release is a shell script that
// writes down how it was started. A key in the settings is never trusted, and no release file
// outlives the program that downloaded it.
//
// The tests also run against a Release build: VANTORY_BINARY=<build>/vantory; the install test
// then fails by design, since that build trusts its built-in key alone.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { artifactDir, newHome, openDesktop, removeHome, waitUntil } from "./webdriver.mjs";

const WAIT = { timeoutMs: 60000 };

let home;
let programDir;
let program;
let marker;
let release;
let keys;
let server;
let serverUrl;
const requests = [];
const folders = [];

function makeKeyAndSign(folder, file) {
  const publicKey = path.join(folder, "release.pub");
  const secretKey = path.join(folder, "release.key");
  execFileSync("minisign", ["-G", "-W", "-f", "-p", publicKey, "-s", secretKey]);
  const signature = path.join(folder, "release.minisig");
  execFileSync("minisign", [
    "-S", "-s", secretKey, "-m", file, "-x", signature, "-t", "version:0.10.11",
  ]);
  return {
    publicKey: fs.readFileSync(publicKey).toString("base64"),
    signature: fs.readFileSync(signature).toString("base64"),
  };
}

/** A copy of the built program in a folder of its own: the folder and the copy's path. */
function copyProgram(name) {
  const folder = fs.realpathSync(newHome(name));
  folders.push(folder);
  const copy = path.join(folder, "vantory");
  fs.copyFileSync(process.env.VANTORY_BINARY, copy);
  fs.chmodSync(copy, 0o755);
  return { folder, copy };
}

/** The release files beside a program. */
function releaseFiles(folder) {
  return fs.readdirSync(folder).filter((name) => name.startsWith(".vantory-update-"));
}

/** Runs one update operation from the page; its reply is the update status. */
async function updateOperation(desktop, operation) {
  const reply = await desktop.invoke("native_call", { operation, args: {} });
  assert.ok(!reply.error, `${operation}: ${reply.error}`);
  return reply.value;
}

before(async () => {
  home = newHome("update-home");
  folders.push(home);
  ({ folder: programDir, copy: program } = copyProgram("update-program"));

  // The release records the path it was started as and its arguments, one a line, written
  // whole before the file appears.
  marker = path.join(home, "restarted.txt");
  const script = [
    "#!/bin/sh",
    `printf '%s\\n' "$0" "$@" > '${marker}.part'`,
    `mv '${marker}.part' '${marker}'`,
    "",
  ].join("\n");
  const releaseFile = path.join(home, "release.sh");
  fs.writeFileSync(releaseFile, script);
  release = fs.readFileSync(releaseFile);
  keys = makeKeyAndSign(home, releaseFile);

  server = http.createServer((request, response) => {
    requests.push(`${request.method} ${request.url}`);
    if (request.method === "GET" && request.url === "/api/desktop-update/linux/x86_64/0.10.10") {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(
        JSON.stringify({
          version: "0.10.11",
          notes: "A faster export",
          pub_date: "2026-12-01T00:00:00Z",
          url: `${serverUrl}/release/vantory-0.10.11`,
          signature: keys.signature,
        }),
      );
      return;
    }
    if (request.method === "GET" && request.url === "/release/vantory-0.10.11") {
      response.writeHead(200, {
        "content-type": "application/octet-stream",
        "content-length": String(release.length),
      });
      response.end(release);
      return;
    }
    request.resume();
    response.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  serverUrl = `http://127.0.0.1:${server.address().port}`;
});

after(async () => {
  await new Promise((resolve) => server.close(resolve));
  for (const folder of folders) {
    removeHome(folder);
  }
});

/** The arguments of a running process, argv[0] first. */
function commandLine(pid) {
  return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
}

const statusLine = `document.querySelector('.update-dialog [role="status"]')?.textContent`;

/** The WebDriver id of the update dialog's enabled button with the text `label`. */
async function dialogButton(desktop, label) {
  const xpath =
    `//section[contains(@class,"update-dialog")]` +
    `//button[normalize-space(.)="${label}" and not(@disabled)]`;
  return waitUntil(
    async () => {
      const found = await desktop
        .command("POST", "/element", { using: "xpath", value: xpath })
        .catch(() => null);
      return found && Object.values(found)[0];
    },
    `the button ${label}`,
    60000,
  );
}

test("the user downloads the release and the program restarts into it", async () => {
  const desktop = await openDesktop({
    home,
    binary: program,
    env: { VANTORY_CLOUD_URL: serverUrl, VANTORY_TEST_UPDATER_PUBLIC_KEY: keys.publicKey },
  });
  try {
    await desktop.waitForShell(WAIT);
    await desktop.reload(`localStorage.setItem("vantory.locale", "zh")`);

    const entry = await desktop.element("button.update-entry", WAIT);
    await desktop.command("POST", `/element/${entry}/click`, {});
    await desktop.waitFor(`return ${statusLine} === "发现新版本 · v0.10.11"`, WAIT);
    assert.ok(requests.includes("GET /api/desktop-update/linux/x86_64/0.10.10"));

    await desktop.command("POST", `/element/${await dialogButton(desktop, "下载更新")}/click`, {});
    await desktop.waitFor(`return ${statusLine} === "更新已下载 · v0.10.11"`, WAIT);
    const note = `document.querySelector('.update-dialog .update-note')?.textContent`;
    await desktop.waitFor(`return ${note} === "安装更新将关闭并重新启动 Vantory。"`, WAIT);
    await desktop.screenshot(path.join(artifactDir(), "update-ready.png"));

    const pid = desktop.appPid();
    assert.ok(pid, "the copy of the program runs");
    const started = commandLine(pid);
    assert.equal(fs.realpathSync(`/proc/${pid}/exe`), program);

    const install = await dialogButton(desktop, "安装并重启");
    // The program replaces itself while the click is answered, so the answer may never come;
    // the driver's end settles the request.
    desktop.command("POST", `/element/${install}/click`, {}).catch(() => {});
    await waitUntil(() => fs.existsSync(marker), "the release to start", 60000);

    const [startedAs, ...args] = fs.readFileSync(marker, "utf8").split("\n").slice(0, -1);
    assert.equal(startedAs, program);
    assert.deepEqual(args, started.slice(1));
    assert.ok(fs.readFileSync(program).equals(release), "the copy holds the release");
    assert.ok(requests.includes("GET /release/vantory-0.10.11"));
    // Nothing of the download is left beside the program.
    assert.deepEqual(fs.readdirSync(programDir), ["vantory"]);
  } finally {
    await desktop.close();
  }
});

test("a key in the settings is not trusted: the release is refused and nothing changes", async () => {
  const { folder, copy } = copyProgram("update-untrusted");
  const otherHome = newHome("update-untrusted-home");
  folders.push(otherHome);
  fs.writeFileSync(
    path.join(otherHome, "settings.json"),
    JSON.stringify({ updaterPublicKey: keys.publicKey }),
  );
  const before = fs.readFileSync(copy);
  const desktop = await openDesktop({
    home: otherHome,
    binary: copy,
    env: { VANTORY_CLOUD_URL: serverUrl },
  });
  try {
    await desktop.waitForShell(WAIT);
    assert.equal((await updateOperation(desktop, "checkUpdate")).phase, "available");
    const refused = await updateOperation(desktop, "downloadUpdate");
    assert.equal(refused.phase, "available");
    // Checked against the built-in key: the key of another publisher, or (while the build
    // carries no well-formed key) that key's own error; never the settings' key, which signed it.
    assert.match(
      refused.error,
      /^(The update was signed with another key than the updater's public key|The updater public key is not )/,
    );
    const install = await desktop.invoke("native_call", { operation: "installUpdate", args: {} });
    assert.equal(install.error, "Download the update first");
    assert.deepEqual(releaseFiles(folder), []);
  } finally {
    await desktop.close();
  }
  assert.ok(fs.readFileSync(copy).equals(before), "the program is unchanged");
});

test("a release downloaded but not installed is gone once the program ends, and at the next start", async () => {
  const { folder, copy } = copyProgram("update-left");
  const otherHome = newHome("update-left-home");
  folders.push(otherHome);
  const start = () =>
    openDesktop({
      home: otherHome,
      binary: copy,
      env: { VANTORY_CLOUD_URL: serverUrl, VANTORY_TEST_UPDATER_PUBLIC_KEY: keys.publicKey },
    });
  let desktop = await start();
  try {
    await desktop.waitForShell(WAIT);
    assert.equal((await updateOperation(desktop, "checkUpdate")).phase, "available");
    assert.equal((await updateOperation(desktop, "downloadUpdate")).phase, "ready");
    assert.equal(releaseFiles(folder).length, 1, "the release waits beside the program");
  } finally {
    await desktop.close();
  }
  assert.deepEqual(releaseFiles(folder), []);

  // What a download killed with the program leaves, and a file of another name.
  const killed = path.join(folder, ".vantory-update-5d41402abc4b2a76b9719d911017c592.part");
  fs.writeFileSync(killed, "half a release");
  fs.writeFileSync(path.join(folder, "notes.txt"), "kept");
  desktop = await start();
  try {
    await desktop.waitForShell(WAIT);
    await waitUntil(() => releaseFiles(folder).length === 0, "the start-up clean-up", 60000);
  } finally {
    await desktop.close();
  }
  assert.deepEqual(fs.readdirSync(folder).sort(), ["notes.txt", "vantory"]);
});
