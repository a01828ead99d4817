// A counting stand-in for the motion engine, for tests of the frame cache: "VANTORY_NODE" names a
// script that runs a tiny engine of its own. A poster request gets a small SVG; a frames run is
// counted and writes a copy of one small red PNG as every frame and a manifest of the request's
// parameters. Files in its folder steer
// it: while "hold" exists it waits (after writing "started"); "version" holds the manifest's
// render version as JSON (1 when absent); "skip" holds the number of a frame it leaves out. A
// still request writes the red PNG as the thumbnail, or crashes while "crash-still" exists.
// Header-only; the variable is restored when the stand-in goes away.
#pragma once

#include "common/test_support.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace vantory::testing {

class MotionStandIn {
public:
  MotionStandIn() {
    // The request is the last argument, after node's options and the engine's script.
    write_file(m_dir / "node", "#!/bin/sh\nfor request; do :; done\nexec '" +
                                   program_on_path("node").string() + "' '" +
                                   (m_dir / "engine.mjs").string() + "' \"$request\"\n");
    ::chmod((m_dir / "node").c_str(), 0755);
    run_program(program_on_path("ffmpeg"),
                {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1",
                 (m_dir / "frame.png").string()});
    write_file(m_dir / "engine.mjs", R"js(
import fs from "node:fs";
import path from "node:path";
const here = path.dirname(new URL(import.meta.url).pathname);
const request = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const read = (name) => fs.existsSync(path.join(here, name)) ? fs.readFileSync(path.join(here, name), "utf8") : null;
const count = Math.round(request.duration * request.fps);
const version = read("version");
const renderVersion = version === null ? 1 : JSON.parse(version);
if (request.mode === "poster") {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${request.width}" height="${request.height}"><rect width="8" height="8" fill="red"/></svg>`;
  process.stdout.write(JSON.stringify({svg, params: request.params ?? null, fps: request.fps,
                                       frameCount: count, renderVersion}));
  process.exit(0);
}
if (request.mode === "still") {
  if (read("crash-still") !== null) process.abort();
  fs.copyFileSync(path.join(here, "frame.png"), path.join(request.outputDir, "thumbnail.png"));
  process.exit(0);
}
fs.appendFileSync(path.join(here, "runs"), "run\n");
fs.writeFileSync(path.join(here, "started"), "");
while (fs.existsSync(path.join(here, "hold"))) await sleep(20);
const skip = read("skip");
const png = fs.readFileSync(path.join(here, "frame.png"));
for (let i = 0; i < count; ++i) {
  if (skip !== null && Number(skip) === i) continue;
  fs.writeFileSync(path.join(request.outputDir, "frame-" + String(i).padStart(6, "0") + ".png"), png);
}
const manifest = {fps: request.fps, frameCount: count, params: request.params, renderVersion};
fs.writeFileSync(path.join(request.outputDir, "manifest.json"), JSON.stringify(manifest, null, 2));
)js");
  }

  const std::filesystem::path& dir() const { return m_dir.path(); }
  std::filesystem::path node() const { return m_dir / "node"; }

  // How many times the engine was started.
  int runs() const {
    if (!std::filesystem::exists(m_dir / "runs"))
      return 0;
    const std::string text = read_file(m_dir / "runs");
    int lines = 0;
    for (char c : text)
      lines += c == '\n';
    return lines;
  }
  bool started() const { return std::filesystem::exists(m_dir / "started"); }
  // Forgets that a run started, for a test that waits for the next one.
  void forget_start() { std::filesystem::remove(m_dir / "started"); }
  void hold() { write_file(m_dir / "hold", ""); }
  void release() { std::filesystem::remove(m_dir / "hold"); }
  void set(const std::string& name, const std::string& text) { write_file(m_dir / name, text); }

private:
  TempDir m_dir;
  ScopedEnv m_env{"VANTORY_NODE", node().string()};
};

} // namespace vantory::testing
