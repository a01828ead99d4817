// One chromium and one page server for the whole browser run; the test files connect to them.

import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";
import type { TestProject } from "vitest/node";

import { start_page_server } from "./page_server";

declare module "vitest" {
  export interface ProvidedContext {
    pageUrl: string;
    browserEndpoint: string;
  }
}

// The build's own page (VANTORY_UI_DIST, as ctest gives it), else the one of "npm run build".
const dist =
  process.env.VANTORY_UI_DIST ??
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist");

// Debian's chromium, started as the machine allows: no sandbox as root, and no background
// connections, which the closed network refuses.
const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export default async function setup(project: TestProject) {
  if (!existsSync(path.join(dist, "index.html")))
    throw new Error(`${dist} has no built page: run "npm run build" first`);
  const server = await start_page_server(dist);
  const browser = await chromium.launchServer({
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  project.provide("pageUrl", server.url);
  project.provide("browserEndpoint", browser.wsEndpoint());
  return async () => {
    await browser.close();
    await server.close();
  };
}
