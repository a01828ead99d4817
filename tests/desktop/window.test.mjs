// The desktop window as a user's page meets it: the page interface, the commands behind it, the
// media server and scheme, the page's own files, and the window's size rules.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { artifactDir, makeTestClip, newHome, openDesktop, removeHome } from "./webdriver.mjs";

describe("the desktop window", () => {
  let home;
  let desktop;
  const call = (operation, args = {}) =>
    desktop.invoke("native_call", { operation, args: { ...args, uiLocale: "en" } });

  before(async () => {
    home = newHome("desktop");
    desktop = await openDesktop({ home });
    await desktop.waitForShell();
  });

  after(async () => {
    await desktop?.close();
        removeHome(home);
  });

  test("bootstrap answers with the loopback media server's base address", async () => {
    const reply = await call("bootstrap");
    assert.equal(reply.error, undefined);
    const match = /^http:\/\/127\.0\.0\.1:(\d+)\/([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})$/.exec(
      reply.value.mediaBaseUrl,
    );
    assert.ok(match, `mediaBaseUrl ${reply.value.mediaBaseUrl}`);
    assert.notEqual(Number(match[1]), 0);
    assert.equal(reply.value.appVersion, "0.10.10");
  });

  test("an imported clip's thumbnail loads through the media server and the media scheme, and the H.264 clip plays", async () => {
    const clip = path.join(home, "clip.mp4");
    makeTestClip(clip);
    const created = await call("createProject", { name: "Window test" });
    assert.equal(created.error, undefined);
    const project = created.value;
    const imported = await call("importAssetPaths", {
      id: project.id,
      revision: project.revision,
      paths: [clip],
    });
    assert.equal(imported.error, undefined, imported.error);
    const asset = imported.value.assets.find((item) => item.kind === "video");
    assert.ok(asset, "the clip became a video asset");
    const base = (await call("bootstrap")).value.mediaBaseUrl;

    // The page may show media from the loopback server and from the media scheme.
    const loadPicture = (address) =>
      desktop.runAsync(
        `const [address, done] = arguments;
         const image = new Image();
         image.onload = () => done({ width: image.naturalWidth, height: image.naturalHeight });
         image.onerror = () => done({ error: "not loaded" });
         image.src = address;`,
        address,
      );
    for (const address of [
      `${base}/${project.id}/thumbnail/${asset.id}`,
      `vantory-media://asset/${project.id}/thumbnail/${asset.id}`,
    ]) {
      const picture = await loadPicture(address);
      assert.equal(picture.error, undefined, address);
      assert.ok(picture.width > 0 && picture.height > 0, address);
    }
    // A fetch by the page itself is outside its policy.
    const fetched = await desktop.runAsync(
      `const [address, done] = arguments;
       fetch(address).then((response) => done({ status: response.status }),
                           (error) => done({ refused: true }));`,
      `${base}/${project.id}/thumbnail/${asset.id}`,
    );
    assert.deepEqual(fetched, { refused: true });

    for (const address of [`${base}/${project.id}/source/${asset.id}`]) {
      const played = await desktop.runAsync(
        `const [address, done] = arguments;
         const video = document.createElement("video");
         video.muted = true;
         video.src = address;
         video.ontimeupdate = () => {
           if (video.currentTime > 0.2) done({ playing: true, width: video.videoWidth });
         };
         video.onerror = () => done({ error: String(video.error && (video.error.message || video.error.code)) });
         document.body.appendChild(video);
         video.play().catch((error) => done({ error: String(error) }));`,
        address,
      );
      assert.deepEqual(played, { playing: true, width: 320 }, address);
    }
  });

  test("an agent subscription opens with its catch-up and closes", async () => {
    const project = (await call("createProject", { name: "Subscribed" })).value;
    const subscribed = await desktop.runAsync(
      `const [projectId, done] = arguments;
       window.__channelMessages = [];
       window.__VANTORY_SHELL__.invoke("agent_subscribe", {
         projectId, onEvent: (message) => window.__channelMessages.push(message) })
         .then((value) => done({ value }), (error) => done({ error: String(error) }));`,
      project.id,
    );
    assert.equal(subscribed.error, undefined, subscribed.error);
    assert.equal(subscribed.value.schemaVersion, 1);
    const first = await desktop.waitFor(
      "return window.__channelMessages.length > 0 && window.__channelMessages[0]",
    );
    const message = typeof first === "string" ? JSON.parse(first) : first;
    assert.equal(message.type, "snapshot");

    const id = subscribed.value.subscriptionId;
    for (const round of ["first", "second"]) {
      const closed = await desktop.invoke("agent_unsubscribe", { subscriptionId: id });
      assert.deepEqual(closed, { value: null }, `${round} unsubscribe`);
    }
    const unknown = await desktop.invoke("agent_unsubscribe", {
      subscriptionId: "never-issued",
    });
    assert.deepEqual(unknown, { value: null });
  });

  test("events from the core reach the page's listeners", async () => {
    const project = (await call("createProject", { name: "Before" })).value;
    await desktop.runAsync(
      `const done = arguments[0];
       window.__projectChanges = [];
       window.__VANTORY_SHELL__.listen("project-changed", (payload) => window.__projectChanges.push(payload))
         .then(() => done(true));`,
    );
    const renamed = await call("renameProject", { id: project.id, revision: project.revision, name: "After" });
    assert.equal(renamed.error, undefined, renamed.error);
    const changes = await desktop.waitFor(
      "return window.__projectChanges.length > 0 && window.__projectChanges",
    );
    assert.equal(changes[0].projectId, project.id);
  });

  for (const [what, command, payload, expected] of [
    ["a command name one letter off", "native_calls", { operation: "refresh", args: {} }, /^command native_calls not found$/],
    ["a capital letter", "Native_call", { operation: "refresh", args: {} }, /^command Native_call not found$/],
    ["native_call without args", "native_call", { operation: "refresh" }, /`args` of command `native_call`/],
    ["native_call without an operation", "native_call", { args: {} }, /`operation` of command `native_call`/],
    ["agent_unsubscribe without an id", "agent_unsubscribe", {}, /`subscriptionId` of command `agent_unsubscribe`/],
  ]) {
    test(`the shell refuses ${what}`, async () => {
      const reply = await desktop.invoke(command, payload);
      assert.match(reply.error ?? "", expected);
    });
  }

  test("the bridge's refresh gets its own reply object back while nothing changed", async () => {
    const same = await desktop.runAsync(
      `const done = arguments[0];
       (async () => {
         // A job of an earlier test may still be finishing: the data must settle first.
         let first;
         let second = await window.pelmora.refresh();
         for (let tries = 0; tries < 20 && first !== second; tries++) {
           first = second;
           second = await window.pelmora.refresh();
         }
         await window.pelmora.createProject("Refresh test");
         const third = await window.pelmora.refresh();
         done({
           kept: first === second,
           replaced: third !== second,
           listed: third.projects.some((project) => project.name === "Refresh test"),
         });
       })().catch((error) => done({ error: String(error) }));`,
    );
    assert.deepEqual(same, { kept: true, replaced: true, listed: true });
  });

  test("an operation's failure reaches the page as its message", async () => {
    const reply = await call("renameProject", { id: "not-a-uuid", revision: 0, name: "x" });
    assert.equal(typeof reply.error, "string");
    assert.ok(reply.error.length > 0);
  });

  test("page files come only from the embedded table", async () => {
    const reply = await desktop.runAsync(
      `const done = arguments[0];
       Promise.all(["/index.html", "/no-such-file.js", "/INDEX.html", "/brand/"].map((file) =>
         fetch(file).then(async (response) => [response.status, (await response.text()).length],
                          (error) => ["failed", String(error)])))
         .then(done);`,
    );
    assert.equal(reply[0][0], 200);
    assert.ok(reply[0][1] > 0);
    for (const answer of reply.slice(1)) {
      assert.ok(answer[0] === 404 || answer[0] === "failed", JSON.stringify(answer));
      if (answer[0] === 404) assert.equal(answer[1], 0);
    }
  });

  test("the window starts maximized, un-maximizes to 1480×960 and keeps 1100×760 at least", async () => {
    const shot = path.join(artifactDir(), "window-maximized.png");
    // The whole screen, so that the window's own menu bar is in the picture too.
    execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "x11grab", "-i", process.env.DISPLAY,
                            "-frames:v", "1", shot]);
    await desktop.screenshot(path.join(artifactDir(), "window-page.png"));
    // The menu bar's labels are light on its dark background: of the top rows of the screen (the
    // window manager's title, then the bar) those whose commonest colour is dark hold light text.
    const top = execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-i", shot, "-vf", "crop=400:50:0:0",
                                        "-f", "rawvideo", "-pix_fmt", "gray", "-"]);
    let brightest = 0;
    let darkRows = 0;
    for (let row = 0; row < 50; row += 1) {
      const line = top.subarray(row * 400, (row + 1) * 400);
      const counts = new Map();
      for (const value of line) counts.set(value, (counts.get(value) ?? 0) + 1);
      const common = [...counts].sort((a, b) => b[1] - a[1])[0][0];
      if (common > 40) continue;
      darkRows += 1;
      brightest = Math.max(brightest, ...line);
    }
    assert.ok(darkRows > 10, `the dark menu bar is at the top (${darkRows} rows)`);
    assert.ok(brightest > 180, `the menu bar's labels are light (brightest ${brightest})`);
    const screen = await desktop.run("return { width: screen.availWidth, height: screen.availHeight }");
    // The window's rectangle is its inner size (menu bar and page) without the frame.
    const rect = () => desktop.command("GET", "/window/rect");
    const rectUntil = async (check) => {
      const deadline = Date.now() + 30000;
      for (;;) {
        const now = await rect();
        if (check(now) || Date.now() > deadline) return now;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    };
    const maximized = await rectUntil((now) => now.width === screen.width);
    assert.equal(maximized.width, screen.width, `maximized ${JSON.stringify(maximized)}`);

    await desktop.runAsync(
      "const done = arguments[0]; window.__VANTORY_SHELL__.toggleMaximize().then(() => done(true));",
    );
    const restored = await rectUntil((now) => now.width === 1480);
    assert.deepEqual([restored.width, restored.height], [1480, 960]);

    await desktop.command("POST", "/window/rect", { width: 640, height: 480 }).catch(() => {});
    const shrunk = await rectUntil((now) => now.width < 1480);
    assert.deepEqual([shrunk.width, shrunk.height], [1100, 760]);

    await desktop.runAsync(
      "const done = arguments[0]; window.__VANTORY_SHELL__.toggleMaximize().then(() => done(true));",
    );
    const again = await rectUntil((now) => now.width === screen.width);
    assert.equal(again.width, screen.width);
  });
});
