import { describe, expect, test } from "vitest";

import {
  apply_image_model,
  normalize_generation_input,
  read_models,
  type GenerationModel,
} from "./generation_input";

const IMAGE: GenerationModel = { id: "nano-banana-2", name: "Nano" };
const VIDEO: GenerationModel = {
  id: "kling-2",
  aspectRatios: ["9:16", "16:9"],
  resolutions: ["480p", "720p", "1080p"],
  defaultResolution: "720p",
  durations: [5, 10],
  audio: "optional",
};
const VEO: GenerationModel = {
  id: "veo-3",
  resolutions: ["720p", "1080p"],
  durations: [4, 6, 8],
  defaultDuration: 4,
};
const MUSIC: GenerationModel = {
  id: "lyria-3.5",
  supportsInstrumental: true,
  supportsLyrics: true,
  durations: [30],
};

describe("normalize_generation_input", () => {
  test("image gets its ratio and count and no media type; music is named", () => {
    expect(normalize_generation_input({ prompt: "猫" }, IMAGE, "image")).toEqual({
      modelId: "nano-banana-2",
      prompt: "猫",
      aspectRatio: "16:9",
      imageCount: 1,
    });
    const music = normalize_generation_input({ prompt: "钢琴" }, MUSIC, "music");
    expect(music.mediaType).toBe("music");
    expect(music.aspectRatio).toBeUndefined();
  });

  test("a listed value is kept, an unlisted one becomes the default or the first", () => {
    const cases: [string, Parameters<typeof normalize_generation_input>[0], object][] = [
      ["listed ratio", { aspectRatio: "16:9" }, { aspectRatio: "16:9" }],
      ["unlisted ratio", { aspectRatio: "1:1" }, { aspectRatio: "9:16" }],
      ["default resolution wins over the first", {}, { resolution: "720p" }],
      ["listed resolution", { resolution: "480p" }, { resolution: "480p" }],
      ["unlisted duration", { duration: 7 }, { duration: 5 }],
    ];
    for (const [name, input, expected] of cases)
      expect(
        normalize_generation_input({ prompt: "p", ...input }, VIDEO, "video"),
        name,
      ).toMatchObject(expected);
  });

  test("a veo model outside 720p is fixed at 8 s; at 720p the choice stays", () => {
    const at = (resolution: string) =>
      normalize_generation_input({ prompt: "p", resolution, duration: 6 }, VEO, "video").duration;
    expect(at("1080p")).toBe(8);
    expect(at("720p")).toBe(6);
  });

  test("sound, music type, lyrics and background default when the model offers them", () => {
    expect(normalize_generation_input({}, VIDEO, "video").generateAudio).toBe(true);
    expect(normalize_generation_input({ generateAudio: false }, VIDEO, "video").generateAudio).toBe(
      false,
    );
    expect(normalize_generation_input({}, MUSIC, "music")).toMatchObject({
      instrumental: true,
      lyrics: "",
    });
    const clear = { ...IMAGE, transparentBackground: true };
    expect(normalize_generation_input({}, clear, "image").background).toBe("opaque");
    // A model without these drops them.
    const dropped = normalize_generation_input(
      { generateAudio: true, lyrics: "la", background: "transparent", quality: "high" },
      IMAGE,
      "image",
    );
    expect(Object.keys(dropped).sort()).toEqual(["aspectRatio", "imageCount", "modelId", "prompt"]);
  });

  test("references are cut to the model's maximum, and dropped without one", () => {
    const input = { prompt: "p", referenceIds: ["r1", "r2", "r3"] };
    expect(
      normalize_generation_input(input, { ...IMAGE, maxReferences: 2 }, "image").referenceIds,
    ).toEqual(["r1", "r2"]);
    expect(normalize_generation_input(input, IMAGE, "image").referenceIds).toBeUndefined();
  });
});

describe("apply_image_model", () => {
  test("resolution and background go for a model without them; ratio, count and references stay", () => {
    const input = {
      modelId: "gpt-image",
      prompt: "p",
      aspectRatio: "1:1",
      imageCount: 3,
      resolution: "2k",
      quality: "high",
      background: "transparent",
      referenceIds: ["r1"],
    };
    expect(apply_image_model(input, IMAGE)).toEqual({
      modelId: "nano-banana-2",
      prompt: "p",
      aspectRatio: "1:1",
      imageCount: 3,
      referenceIds: ["r1"],
    });
    const rich: GenerationModel = {
      id: "gpt-image",
      resolutions: ["1k", "2k"],
      qualities: ["low", "high"],
      defaultQuality: "low",
      transparentBackground: true,
    };
    expect(apply_image_model(input, rich)).toMatchObject({
      resolution: "2k",
      quality: "high",
      background: "transparent",
    });
    expect(apply_image_model({ prompt: "p", resolution: "8k" }, rich).resolution).toBe("1k");
    expect(apply_image_model({ prompt: "p", quality: "max" }, rich).quality).toBe("low");
  });
});

test("the model list gives its models with ids and its availability", () => {
  expect(read_models({ enabled: true, models: [IMAGE, { name: "no id" }, 3] })).toEqual({
    models: [IMAGE],
    enabled: true,
  });
  expect(read_models(null)).toEqual({ models: [], enabled: false });
});
