// Checks the folder rule of the sources (check_layers.mjs), then builds the page into dist/, or into
// the folder named by the first argument (each build tree keeps its own page, so that two builds
// never write one folder): index.html and the files of public/ as they are, the script with
// Vite, the utility sheet with Tailwind, and the fonts. The fonts come from Debian's font packages (one face taken
// out of a collection where needed, then compressed to WOFF2) and from npm; converting the large
// Chinese faces takes minutes, so the results are kept in .cache/fonts and made again only when
// their source file changes.

import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { copyFile, mkdir, mkdtemp, rename, rm, stat } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { build } from "vite";

import { check_layers } from "./check_layers.mjs";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const cache = path.join(ui, ".cache", "fonts");

const NOTO = "/usr/share/fonts/opentype/noto";
const NOTO_SANS_SC = {
  source: `${NOTO}/NotoSansCJK-Regular.ttc`,
  face: "Noto Sans CJK SC",
  from: "fonts-noto-cjk",
};

// Each font file of the page, by its path in dist/.
const FONTS = [
  {
    output: "brand/styles/fonts/Inter-Variable.woff2",
    copy: path.join(ui, "node_modules/inter-ui/variable/InterVariable.woff2"),
  },
  { output: "brand/styles/fonts/NotoSansSC-Variable.woff2", ...NOTO_SANS_SC },
  {
    output: "brand/styles/fonts/JetBrainsMono-Regular.woff2",
    source: "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf",
    from: "fonts-jetbrains-mono",
  },
  // The cover fonts are the faces the program draws covers with, so that the preview and the
  // exported picture share their glyphs.
  {
    output: "covers/sans.woff2",
    source: `${NOTO}/NotoSansCJK-Bold.ttc`,
    face: "Noto Sans CJK SC Bold",
    from: "fonts-noto-cjk",
  },
  {
    output: "covers/serif.woff2",
    source: `${NOTO}/NotoSerifCJK-SemiBold.ttc`,
    face: "Noto Serif CJK SC SemiBold",
    from: "fonts-noto-cjk-extra",
  },
  {
    output: "covers/bobo.woff2",
    source: `${NOTO}/NotoSansCJK-Black.ttc`,
    face: "Noto Sans CJK SC Black",
    from: "fonts-noto-cjk-extra",
  },
  {
    output: "covers/wenkai.woff2",
    source: "/usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Regular.ttf",
    from: "fonts-lxgw-wenkai",
  },
  // The emoji face that cover text falls back to, as the core's covers do.
  {
    output: "covers/emoji.woff2",
    source: "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
    from: "fonts-symbola",
  },
];

// The conversions are single-threaded and long; two at a time keep the machine usable.
const PARALLEL_CONVERSIONS = 2;

// Runs a program; what it prints is shown only when it fails.
export function run(program, args, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stderr.on("data", (chunk) => (output += chunk));
    child.on("error", (error) => reject(new Error(`${program}: ${error.message}`)));
    child.on("close", (code) =>
      code === 0
        ? resolve()
        : reject(new Error(`${program} ${args.join(" ")} exited with ${code}\n${output}`)),
    );
  });
}

// Debian's own interpreter, which has the fonttools package, even where another python3 comes
// first on PATH.
export const python = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

async function is_fresh(target, source) {
  try {
    return (await stat(target)).mtimeMs >= (await stat(source)).mtimeMs;
  } catch {
    return false;
  }
}

function cache_name(font) {
  const base = font.face ?? path.basename(font.source, path.extname(font.source));
  return `${base.replaceAll(" ", "-")}.woff2`;
}

// Converts one source into the cache; the result appears there only when complete.
async function convert(font) {
  const target = path.join(cache, cache_name(font));
  if (await is_fresh(target, font.source)) return target;
  if (!existsSync(font.source))
    throw new Error(`${font.source} is missing: install the Debian package ${font.from}`);
  const work = await mkdtemp(path.join(cache, "work-"));
  try {
    const plain = path.join(
      work,
      `${path.basename(target, ".woff2")}${font.face ? ".otf" : ".ttf"}`,
    );
    if (font.face)
      await run(python, [
        path.join(ui, "scripts/extract_font_face.py"),
        font.source,
        font.face,
        plain,
      ]);
    else await copyFile(font.source, plain);
    await run("woff2_compress", [plain]);
    await rename(plain.replace(/\.[ot]tf$/, ".woff2"), target);
  } finally {
    await rm(work, { recursive: true, force: true });
  }
  return target;
}

// The page's font files, converted where needed: each entry's path in dist/ and its file.
export async function prepare_fonts() {
  await mkdir(cache, { recursive: true });
  // Two outputs share the Chinese sans face; each source face is converted once.
  const queue = [
    ...new Map(
      FONTS.filter((font) => font.source).map((font) => [cache_name(font), font]),
    ).values(),
  ];
  const converted = new Map();
  const worker = async () => {
    for (let font = queue.shift(); font; font = queue.shift())
      converted.set(cache_name(font), await convert(font));
  };
  await Promise.all(Array.from({ length: PARALLEL_CONVERSIONS }, worker));
  return FONTS.map((font) => ({
    output: font.output,
    file: font.copy ?? converted.get(cache_name(font)),
  }));
}

async function main() {
  const dist = path.resolve(process.argv[2] ?? path.join(ui, "dist"));
  // The folder rule first: a page that breaks it is not built.
  const { faults } = check_layers(path.join(ui, "src"));
  if (faults.length > 0) throw new Error(`the folder rule is broken:\n${faults.join("\n")}`);
  const fonts = await prepare_fonts();
  await build({
    configFile: path.join(ui, "vite.config.ts"),
    root: ui,
    logLevel: "warn",
    build: { outDir: dist },
  });
  await run(
    path.join(ui, "node_modules/.bin/tailwindcss"),
    ["--input", "src/app.css", "--output", path.join(dist, "app.css"), "--minify"],
    { cwd: ui },
  );
  await copyFile(path.join(ui, "index.html"), path.join(dist, "index.html"));
  for (const { output, file } of fonts) {
    await mkdir(path.dirname(path.join(dist, output)), { recursive: true });
    await copyFile(file, path.join(dist, output));
  }
}

// The motion engine's build borrows the fonts; only a run of this file builds the page.
if (path.resolve(process.argv[1] ?? "") === fileURLToPath(import.meta.url))
  main().catch((error) => {
    console.error(`ui build failed: ${error.message}`);
    process.exit(1);
  });
