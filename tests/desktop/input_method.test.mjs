// Chinese typed into the assistant's composer through the window's input method: the view gets
// the program's scripted input method (VANTORY_TEST_INPUT_METHOD), the keys are real key events
// of the WebDriver session, so the page sees the composition as it does with a pinyin input
// method, and the committed text must be what is sent to the agent.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { artifactDir, newHome, openDesktop, removeHome } from "./webdriver.mjs";
import { chooseKimi } from "./assistant_panel.mjs";

let home;
let desktop;

before(() => {
  home = newHome("input-method");
  fs.writeFileSync(
    path.join(home, "settings.json"),
    JSON.stringify({ kimiPath: process.env.FAKE_ACP_AGENT }),
  );
});

after(async () => {
  await desktop?.close();
  removeHome(home);
});

test("text committed through the input method stays in the composer and is sent", async () => {
  // The composer sends only for an open project.
  execFileSync(process.env.VANTORY_BINARY, ["create_project", JSON.stringify({ name: "Talk" })], {
    env: { ...process.env, VANTORY_HOME: home },
  });
  const script = path.join(home, "script.json");
  fs.writeFileSync(
    script,
    JSON.stringify({ methods: { "session/prompt": { steps: [{ echoPrompt: true }] } } }),
  );
  // The scripted input method is a stand-in of the tests' build of the program.
  desktop = await openDesktop({
    home,
    binary: process.env.VANTORY_TEST_BINARY,
    env: { FAKE_ACP_SCRIPT: script, VANTORY_TEST_INPUT_METHOD: "nihao=你好,shijie=世界" },
  });
  await chooseKimi(desktop);
  const box = await desktop.element("textarea.composer-input");
  // "nihao", a space to pick the candidate, then the next word the same way.
  await desktop.command("POST", `/element/${box}/value`, { text: "nihao " });
  const frames = `const done = arguments[0];
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`;
  await desktop.runAsync(frames);
  assert.equal(await desktop.run("return document.querySelector('textarea.composer-input').value"), "你好");
  await desktop.command("POST", `/element/${box}/value`, { text: "shijie " });
  await desktop.runAsync(frames);
  assert.equal(
    await desktop.run("return document.querySelector('textarea.composer-input').value"),
    "你好世界",
  );
  await desktop.command("POST", `/element/${box}/value`, { text: "\uE007" });

  const sent = await desktop.waitFor(
    `const mine = [...document.querySelectorAll("article.chat-message.user")];
     return mine.length > 0 && mine[mine.length - 1].textContent;`,
    { timeoutMs: 60_000 },
  );
  assert.match(sent, /你好世界/);
  const echoed = await desktop.waitFor(
    `const done = [...document.querySelectorAll("article.chat-message.assistant:not([data-streaming])")];
     return done.length > 0 && done[done.length - 1].textContent;`,
    { timeoutMs: 90_000 },
  );
  assert.match(echoed, /你好世界/);
  assert.equal(await desktop.run("return document.querySelector('textarea.composer-input').value"), "");
  await desktop.screenshot(path.join(artifactDir(), "input-method-sent.png"));
});
