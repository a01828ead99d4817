// The interface language: one value for the whole page, "zh" or "en", kept in memory with its
// subscribers and stored under `vantory.locale`. Storage that cannot be read or written is
// ignored; the language then lives in memory only.

import { useSyncExternalStore } from "react";

export type Language = "en" | "zh";

export const LANGUAGE_STORAGE_KEY = "vantory.locale";

function is_language(value: unknown): value is Language {
  return value === "en" || value === "zh";
}

/** The stored language when it is one; otherwise Chinese when the first preferred browser
 * language is Chinese, else English. */
export function detect_language(stored: unknown, preferred: readonly string[]): Language {
  if (is_language(stored)) return stored;
  return (preferred[0] ?? "").toLowerCase().startsWith("zh") ? "zh" : "en";
}

function preferred_languages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  return navigator.languages?.length ? navigator.languages : [navigator.language];
}

function read_stored(): string | null {
  try {
    return localStorage.getItem(LANGUAGE_STORAGE_KEY);
  } catch {
    return null;
  }
}

let current: Language = detect_language(read_stored(), preferred_languages());
const subscribers = new Set<() => void>();

function change_to(language: Language): void {
  if (language === current) return;
  current = language;
  for (const subscriber of [...subscribers]) subscriber();
}

/** The language in memory. */
export function current_language(): Language {
  return current;
}

/** Adds a callback that runs on every change; returns the function that removes it. */
export function subscribe_language(callback: () => void): () => void {
  subscribers.add(callback);
  return () => subscribers.delete(callback);
}

/** Stores and applies a choice; values other than "en" and "zh" change nothing. */
export function set_language(language: string): void {
  if (!is_language(language)) return;
  try {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, language);
  } catch {
    // The choice still applies to this page.
  }
  change_to(language);
}

/** A screen's subscription: the screen is drawn again whenever the language changes. */
export function use_language(): Language {
  return useSyncExternalStore(subscribe_language, current_language);
}

// A choice made in another window of the same origin applies here too; a removed key falls back
// to the browser's languages.
if (typeof window !== "undefined") {
  window.addEventListener("storage", (event) => {
    if (event.key !== LANGUAGE_STORAGE_KEY) return;
    change_to(detect_language(event.newValue, preferred_languages()));
  });
}
