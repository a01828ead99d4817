// Drives the real desktop window end to end: WebKitGTK's WebDriver (WebKitWebDriver) starts the
// built `vantory` (path in VANTORY_BINARY) with no argument under the current X display, attaches
// to the web view it shows, and runs script in the page, as a user's page would.
//
//   import { openDesktop } from "./webdriver.mjs";
//   const desktop = await openDesktop({ home });      // home: a temporary VANTORY_HOME
//   const reply = await desktop.invoke("native_call", { operation: "bootstrap", args: {} });
//   await desktop.waitFor("return document.querySelector('main') !== null");
//   await desktop.screenshot(path.join(artifactDir(), "home.png"));
//   await desktop.close();
//
// openDesktop({ home, env = {}, args = [], binary }) starts a window manager (openbox, when
// installed, so that the window can be maximized and keeps its size limits) and the driver on a
// free port, then opens a session. The program gets VANTORY_AUTOMATION=1 (without it the page
// cannot be driven), VANTORY_HOME=home, XDG_DATA_HOME and XDG_CACHE_HOME inside home (the web
// view's storage stays in the test's folder), then `env` on top; `args` are the program's
// arguments (none starts the desktop); `binary` is the executable to start, VANTORY_BINARY unless
// given (a test that lets the program replace itself drives a copy). The returned object:
//   run(script, ...args)       execute/sync: the script's `return` value
//   runAsync(script, ...args)  execute/async: the value passed to the last argument (a callback);
//                              the session's script limit is 120 s
//   invoke(command, payload)   calls a command of the page's shell interface from the page: its
//                              reply as { value }, or { error } with the rejection's text
//   element(selector, { timeoutMs = 30000 })  the WebDriver id of the first element that
//                              matches, once one exists, for command("POST", `/element/${id}/click`)
//   reload(script = "")        runs `script` in the page, reloads it and waits until the new
//                              document has loaded (never answering from the old one)
//   waitFor(script, { timeoutMs = 30000 })  runs `script` (sync) until it returns something
//                              truthy and returns that; throws with the last value on time-out
//   waitForShell(options)      waitFor, with its options, until the page has loaded and its shell
//                              interface is there
//   screenshot(file)           writes the window's PNG to `file`
//   command(method, path, body)  any other WebDriver command of the session ("/window/rect",
//                              "/element", …); path is relative to /session/<id>
//   appPid()                   the process id of the running program, or null
//   close()                    ends the session (which closes the window), then the driver, waits
//                              for the program to end, then stops the window manager; safe to
//                              call twice
// A script that throws makes run/runAsync reject with the page's message.
//
// Also exported: openContextMenu(desktop, selector) right-clicks (a "contextmenu" event 20 px
// inside) the first element of `selector`; openAssetDetails(desktop, tile, label, options) opens
// the context menu of the asset tile `tile` and chooses its item whose text holds `label`;
// waitUntil(check, what, timeoutMs = 60000) for conditions outside the page,
// makeTestClip(file, { seconds, size }) for a small H.264 + AAC test-pattern clip with a tone, and
// newHome(name) / removeHome(home) for a test's own data folder.
//
// Tests run this under `xvfb-run -a` (the CMake function vantory_desktop_test does that) with
// node --test; every wait is on a condition with a generous limit, for loaded CI machines.

import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const DRIVER = process.env.VANTORY_WEBDRIVER ?? "WebKitWebDriver";

/** A new, empty data folder for one test file, under the system's temporary folder. */
export function newHome(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `vantory-${name}-`));
}

/** Removes a data folder; the web view's helper processes may still be writing their caches for a
 * moment after the window has gone. */
export function removeHome(home) {
  fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
}

