// The page's folder rule, checked before every build: a screen folder of src/ imports only its
// own files and the common folders (bridge/, project/, shared/, i18n/, brand/); app/ and the
// files at the root of src/ put the screens together and may import any folder. Only bridge/ and
// project/ reach the shell object, the window global the shell puts its interface under and the
// bridge built over it; test files may put a fake bridge there.
//
//   node scripts/check_layers.mjs [root]     check (root: the folder holding the sources, src/)
//   node scripts/check_layers.mjs --picture  print which folder imports which, and check
//
// Exits with 1 and one line per fault when the rule is broken.

import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const COMMON = new Set(["bridge", "project", "shared", "i18n", "brand"]);
const COMPOSERS = new Set(["", "app"]);
const SHELL_READERS = new Set(["bridge", "project"]);
const SOURCE = /\.(ts|tsx|mts|js|jsx|mjs)$/;
const TEST = /\.test\.[a-z]+$/;

// Static imports and re-exports, side-effect imports and dynamic imports.
const IMPORT =
  /(?:\bimport\s+(?:type\s+)?[^'";]*?\bfrom\s*|\bexport\s+(?:type\s+)?[^'";]*?\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)["']([^"']+)["']/g;
// The shell's global, the bridge object on the window, and the modules that expose the shell.
const SHELL_READS = [
  /__VANTORY_SHELL__/,
  /\bwindow\s*\.\s*pelmora\b/,
  /\bSHELL_GLOBAL\b/,
  /\bfind_shell\s*\(/,
];
const SHELL_MODULES = new Set(["bridge/native_bridge", "bridge/shell_interface"]);
// The script start installs the bridge over the shell before the first render.
const SHELL_INSTALLERS = new Set(["main.tsx"]);

function source_files(root, folder = root) {
  const found = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) found.push(...source_files(root, full));
    else if (SOURCE.test(entry.name) && !entry.name.endsWith(".d.ts")) found.push(full);
  }
  return found.sort();
}

/** The top folder of a path relative to the root ("" for a file at the root). */
function top_folder(relative) {
  const parts = relative.split("/");
  return parts.length > 1 ? parts[0] : "";
}

/** Strips comments, so that a path named in a comment is no import. Strings stay. */
function without_comments(text) {
  return text.replace(/\/\*[\s\S]*?\*\/|(^|[^:"'`\\])\/\/[^\n]*/g, (match, before) =>
    match.startsWith("/*") ? "" : (before ?? ""),
  );
}

/** Every fault of the sources under `root`, and the folder picture: folder → imported folders. */
export function check_layers(root) {
  const faults = [];
  const picture = new Map();
  for (const file of source_files(root)) {
    const relative = path.relative(root, file).split(path.sep).join("/");
    const folder = top_folder(relative);
    const text = without_comments(readFileSync(file, "utf8"));
    const is_test = TEST.test(relative);
    if (!picture.has(folder)) picture.set(folder, new Set());
    for (const match of text.matchAll(IMPORT)) {
      const specifier = match[1];
      if (!specifier.startsWith(".")) continue;
      const target = path
        .relative(root, path.resolve(path.dirname(file), specifier))
        .split(path.sep)
        .join("/");
      if (target.startsWith("..")) continue;
      const used = top_folder(target);
      if (used !== folder) picture.get(folder).add(used || "(root)");
      if (used !== folder && !COMPOSERS.has(folder) && !COMMON.has(used))
        faults.push(`${relative}: imports ${target} from the screen folder ${used || "(root)"}/`);
      const module = target.replace(SOURCE, "");
      if (
        SHELL_MODULES.has(module) &&
        !SHELL_READERS.has(folder) &&
        !SHELL_INSTALLERS.has(relative) &&
        !is_test
      )
        faults.push(`${relative}: imports ${module}, which only bridge/ and project/ may use`);
    }
    if (!SHELL_READERS.has(folder) && !is_test) {
      for (const read of SHELL_READS) {
        if (read.test(text))
          faults.push(
            `${relative}: reads the shell object (${read.source}) outside bridge/ and project/`,
          );
      }
    }
  }
  return { faults, picture };
}

function main(argv) {
  const args = argv.filter((arg) => arg !== "--picture");
  const here = path.dirname(fileURLToPath(import.meta.url));
  const root = path.resolve(args[0] ?? path.join(here, "..", "src"));
  const { faults, picture } = check_layers(root);
  if (argv.includes("--picture")) {
    for (const [folder, used] of [...picture].sort(([a], [b]) => a.localeCompare(b)))
      console.log(`${folder || "(root)"} -> ${[...used].sort().join(", ") || "-"}`);
  }
  for (const fault of faults) console.error(fault);
  if (faults.length > 0) {
    console.error(`The folder rule of the page is broken (${path.relative(process.cwd(), root)}).`);
    process.exit(1);
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url))
  main(process.argv.slice(2));
