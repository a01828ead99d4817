// @vitest-environment jsdom
import { afterEach, expect, test } from "vitest";

import { set_language } from "../i18n/language";
import type { CloudGenerationJob } from "../project/generation_types";
import { generation_summary } from "./generation_summary";

afterEach(() => set_language("zh"));

const job = (members: Partial<CloudGenerationJob>): CloudGenerationJob => ({ id: "g", ...members });

test.each([
  // The card's fault: a job with a model id but neither a name nor an aspect ratio.
  [{ modelId: "flux-dev" }, true, 1, "flux-dev · 1 张", "flux-dev · 1 image"],
  [
    { modelName: "Flux", modelId: "flux-dev", aspectRatio: "16:9", imageCount: 2 },
    true,
    1,
    "Flux · 16:9 · 2 张",
    "Flux · 16:9 · 2 images",
  ],
  [{ modelName: " ", aspectRatio: "", imageCount: 3 }, true, undefined, "3 张", "3 images"],
  [{ modelName: "Flux" }, true, undefined, "Flux", "Flux"],
  [{ modelName: "Kling", duration: 5 }, false, undefined, "Kling · 5 秒", "Kling · 5 s"],
  [{}, false, undefined, "", ""],
] as const)("%j (pictures %s)", (members, pictures, count, chinese, english) => {
  set_language("zh");
  expect(generation_summary(job(members), pictures, count)).toBe(chinese);
  set_language("en");
  expect(generation_summary(job(members), pictures, count)).toBe(english);
});

test("a job that names only its model's id is shown with the catalog's name for it", () => {
  const models = [{ id: "flux-dev", name: "Flux" }, { id: "seedream" }];
  for (const [members, shown] of [
    [{ modelId: "flux-dev" }, "Flux · 1 张"],
    [{ modelId: "flux-dev", modelName: "Flux Dev" }, "Flux Dev · 1 张"],
    [{ modelId: "seedream" }, "seedream · 1 张"],
    [{ modelId: "gone" }, "gone · 1 张"],
  ] as const)
    expect(generation_summary(job(members), true, 1, models), members.modelId).toBe(shown);
});
