// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { detect_language } from "./language";

type LanguageModule = typeof import("./language");

// The language state lives in the module; each test starts a fresh copy of it.
async function fresh_module(stored: string | null, preferred: string[]): Promise<LanguageModule> {
  vi.resetModules();
  localStorage.clear();
  if (stored !== null) localStorage.setItem("vantory.locale", stored);
  vi.spyOn(navigator, "languages", "get").mockReturnValue(preferred);
  return import("./language");
}

afterEach(() => {
  vi.restoreAllMocks();
});

test.each([
  [null, ["zh-TW"], "zh"],
  [null, ["en-US", "zh-CN"], "en"],
  [null, ["ZH-cn"], "zh"],
  [null, [], "en"],
  ["en", ["zh-CN"], "en"],
  ["zh", ["en-US"], "zh"],
  // A stored value other than the two counts as none.
  ["fr", ["zh-CN"], "zh"],
  ["", ["en-GB"], "en"],
])("detect_language(%j, %j) is %s", (stored, preferred, language) => {
  expect(detect_language(stored, preferred)).toBe(language);
});

describe("the language state", () => {
  let language: LanguageModule;

  beforeEach(async () => {
    language = await fresh_module(null, ["zh-CN"]);
  });

  test("starts from the stored choice before the browser's languages", async () => {
    language = await fresh_module("en", ["zh-CN"]);
    expect(language.current_language()).toBe("en");
  });

  test("a choice is stored and tells every subscriber at once, in order", () => {
    const seen: string[] = [];
    language.subscribe_language(() => seen.push(`first:${language.current_language()}`));
    const remove = language.subscribe_language(() => seen.push("second"));
    language.set_language("en");
    expect(seen).toEqual(["first:en", "second"]);
    expect(localStorage.getItem("vantory.locale")).toBe("en");

    remove();
    language.set_language("en");
    language.set_language("zh");
    expect(seen).toEqual(["first:en", "second", "first:zh"]);
  });

  test("an unknown language changes and stores nothing", () => {
    const subscriber = vi.fn();
    language.subscribe_language(subscriber);
    language.set_language("fr");
    expect(language.current_language()).toBe("zh");
    expect(localStorage.getItem("vantory.locale")).toBeNull();
    expect(subscriber).not.toHaveBeenCalled();
  });

  test("storage that cannot be used leaves the language in memory", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("blocked");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("blocked");
    });
    vi.resetModules();
    const blocked: LanguageModule = await import("./language");
    expect(blocked.current_language()).toBe("zh");
    blocked.set_language("en");
    expect(blocked.current_language()).toBe("en");
  });

  test("a choice made in another window applies here; a removed choice falls back", () => {
    const subscriber = vi.fn();
    language.subscribe_language(subscriber);
    window.dispatchEvent(new StorageEvent("storage", { key: "vantory.locale", newValue: "en" }));
    expect(language.current_language()).toBe("en");
    window.dispatchEvent(new StorageEvent("storage", { key: "other", newValue: "zh" }));
    expect(language.current_language()).toBe("en");
    window.dispatchEvent(new StorageEvent("storage", { key: "vantory.locale", newValue: null }));
    expect(language.current_language()).toBe("zh");
    expect(subscriber).toHaveBeenCalledTimes(2);
  });
});
