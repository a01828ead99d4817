// The desktop updates itself as a user meets it: a copy of the tests' build of the program
// (VANTORY_TEST_BINARY), started from a folder of its own, finds release 0.10.11 on a small
// release server that stands in for the cloud, downloads it, verifies its minisign signature
// against the release key the build was configured with (the tests' key, whose secret half is
// VANTORY_TEST_RELEASE_KEY), and on "安装并重启" replaces its own file and starts the release in
// its place with the same arguments. The release is a shell script that writes down how it was
// started. A key in the settings is never trusted, and no release file outlives the program that
// downloaded it.
//
// A build configured without a release key (VANTORY_BINARY, unless
// VANTORY_BINARY_HAS_UPDATE_KEY=1) checks nothing and says that updates are off; a Release build
// is tried the same way with VANTORY_BINARY=<build-release>/vantory.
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
let signedByOther = false;
const folders = [];

/** The Base64 of the minisign signature of `file` made with the secret key `secretKey`. */
function sign(folder, file, secretKey) {
  const signature = path.join(folder, `${path.basename(secretKey)}.minisig`);
  execFileSync("minisign", [
    "-S", "-s", secretKey, "-m", file, "-x", signature, "-t", "version:0.10.11",
  ]);
  return fs.readFileSync(signature).toString("base64");
}

/** A key pair of another publisher: the Base64 of its public key file and its secret key. */
function otherKey(folder) {
  const publicKey = path.join(folder, "other.pub");
  const secretKey = path.join(folder, "other.key");
  execFileSync("minisign", ["-G", "-W", "-f", "-p", publicKey, "-s", secretKey]);
  return { publicKey: fs.readFileSync(publicKey).toString("base64"), secretKey };
}

const UPDATES_OFF = "此版本未配置更新签名公钥，无法自动更新";
const UPDATES_OFF_EN = "This build has no update signing key; automatic updates are off";

/** A copy of the tests' build of the program in a folder of its own: the folder and the copy's
 * path. */
function copyProgram(name) {
  const folder = fs.realpathSync(newHome(name));
  folders.push(folder);
  const copy = path.join(folder, "vantory");
  fs.copyFileSync(process.env.VANTORY_TEST_BINARY, copy);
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
  const other = otherKey(home);
  keys = {
    signature: sign(home, releaseFile, process.env.VANTORY_TEST_RELEASE_KEY),
    otherPublicKey: other.publicKey,
    otherSignature: sign(home, releaseFile, other.secretKey),
  };

  // The manifest carries the signature of the tests' key, or while `signedByOther` holds the
  // signature of another publisher's key.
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
          signature: signedByOther ? keys.otherSignature : keys.signature,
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
    env: { VANTORY_CLOUD_URL: serverUrl },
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
    JSON.stringify({ updaterPublicKey: keys.otherPublicKey }),
  );
  const before = fs.readFileSync(copy);
  // The release of another publisher, whose key is the one in the settings.
  signedByOther = true;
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
    // Checked against the build's key, never the settings' key, which signed it.
    assert.match(refused.error, /^The update was signed with another key than the updater's public key/);
    const install = await desktop.invoke("native_call", { operation: "installUpdate", args: {} });
    assert.equal(install.error, "Download the update first");
    assert.deepEqual(releaseFiles(folder), []);
  } finally {
    signedByOther = false;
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
      env: { VANTORY_CLOUD_URL: serverUrl },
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

test(
  "a build without a release key checks nothing and says that updates are off",
  { skip: process.env.VANTORY_BINARY_HAS_UPDATE_KEY === "1" && "this build has a release key" },
  async () => {
    const otherHome = newHome("update-off-home");
    folders.push(otherHome);
    const asked = requests.length;
    // The variable that once replaced the key of a test build does nothing to the program.
    const desktop = await openDesktop({
      home: otherHome,
      env: {
        VANTORY_CLOUD_URL: serverUrl,
        VANTORY_TEST_UPDATER_PUBLIC_KEY: fs.readFileSync(
          process.env.VANTORY_TEST_RELEASE_KEY.replace(/\.key$/, ".pub"),
          "base64",
        ),
      },
    });
    try {
      await desktop.waitForShell(WAIT);
      for (const operation of ["checkUpdate", "downloadUpdate", "installUpdate"]) {
        const reply = await desktop.invoke("native_call", { operation, args: {} });
        assert.equal(reply.error, UPDATES_OFF, operation);
      }
      const status = await updateOperation(desktop, "updateStatus");
      assert.equal(status.phase, "idle");
      assert.equal(status.error, UPDATES_OFF);

      for (const [locale, text] of [
        ["zh", UPDATES_OFF],
        ["en", UPDATES_OFF_EN],
      ]) {
        await desktop.reload(`localStorage.setItem("vantory.locale", "${locale}")`);
        const entry = await desktop.element("button.update-entry", WAIT);
        // No badge: the entry names no version, only that updates are off.
        const shown = await desktop.run(`const entry = document.querySelector("button.update-entry");
          return { badge: entry.classList.contains("has-update"), title: entry.title,
                   text: entry.textContent };`);
        assert.deepEqual(shown, { badge: false, title: text, text: "" });
        await desktop.command("POST", `/element/${entry}/click`, {});
        await desktop.waitFor(`return ${statusLine} === ${JSON.stringify(text)}`, WAIT);
        // Nothing to check: the dialog offers only to close it.
        const buttons = await desktop.run(
          `return [...document.querySelectorAll(".update-dialog .dialog-actions button")].length`,
        );
        assert.equal(buttons, 1);
        await desktop.screenshot(path.join(artifactDir(), `update-off-${locale}.png`));
        await desktop.run(`document.querySelector(".update-dialog .dialog-actions button").click()`);

        await desktop.run(`window.__VANTORY_SHELL_EVENTS__.emit("show-about", null)`);
        await desktop.waitFor(
          `return document.querySelector(".about-dialog .about-updates-off")?.textContent === ${JSON.stringify(text)}`,
          WAIT,
        );
        assert.equal(
          await desktop.run(`return document.querySelectorAll(".about-dialog button").length`),
          1,
          "only the close button",
        );
      }
    } finally {
      await desktop.close();
    }
    // Neither the page nor the program asked for a release.
    assert.deepEqual(
      requests.slice(asked).filter((line) => /desktop-update|release/.test(line)),
      [],
    );
  },
);
