// The editor's controls at the window's least size (1100×760) and maximized on a 1920×1080
// screen: each keeps its look and its whole label, the asset bin's tabs stay on one line and the
// timeline shows its caption row, a video and an audio track whole. Screenshots of the editor, the
// transcript tab, the asset menu and the project dialogs at both sizes go to the artefact folder.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { placeTalk } from "./talk_project.mjs";
import {
  artifactDir,
  newHome,
  openContextMenu,
  openDesktop,
  removeHome,
  waitUntil,
} from "./webdriver.mjs";

let home;
let desktop;

before(async () => {
  home = newHome("layout");
  desktop = await openDesktop({ home });
  await desktop.waitForShell();
  await placeTalk(desktop, {
    name: "Layout",
    file: path.join(home, "talk.mp4"),
    seconds: 4,
    clipId: "6a3e2f10-4c2b-4d8e-9f1a-2b3c4d5e6f70",
    captions: [{ id: "c1", start: 0.2, end: 2.5, text: "A first sentence" }],
  });
});

after(async () => {
  await desktop?.close();
  removeHome(home);
});

// Two animation frames, so that what is read and drawn is the state just reached.
const settle = () =>
  desktop.runAsync(
    "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
  );

const toggleMaximize = () =>
  desktop.runAsync(
    "const done = arguments[0]; window.__VANTORY_SHELL__.toggleMaximize().then(() => done(true));",
  );

async function windowSize() {
  const { width, height } = await desktop.command("GET", "/window/rect");
  return `${width}x${height}`;
}

// One text per control that is cut off or out of line.
const FAULTS = `
  const faults = [];
  const shown = (element) => {
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility !== "hidden";
  };
  const name = (element) =>
    (element.getAttribute("aria-label") || element.textContent || element.className).trim().slice(0, 40);
  const cut = (element) => element.scrollWidth > element.clientWidth + 1;
  const lines = (element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    return new Set([...range.getClientRects()].filter((box) => box.width > 0).map((box) => Math.round(box.top))).size;
  };
  const tabs = [...document.querySelectorAll(".asset-tab")].filter(shown);
  if (new Set(tabs.map((tab) => Math.round(tab.getBoundingClientRect().top))).size > 1)
    faults.push("the asset tabs are on more than one line");
  for (const tab of tabs) if (lines(tab) > 1) faults.push("tab wraps: " + name(tab));
  for (const control of document.querySelectorAll("button, input, select, [role=menuitem]")) {
    if (!shown(control)) continue;
    if (cut(control)) faults.push("cut: " + name(control));
    for (const part of control.querySelectorAll("span, strong, small"))
      if (shown(part) && cut(part)) faults.push("label cut: " + name(control) + " / " + name(part));
  }
  for (const label of document.querySelectorAll(".track-name"))
    if (shown(label) && cut(label)) faults.push("track name cut: " + name(label));
  // The clock's text sits in a box of its own fixed size.
  for (const clock of document.querySelectorAll(".player-clock > span"))
    if (shown(clock) && cut(clock)) faults.push("clock cut: " + name(clock));
  // Every row of the timeline lies inside the scrolled area's visible part.
  const scroll = document.querySelector(".timeline-scroll");
  if (scroll && shown(scroll)) {
    const bottom = scroll.getBoundingClientRect().top + scroll.clientHeight;
    for (const row of scroll.querySelectorAll(".timeline-row"))
      if (row.getBoundingClientRect().bottom > bottom + 1)
        faults.push("row hidden: " + name(row.querySelector(".track-name") ?? row));
  }
  // Menus and dialogs lie inside the window.
  for (const box of document.querySelectorAll(".asset-menu, [role=dialog]")) {
    const rect = box.getBoundingClientRect();
    if (rect.left < 0 || rect.top < 0 || rect.right > innerWidth || rect.bottom > innerHeight)
      faults.push("outside the window: " + box.className);
  }
  return faults;`;

// Every fault of every screen, reported together at the end.
const found = [];

async function check(what, size) {
  await settle();
  // The editor stays laid out under the project list, so its faults are named once.
  for (const fault of await desktop.run(FAULTS))
    if (!found.some((seen) => seen.endsWith(` at ${size}: ${fault}`)))
      found.push(`${what} at ${size}: ${fault}`);
  await desktop.screenshot(path.join(artifactDir(), `layout-${what}-${size}.png`));
}

const click = (selector) =>
  desktop.run(`document.querySelector(${JSON.stringify(selector)}).click(); return true;`);

// The colours a control is drawn in.
const LOOK = `
  const style = getComputedStyle(document.querySelector(arguments[0]));
  return style.color + " on " + style.backgroundColor;`;

async function checkScreens(size) {
  await desktop.waitFor("return document.querySelector('.timeline-editor [data-clip-id]') !== null", {
    timeoutMs: 60000,
  });
  await click(".asset-tab");
  await check("editor", size);

  await desktop.run("document.querySelectorAll('.asset-tab')[2].click(); return true;");
  await desktop.waitFor("return document.querySelector('.transcript-actions') !== null");
  await check("transcript", size);
  await click(".asset-tab");

  await openContextMenu(desktop, ".asset-tile");
  await desktop.waitFor("return document.querySelector('.asset-menu') !== null");
  await check("asset-menu", size);
  const danger = await desktop.run(LOOK, ".asset-menu .danger");
  const menu = await desktop.run(LOOK, ".asset-menu");
  assert.notEqual(danger.split(" on ")[0], menu.split(" on ")[1], "the remove entry is readable");
  await desktop.run(
    "window.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })); return true;",
  );
  await desktop.waitFor("return document.querySelector('.asset-menu') === null");

  // The project list's rename and delete dialogs: the confirming button looks unlike "Cancel".
  await click(".project-navigation");
  await desktop.waitFor("return document.querySelector('.project-home .project-card[data-project-id]') !== null");
  for (const [kind, index] of [["rename", 0], ["delete", 1]]) {
    await desktop.run(
      `document.querySelectorAll(".project-card[data-project-id] .project-card-actions button")[${index}].click();
       return true;`,
    );
    await desktop.waitFor("return document.querySelector('.project-form') !== null");
    await check(`project-${kind}`, size);
    const submit = await desktop.run(LOOK, ".project-form-buttons [type=submit]");
    const cancel = await desktop.run(LOOK, ".project-form-buttons [type=button]");
    assert.notEqual(submit, cancel, `the ${kind} button looks unlike Cancel`);
    await click(".project-form-buttons [type=button]");
    await desktop.waitFor("return document.querySelector('.project-form') === null");
  }
  await click(".project-navigation");
  await desktop.waitFor("return document.querySelector('.project-home') === null");
}

test("maximized on a 1920×1080 screen and at the least size, in English and Chinese, every control shows whole", async () => {
  await desktop.reload(`localStorage.setItem("vantory.locale", "en")`);
  const screen = await desktop.run("return screen.availWidth");
  // The window starts maximized.
  await waitUntil(async () => (await desktop.command("GET", "/window/rect")).width === screen, "maximized");
  await checkScreens(await windowSize());

  await toggleMaximize();
  await waitUntil(async () => (await desktop.command("GET", "/window/rect")).width === 1480, "restored");
  // A smaller size than the least one leaves the window at 1100×760.
  await desktop.command("POST", "/window/rect", { width: 640, height: 480 }).catch(() => {});
  await waitUntil(async () => (await windowSize()) === "1100x760", "the least size");
  await checkScreens("1100x760");

  await desktop.reload(`localStorage.setItem("vantory.locale", "zh")`);
  await checkScreens("1100x760-zh");
  assert.deepEqual(found, []);
});
