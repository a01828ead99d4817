import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";

import { expect, test } from "vitest";

import entries from "./catalog.json";
import { I18N_CATALOG } from "./translate";

const placeholders = (text: string) => [...text.matchAll(/\{\d+\}/g)].map((m) => m[0]).sort();

test("every catalog key has one English text with the same placeholders", () => {
  expect(entries).toHaveLength(1499);
  expect(I18N_CATALOG.size).toBe(entries.length);
  for (const [key, english] of entries) {
    expect(english.trim(), key).not.toBe("");
    expect(placeholders(english), key).toEqual(placeholders(key));
  }
  expect(entries.filter(([key]) => key.includes("{0}"))).toHaveLength(138);
});

function source_files(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const file = path.join(folder, name);
    if (statSync(file).isDirectory()) return source_files(file);
    return /\.tsx?$/.test(name) && !name.includes(".test.") ? [file] : [];
  });
}

test("every literal text that a screen passes to translate_ui has an entry", () => {
  const literals = source_files(path.resolve(__dirname, "..")).flatMap((file) =>
    [...readFileSync(file, "utf8").matchAll(/translate_ui\(\s*"([^"]+)"/g)].map((m) => m[1]),
  );
  expect(literals.length).toBeGreaterThan(10);
  expect(literals.filter((text) => !I18N_CATALOG.has(text))).toEqual([]);
});

// The cover screens, switched off in this build, have Chinese texts only.
const CHINESE_ONLY = new Set([
  "AddSizesDialog.tsx",
  "CoverSizePicker.tsx",
  "CoverPropertiesPanel.tsx",
  "CoverWorkspace.tsx",
  "CoverCanvas.tsx",
  "BatchExportDialog.tsx",
  "CoverSetup.tsx",
  "CoverSizeTabs.tsx",
  "ImageInspector.tsx",
  "SaveTemplateDialog.tsx",
  "StylePresets.tsx",
  "TemplateLibrary.tsx",
]);

test("no screen shows a Chinese text of its own without the catalog", () => {
  // A Chinese literal as an attribute, or joined to a value, reaches the English interface as
  // it stands; the catalog's pattern keys ("删除轨道 {0}") carry such values instead.
  const han = "[\\u3400-\\u9fff]";
  const shown_raw = [
    new RegExp(`(title|aria-label|placeholder|alt)=\\{?"[^"]*${han}`),
    new RegExp(`"[^"]*${han}[^"]*"\\s*\\+|\\+\\s*"[^"]*${han}`),
    new RegExp(`=\\s*\`[^\`]*${han}[^\`]*\\$\\{`),
  ];
  const screens = source_files(path.resolve(__dirname, "..")).filter(
    (file) => !CHINESE_ONLY.has(path.basename(file)),
  );
  const found = screens.flatMap((file) =>
    readFileSync(file, "utf8")
      .split("\n")
      .filter((line) => !/^\s*(\/\/|\*)/.test(line))
      .filter((line) => shown_raw.some((pattern) => pattern.test(line)))
      .map((line) => `${path.basename(file)}: ${line.trim()}`),
  );
  expect(found).toEqual([]);
});
