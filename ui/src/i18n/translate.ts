// The two translation functions. Screens are written in Chinese; in English their texts come from
// the catalog, keyed by the Chinese text. `translate_ui` is for the interface's own texts,
// `translate_message` for texts of the core and of errors, which may carry values inside them.

import catalog_entries from "./catalog.json";
import { current_language } from "./language";
import template_entries from "./template_texts.json";

/** Chinese text → English text, in catalog order (the order decides between pattern keys of
 * equal length). */
export const I18N_CATALOG: ReadonlyMap<string, string> = new Map(
  catalog_entries as [string, string][],
);

type Values = ArrayLike<unknown> | Readonly<Record<number, unknown>>;

const PLACEHOLDER = /\{(\d+)\}/g;
const HAN = /[\u3400-\u9fff]/;
const ERROR_PREFIX = "Error: ";

function fill(text: string, values: Values): string {
  return text.replace(PLACEHOLDER, (placeholder, index: string) =>
    Object.prototype.hasOwnProperty.call(values, index)
      ? String((values as Record<string, unknown>)[index])
      : placeholder,
  );
}

/** The text in the interface language with each {N} replaced by member N of `values`; a
 * placeholder without a value stays as it is. */
export function translate_ui(text: string, values?: Values): string {
  const shown = current_language() === "en" ? (I18N_CATALOG.get(text) ?? text) : text;
  return values ? fill(shown, values) : shown;
}

function escape_pattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function pattern_for(key: string): RegExp {
  const pieces = key.split(/\{\d+\}/).map(escape_pattern);
  return new RegExp(`^${pieces.join("([\\s\\S]*?)")}$`);
}

/** The pattern keys (Chinese keys with {0}), the most specific first: the one with the most
 * text outside its placeholders, so that "片段 {0} 超出范围" wins over "片段 {0}"; keys of equal
 * length keep their catalog order. */
const PATTERN_KEYS: readonly [RegExp, string][] = [...I18N_CATALOG]
  .filter(([key]) => key.includes("{0}") && HAN.test(key))
  .map(([key, english], order) => ({
    key,
    english,
    order,
    fixed: key.replace(PLACEHOLDER, "").length,
  }))
  .sort((a, b) => b.fixed - a.fixed || a.order - b.order)
  .map(({ key, english }) => [pattern_for(key), english]);

/** A core or error message in the interface language: an exact catalog entry, else the most
 * specific pattern key that matches the whole text, with the matched values put into its
 * English text untranslated. An "Error: " prefix is kept. */
export function translate_message(text: string): string {
  if (current_language() === "zh") return text;
  const prefix = text.startsWith(ERROR_PREFIX) ? ERROR_PREFIX : "";
  const rest = text.slice(prefix.length);
  if (I18N_CATALOG.has(rest)) return prefix + translate_ui(rest);
  for (const [pattern, english] of PATTERN_KEYS) {
    const match = pattern.exec(rest);
    if (!match) continue;
    const groups = match.slice(1);
    return prefix + english.replace(PLACEHOLDER, (_, index: string) => groups[Number(index)] ?? "");
  }
  return text;
}

/** The texts of a motion template that the interface shows beside its drawing. */
export type TemplateTexts = { id: string; name: string; effect: string; description: string };

/** The English texts of the built-in templates by template id; the catalog that the tools hand to
 * agents keeps the Chinese ones. */
export const TEMPLATE_TEXTS: Readonly<Record<string, Omit<TemplateTexts, "id">>> = template_entries;

/** A template's name, effect line or description in the interface language; a template without
 * English texts keeps its own. */
export function translate_template<Field extends "name" | "effect" | "description">(
  template: { id: string } & Record<Field, string>,
  field: Field,
): string {
  if (current_language() !== "en") return template[field];
  return TEMPLATE_TEXTS[template.id]?.[field] ?? template[field];
}