/** The folder where tests keep artefacts such as screenshots (not committed). */
export function artifactDir() {
  const dir = process.env.VANTORY_TEST_ARTIFACTS ?? path.join(process.cwd(), "desktop-artifacts");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

const REPAINT_START = `
  if (!window.__testRepaint) {
    const dot = document.createElement("div");
    dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
    document.documentElement.appendChild(dot);
    let odd = false;
    const tick = () => {
      odd = !odd;
      dot.style.background = odd ? "rgba(0, 0, 0, 0.004)" : "transparent";
      window.__testRepaint.frame = requestAnimationFrame(tick);
    };
    window.__testRepaint = { dot, frame: 0 };
    tick();
  }`;
const REPAINT_STOP = `
  const repaint = window.__testRepaint;
  if (repaint) {
    cancelAnimationFrame(repaint.frame);
    repaint.dot.remove();
    delete window.__testRepaint;
  }`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const INVOKE = `
  const [command, payload, done] = arguments;
  window.__VANTORY_SHELL__.invoke(command, payload).then(
    (value) => done({ value }),
    (error) => done({ error: typeof error === "string" ? error : String(error) }));`;

// The key of an element reference in WebDriver replies.
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** Writes a test-pattern clip with a 440 Hz tone: H.264 and AAC in MP4. */
export function makeTestClip(file, { seconds = 3, size = "320x240" } = {}) {
  execFileSync("ffmpeg", [
    "-nostdin", "-v", "error", "-y",
    "-f", "lavfi", "-i", `testsrc=size=${size}:rate=25:duration=${seconds}`,
    "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`,
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", file,
  ]);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function findProgram(name) {
  for (const dir of (process.env.PATH ?? "").split(":")) {
    if (!dir) continue;
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  return null;
}

function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return null;
  }
}

/** The ids of the live processes whose parent is `pid`. */
export function childrenOf(pid) {
  const children = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    if (parentOf(Number(entry)) === pid) children.push(Number(entry));
  }
  return children;
}

/** Whether the process `pid` still runs (a zombie counts as gone). */
export function processAlive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

export async function openContextMenu(desktop, selector) {
  await desktop.run(
    `const element = document.querySelector(arguments[0]);
     const box = element.getBoundingClientRect();
     element.dispatchEvent(new MouseEvent("contextmenu",
       { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 20 }));
     return true;`,
    selector,
  );
}

export async function openAssetDetails(desktop, tile, label, { timeoutMs = 60000 } = {}) {
  await openContextMenu(desktop, tile);
  await desktop.waitFor(
    `const item = [...document.querySelectorAll('.asset-menu [role=menuitem]')]
       .find((button) => button.textContent.includes(${JSON.stringify(label)}));
     item?.click();
     return !!item;`,
    { timeoutMs },
  );
}

export async function waitUntil(check, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

async function stopProcess(child, graceMs = 10000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), graceMs);
  await exited;
  clearTimeout(timer);
}

