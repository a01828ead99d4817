// Reads the Chinese texts of the C++ core out of its sources, for the test that every message the
// core may send to the page has its English: string literals joined by "+" become one text, each
// value between or around them a placeholder {0}, {1}, ... in order, as the catalog writes them.
// A text written in both languages (`call.text("…", "…")`, `label("…", "…")`) is no core message.

import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";

const HAN = /[\u3400-\u9fff]/;

type Piece = { literal: true; text: string } | { literal: false; text: string };

/** C++ source as string literals and the code between them, comments left out. */
function pieces(source: string): Piece[] {
  const out: Piece[] = [];
  let code = "";
  let i = 0;
  const flush = () => {
    out.push({ literal: false, text: code });
    code = "";
  };
  while (i < source.length) {
    const c = source[i];
    if (c === "/" && source[i + 1] === "/") {
      while (i < source.length && source[i] !== "\n") i += 1;
    } else if (c === "/" && source[i + 1] === "*") {
      const end = source.indexOf("*/", i + 2);
      i = end < 0 ? source.length : end + 2;
    } else if (c === "R" && source[i + 1] === '"' && !/\w/.test(source[i - 1] ?? "")) {
      // A raw literal: R"delimiter( … )delimiter".
      const open = source.indexOf("(", i + 2);
      const closing = `)${source.slice(i + 2, open)}"`;
      const found = source.indexOf(closing, open);
      const end = found < 0 ? source.length : found;
      flush();
      out.push({ literal: true, text: source.slice(open + 1, end) });
      i = end + closing.length;
    } else if (c === '"') {
      let text = "";
      i += 1;
      while (i < source.length && source[i] !== '"') {
        if (source[i] === "\\") {
          const next = source[i + 1];
          text += next === "n" ? "\n" : next === "t" ? "\t" : next;
          i += 2;
        } else {
          text += source[i];
          i += 1;
        }
      }
      i += 1;
      flush();
      out.push({ literal: true, text });
    } else if (c === "'" && !/\w/.test(source[i - 1] ?? "")) {
      // A character literal, which may be '"' (after a digit, ' separates digits: 8'388'608).
      const end = source.indexOf("'", i + (source[i + 1] === "\\" ? 3 : 2));
      const stop = end < 0 ? source.length : end + 1;
      code += source.slice(i, stop);
      i = stop;
    } else {
      code += c;
      i += 1;
    }
  }
  flush();
  return out;
}

export type CoreText = { text: string; file: string };

const JOINED = /^\)?\s*\+\s*$/; // "a" + "b", std::string("a") + "b"
const VALUE_BETWEEN = /^\)?\s*\+[^;{}]*\+\s*(std::string\()?$/s;
const VALUE_AFTER = /^\)?\s*\+/;
const VALUE_BEFORE = /\+\s*(std::string\()?$/;
const BOTH_LANGUAGES = /\b(text|label)\(\s*$/;

/** The texts of one C++ source that hold Chinese, joined as described above. */
export function core_texts_of(source: string): string[] {
  const list = pieces(source);
  const texts: string[] = [];
  let k = 0;
  while (k < list.length) {
    if (!list[k].literal) {
      k += 1;
      continue;
    }
    const before = list[k - 1]?.text ?? "";
    let count = 0;
    const hole = () => `{${count++}}`;
    let text = VALUE_BEFORE.test(before) ? hole() : "";
    text += list[k].text;
    let next = k + 1;
    for (;;) {
      const between = list[next]?.text ?? "";
      const following = list[next + 1];
      if (following?.literal && (between.trim() === "" || JOINED.test(between))) {
        text += following.text;
      } else if (following?.literal && VALUE_BETWEEN.test(between)) {
        text += hole() + following.text;
      } else {
        if (VALUE_AFTER.test(between)) text += hole();
        break;
      }
      next += 2;
    }
    if (HAN.test(text) && !BOTH_LANGUAGES.test(before)) texts.push(text);
    k = next + 1;
  }
  return texts;
}

function source_files(folder: string): string[] {
  return readdirSync(folder)
    .sort()
    .flatMap((name) => {
      const file = path.join(folder, name);
      if (statSync(file).isDirectory()) return source_files(file);
      return /\.(cpp|h)$/.test(name) ? [file] : [];
    });
}

/** Every Chinese text of the core's sources under `root`, once, with the first file that has it
 * (relative to `root`). */
export function core_texts(root: string): CoreText[] {
  const seen = new Map<string, string>();
  for (const file of source_files(root)) {
    const relative = path.relative(root, file);
    for (const text of core_texts_of(readFileSync(file, "utf8")))
      if (!seen.has(text)) seen.set(text, relative);
  }
  return [...seen].map(([text, file]) => ({ text, file }));
}
