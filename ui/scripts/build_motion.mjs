// Builds the motion engine into dist-motion/, or into the folder named by the first argument:
// render.mjs (motion/render.tsx bundled with the page's own drawing modules), the resvg native
// module beside it, schema.json and scene-schema.json exported from the page's parameter and
// scene schemas, and fonts/ with the page's faces as plain TTF/OTF files, since resvg reads no
// WOFF2. The folder is assembled aside and put in place whole, so a reader never sees half of it.

import { cp, mkdir, mkdtemp, rename, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { build } from "vite";

import { prepare_fonts, python, run } from "./build.mjs";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const target = path.resolve(process.argv[2] ?? path.join(ui, "dist-motion"));

// Inter in the static weights the drawings use (resvg makes no instances of a variable face).
const INTER_WEIGHTS = ["Regular", "Medium", "SemiBold", "Bold", "ExtraBold", "Black"];
// The page's Chinese faces, named as its style sheet names them so that drawings find them.
const NOTO_SANS_SC = [
  { output: "brand/styles/fonts/NotoSansSC-Variable.woff2", face: "Noto Sans CJK SC" },
  { output: "covers/sans.woff2", face: "Noto Sans CJK SC Bold" },
];
const NATIVE_PACKAGES = ["@resvg/resvg-js", "@resvg/resvg-js-linux-x64-gnu"];

function bundle(entry, outDir, fileName) {
  return build({
    configFile: false,
    root: ui,
    publicDir: false,
    logLevel: "warn",
    resolve: { conditions: ["node"] },
    ssr: { noExternal: true, external: NATIVE_PACKAGES },
    build: {
      ssr: entry,
      outDir,
      emptyOutDir: false,
      target: "node20",
      minify: false,
      reportCompressedSize: false,
      rollupOptions: {
        external: NATIVE_PACKAGES,
        output: { format: "es", entryFileNames: fileName, codeSplitting: false },
      },
    },
  });
}

async function woff2_to_plain(woff2, work, plain) {
  const copy = path.join(work, path.basename(plain).replace(/\.[ot]tf$/, ".woff2"));
  await cp(woff2, copy);
  await run("woff2_decompress", [copy]);
  // The tool names its output .ttf whatever outlines the face has.
  const decompressed = copy.replace(/\.woff2$/, ".ttf");
  const result = path.join(work, plain);
  if (decompressed !== result) await rename(decompressed, result);
  return result;
}

async function write_fonts(folder, work) {
  const fonts = path.join(folder, "fonts");
  await mkdir(fonts);
  for (const weight of INTER_WEIGHTS) {
    const woff2 = path.join(ui, `node_modules/inter-ui/web/Inter-${weight}.woff2`);
    await rename(
      await woff2_to_plain(woff2, work, `Inter-${weight}.ttf`),
      path.join(fonts, `Inter-${weight}.ttf`),
    );
  }
  const page = new Map((await prepare_fonts()).map(({ output, file }) => [output, file]));
  // The Chinese faces give up the characters Inter has. resvg shapes every run of a text with the
  // whole text and, where a face that it falls back to has every character, takes all of them from
  // it: a Chinese face with Latin letters would so draw the Latin of "中文 Dr. Mei" too, where a
  // browser keeps it in Inter.
  const latin = path.join(fonts, "Inter-Regular.ttf");
  for (const { output, face } of NOTO_SANS_SC) {
    const name = face.replaceAll(" ", "-");
    const otf = await woff2_to_plain(page.get(output), work, `${name}.otf`);
    await run(python, [
      path.join(ui, "scripts/extract_font_face.py"),
      otf,
      face,
      path.join(fonts, `${name.replace("Noto-Sans-CJK-SC", "NotoSansSC")}.otf`),
      "Noto Sans SC",
      latin,
    ]);
  }
}

async function write_schemas(folder, work) {
  await bundle("motion/schemas.ts", work, "schemas.mjs");
  const { parameter_schema, scene_schema } = await import(
    pathToFileURL(path.join(work, "schemas.mjs")).href
  );
  await writeFile(
    path.join(folder, "schema.json"),
    `${JSON.stringify(parameter_schema(), null, 2)}\n`,
  );
  await writeFile(
    path.join(folder, "scene-schema.json"),
    `${JSON.stringify(scene_schema(), null, 2)}\n`,
  );
}

async function main() {
  const parent = path.dirname(target);
  await mkdir(parent, { recursive: true });
  const work = await mkdtemp(path.join(parent, ".motion-work-"));
  const folder = path.join(work, "engine");
  try {
    await mkdir(folder);
    await bundle("motion/render.tsx", folder, "render.mjs");
    for (const name of NATIVE_PACKAGES)
      await cp(path.join(ui, "node_modules", name), path.join(folder, "node_modules", name), {
        recursive: true,
        dereference: true,
      });
    await write_schemas(folder, work);
    await write_fonts(folder, work);
    const old = path.join(work, "old");
    await rename(target, old).catch(() => {});
    await rename(folder, target);
  } finally {
    await rm(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`motion engine build failed: ${error.message}`);
  process.exit(1);
});