export async function openDesktop({
  home,
  env = {},
  args = [],
  binary = process.env.VANTORY_BINARY,
}) {
  if (!binary) throw new Error("VANTORY_BINARY names the vantory executable to drive");
  if (!process.env.DISPLAY) throw new Error("no X display: run under xvfb-run -a");
  const programEnv = {
    ...process.env,
    VANTORY_AUTOMATION: "1",
    VANTORY_HOME: home,
    XDG_DATA_HOME: path.join(home, "xdg-data"),
    XDG_CACHE_HOME: path.join(home, "xdg-cache"),
    // The GL shader cache is written by the web view's helpers after the window has gone, which
    // races the test's removal of its folder.
    MESA_SHADER_CACHE_DISABLE: "true",
    // The analytics sender uploads at start; a closed port on this machine keeps every test off
    // the real cloud unless the test names its own.
    VANTORY_CLOUD_URL: "http://127.0.0.1:9",
    ...env,
  };

  let windowManager = null;
  const openbox = findProgram("openbox");
  if (openbox) {
    windowManager = spawn(openbox, ["--sm-disable"], { env: programEnv, stdio: "ignore" });
  }

  const port = await freePort();
  const driverLog = [];
  const driver = spawn(DRIVER, [`--port=${port}`, "--host=127.0.0.1"], {
    env: programEnv,
    stdio: ["ignore", "pipe", "pipe"],
  });
  for (const stream of [driver.stdout, driver.stderr]) {
    stream.on("data", (chunk) => {
      driverLog.push(chunk.toString());
      if (driverLog.length > 200) driverLog.shift();
    });
  }
  const base = `http://127.0.0.1:${port}`;

  async function request(method, route, body) {
    const response = await fetch(base + route, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    let reply;
    try {
      reply = JSON.parse(text);
    } catch {
      throw new Error(`WebDriver ${method} ${route}: HTTP ${response.status}: ${text}`);
    }
    if (!response.ok) {
      const value = reply?.value ?? {};
      throw new Error(`WebDriver ${method} ${route}: ${value.error ?? response.status}: ${value.message ?? text}`);
    }
    return reply.value;
  }

  let sessionId = null;
  let closed = false;
  const findApp = () => {
    const resolved = fs.realpathSync(binary);
    for (const pid of childrenOf(driver.pid)) {
      try {
        if (fs.realpathSync(`/proc/${pid}/exe`) === resolved) return pid;
      } catch {
        // gone meanwhile
      }
    }
    return null;
  };
  const close = async () => {
    if (closed) return;
    closed = true;
    const program = sessionId ? findApp() : null;
    if (sessionId) {
      try {
        await request("DELETE", `/session/${sessionId}`);
      } catch {
        // the program may be gone already
      }
    }
    await stopProcess(driver);
    // The program (and with it the web view's own processes) ends with its session.
    if (program) {
      await waitUntil(() => !processAlive(program), "the program to end", 30000).catch(() => {
        try {
          process.kill(program, "SIGKILL");
        } catch {
          // ended meanwhile
        }
      });
    }
    await stopProcess(windowManager, 2000);
    // The program's own output (it shares the driver's), kept for looking into failures.
    if (process.env.VANTORY_TEST_ARTIFACTS) {
      fs.writeFileSync(path.join(artifactDir(), `driver-${process.pid}-${port}.log`), driverLog.join(""));
    }
  };

  try {
    await waitUntil(
      async () => {
        if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended: ${driverLog.join("")}`);
        try {
          const status = await request("GET", "/status");
          return status && status.ready !== false;
        } catch {
          return false;
        }
      },
      "the WebDriver to listen",
      30000,
    );
    const session = await request("POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args } },
      },
    });
    sessionId = session.sessionId;
    // Generous limits for asynchronous scripts and loads on a loaded machine.
    await request("POST", `/session/${sessionId}/timeouts`, { script: 120000, pageLoad: 120000 });
  } catch (error) {
    await close();
    error.message += `\n${driverLog.join("")}`;
    throw error;
  }

  const command = (method, route, body) => request(method, `/session/${sessionId}${route}`, body);
  const run = (script, ...scriptArgs) =>
    command("POST", "/execute/sync", { script, args: scriptArgs });
  const runAsync = (script, ...scriptArgs) =>
    command("POST", "/execute/async", { script, args: scriptArgs });

  return {
    sessionId,
    run,
    runAsync,
    command,
    invoke: (name, payload) => runAsync(INVOKE, name, payload),
    async element(selector, { timeoutMs = 30000 } = {}) {
      const lookup = async () => {
        try {
          const found = await command("POST", "/element", { using: "css selector", value: selector });
          return found[ELEMENT] ?? found.value?.[ELEMENT];
        } catch (error) {
          if (/no such element/.test(error.message)) return null;
          throw error;
        }
      };
      return waitUntil(lookup, `an element ${selector}`, timeoutMs);
    },
    async reload(script = "") {
      // The old document keeps the mark until the reload replaces it.
      await run(`${script}; window.__vantoryBeforeReload = true; setTimeout(() => location.reload(), 0);`);
      await waitUntil(
        async () => {
          try {
            return await run(
              "return !window.__vantoryBeforeReload && document.readyState === 'complete' && !!window.__VANTORY_SHELL__",
            );
          } catch {
            return false; // between the two documents
          }
        },
        "the reloaded page",
        60000,
      );
    },
    async waitFor(script, { timeoutMs = 30000 } = {}) {
      let last;
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        try {
          last = await run(script);
          if (last) return last;
        } catch (error) {
          last = error.message;
        }
        if (Date.now() > deadline) {
          throw new Error(`waitFor timed out after ${timeoutMs} ms: ${script}\nlast: ${JSON.stringify(last)}`);
        }
        await sleep(100);
      }
    },
    waitForShell(options) {
      return this.waitFor("return document.readyState === 'complete' && !!window.__VANTORY_SHELL__", options);
    },
    async screenshot(file) {
      // When the web view paints without compositing (no GPU), the driver's picture waits for
      // the page's next painted frame, which a still page never paints: one corner pixel flips
      // between clear and all but clear every frame until the picture is taken.
      await run(REPAINT_START);
      let png;
      try {
        png = await command("GET", "/screenshot");
      } finally {
        await run(REPAINT_STOP).catch(() => {});
      }
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, Buffer.from(png, "base64"));
      return file;
    },
    appPid: findApp,
    close,
  };
}
