// Usage statistics from the real desktop reach a small collector that stands in for the cloud:
// the first start sends the first open and the open, a second start only the open, and after the
// user switches statistics off in the settings dialog a restart sends nothing at all.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import {after, before, test} from "node:test";

import { newHome, openDesktop, removeHome, waitUntil } from "./webdriver.mjs";

let home;
let collector;
let collectorUrl;
const batches = [];

function eventNames() {
  return batches.flatMap((batch) => batch.events.map((event) => event.name));
}

before(async () => {
  home = newHome("analytics");
  collector = http.createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      if (request.method !== "POST" || request.url !== "/api/analytics") {
        response.writeHead(404).end();
        return;
      }
      const batch = JSON.parse(body);
      batches.push(batch);
      response.writeHead(200, {"content-type" : "application/json"});
      response.end(
          JSON.stringify(
              {code : 0, data : {accepted : batch.events.map((event) => event.event_id)}}),
      );
    });
  });
  await new Promise((resolve) => collector.listen(0, "127.0.0.1", resolve));
  collectorUrl = `http://127.0.0.1:${collector.address().port}`;
});

after(async () => {
  await new Promise((resolve) => collector.close(resolve));
  removeHome(home);
});

async function start() {
  const desktop = await openDesktop({home, env : {VANTORY_CLOUD_URL : collectorUrl}});
  await desktop.waitForShell();
  return desktop;
}

test("the first start sends the first open and the open, a second start only the open",
     async () => {
       let desktop = await start();
       try {
         // The first tick and the first events race, so the upload may wait for the second tick.
         await waitUntil(() => eventNames().includes("desktop_open"), "the first upload", 20000);
         assert.deepEqual(eventNames(), [ "desktop_first_open", "desktop_open" ]);
         assert.equal(batches[0].os, "linux");
         assert.equal(batches[0].app_version, "0.10.10");
       } finally {
         await desktop.close();
       }

       batches.length = 0;
       desktop = await start();
       try {
         await waitUntil(() => eventNames().includes("desktop_open"), "the second start's upload",
                         20000);
         assert.deepEqual(eventNames(), [ "desktop_open" ]);
       } finally {
         await desktop.close();
       }
     });

test("after switching statistics off and restarting nothing is sent", async () => {
  let desktop = await start();
  try {
    const settingsButton =
        `document.querySelector('button[aria-label="设置"], button[aria-label="Settings"]')`;
    await desktop.waitFor(`return !!${settingsButton}`);
    await desktop.run(`${settingsButton}.click();`);
    await desktop.waitFor("return !!document.getElementById('settings-analytics')");
    await desktop.run("document.getElementById('settings-analytics').click();");
    await waitUntil(async () => {
      const reply = await desktop.invoke("native_call", {
        operation : "analyticsPreference",
        args : {uiLocale : "zh"},
      });
      return reply.value?.enabled === false;
    }, "the preference to be stored");
  } finally {
    await desktop.close();
  }

  batches.length = 0;
  desktop = await start();
  try {
    // Twenty seconds hold at least one tick of the fresh start.
    await new Promise((resolve) => setTimeout(resolve, 20000));
    assert.deepEqual(batches, []);
    const queue = fs.readFileSync(path.join(home, "analytics-queue.json"), "utf8");
    assert.equal(queue.trim(), "[]");
  } finally {
    await desktop.close();
  }
});
