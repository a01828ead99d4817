// The folder rule against small source trees made for each case.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterEach, expect, test } from "vitest";

import { check_layers } from "./check_layers.mjs";

let root = "";
afterEach(() => rmSync(root, { recursive: true, force: true }));

function tree(files) {
  root = mkdtempSync(path.join(tmpdir(), "vantory-layers-"));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    writeFileSync(path.join(root, name), text);
  }
  return check_layers(root).faults;
}

const CLEAN = {
  "timeline/TimelineEditor.tsx": 'import { Clip } from "../project/project_types";\n',
  "project/project_types.ts": "export type Clip = {};\n",
};

test.each([
  ["common folders and the own folder", { ...CLEAN, "timeline/a.ts": 'import "./b";\n' }, []],
  [
    "a screen importing another screen's internals",
    { ...CLEAN, "assets/AssetBin.tsx": 'import { x } from "../timeline/timeline_model";\n' },
    ["assets/AssetBin.tsx: imports timeline/timeline_model from the screen folder timeline/"],
  ],
  [
    "a type-only import across screens, over several lines",
    {
      "player/a.ts": 'import type {\n  Row,\n} from "../timeline/timeline_view";\n',
    },
    ["player/a.ts: imports timeline/timeline_view from the screen folder timeline/"],
  ],
  [
    "a re-export and a dynamic import across screens",
    {
      "home/a.ts": 'export { y } from "../assets/asset_view";\nvoid import("../player/x");\n',
    },
    [
      "home/a.ts: imports assets/asset_view from the screen folder assets/",
      "home/a.ts: imports player/x from the screen folder player/",
    ],
  ],
  [
    "the composing root importing every screen",
    {
      "app/DesktopApp.tsx": 'import "../timeline/TimelineEditor";\nimport "../assets/AssetBin";\n',
    },
    [],
  ],
  [
    "a path named only in a comment",
    { "assets/a.ts": '// moved from "../timeline/x"\n/* import "../player/y" */\n' },
    [],
  ],
  [
    "a screen reading the shell object",
    { "assets/a.ts": "const bridge = window.pelmora;\n" },
    [expect.stringContaining("assets/a.ts: reads the shell object")],
  ],
  [
    "a screen importing the bridge module",
    { "home/a.ts": 'import { create_bridge } from "../bridge/native_bridge";\n' },
    ["home/a.ts: imports bridge/native_bridge, which only bridge/ and project/ may use"],
  ],
  [
    "bridge/ and project/ reaching the shell, and a test putting a fake bridge in",
    {
      "bridge/a.ts": 'const s = (globalThis as any)["__VANTORY_SHELL__"];\n',
      "project/operations.ts": "window.pelmora?.refresh();\n",
      "assets/a.test.tsx": "window.pelmora = {} as never;\n",
    },
    [],
  ],
])("%s", (_name, files, faults) => {
  expect(tree(files)).toEqual(faults);
});

test("the page's own sources keep the rule", () => {
  const { faults } = check_layers(path.join(import.meta.dirname, "..", "src"));
  expect(faults).toEqual([]);
});
