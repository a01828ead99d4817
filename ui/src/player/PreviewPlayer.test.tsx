// @vitest-environment jsdom
// The notice of media that cannot play, when the media element failed before React handled its
// events: an address the browser refuses fails as soon as the element is created, and on a slow
// machine that is before the render creating it is committed, so no error event reaches the
// player. Here every element of a refused address has failed from the start and sends no event.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { set_language } from "../i18n/language";
import { test_clip } from "../project/clip_fixture";
import type { Asset, Timeline, Track } from "../project/project_types";
import { PreviewPlayer, type PreviewPlayerProps } from "./PreviewPlayer";

const PROJECT = "0f6b1c9e-6a43-4c55-9a53-0d0d7b3f1a08";
const VIDEO: Asset = {
  id: "vid",
  kind: "video",
  name: "talk.mp4",
  path: "/m/talk.mp4",
  duration: 30,
};
const OTHER: Asset = { id: "b", kind: "video", name: "b-roll.mp4", path: "/m/b.mp4", duration: 30 };
const MUSIC: Asset = {
  id: "mus",
  kind: "audio",
  name: "music.wav",
  path: "/m/m.wav",
  duration: 30,
};

const track = (id: string, kind: Track["kind"]): Track => ({
  id,
  name: id.toUpperCase(),
  kind,
  enabled: true,
  muted: false,
});

function timeline(tracks: Track[], clips: Timeline["clips"]): Timeline {
  return { width: 1920, height: 1080, fps: 30, tracks, clips, captions: [] };
}

// Addresses of the compatible preview (…?gen=1) load; the asset's own preview or source does not.
let refused: string[] = [];
const refusal = { code: 4, MEDIA_ERR_ABORTED: 1 } as MediaError;

beforeEach(() => {
  set_language("zh");
  refused = [];
  // jsdom's media elements have no error attribute of their own.
  Object.defineProperty(HTMLMediaElement.prototype, "error", {
    configurable: true,
    get(this: HTMLMediaElement) {
      const address = this.getAttribute("src") ?? "";
      return refused.some((id) => address.endsWith(`/${id}`)) ? refusal : null;
    },
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue();
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete (HTMLMediaElement.prototype as { error?: unknown }).error;
});

function props(overrides: Partial<PreviewPlayerProps>): PreviewPlayerProps {
  return {
    projectId: PROJECT,
    assets: [VIDEO, OTHER, MUSIC],
    timeline: timeline([track("v1", "video")], [test_clip("c1", 0, 10)]),
    time: 1,
    setTime: () => {},
    playing: false,
    setPlaying: () => {},
    importMedia: () => {},
    addAll: () => {},
    proxy: new Set(),
    preparePreview: () => {},
    busy: false,
    ...overrides,
  };
}

const notice = () => screen.queryByRole("alert")?.textContent ?? null;

test.each([
  {
    layout: "the single source video",
    failing: "vid",
    shown: timeline([track("v1", "video")], [test_clip("c1", 0, 10)]),
    offers_preview: true,
  },
  {
    layout: "a video layer over another",
    failing: "b",
    shown: timeline(
      [track("v1", "video"), track("v2", "video")],
      [test_clip("c1", 0, 10), test_clip("c2", 0, 10, { assetId: "b", trackId: "v2" })],
    ),
    offers_preview: true,
  },
  {
    layout: "an audio layer under the video",
    failing: "mus",
    shown: timeline(
      [track("v1", "video"), track("a1", "audio")],
      [test_clip("c1", 0, 10), test_clip("c2", 0, 10, { assetId: "mus", trackId: "a1" })],
    ),
    offers_preview: false,
  },
])(
  "$layout that failed before its first commit shows the notice",
  async ({ failing, shown, offers_preview }) => {
    refused = [failing];
    const set_playing = vi.fn();
    await act(async () => {
      render(<PreviewPlayer {...props({ timeline: shown, setPlaying: set_playing })} />);
    });
    const name = [VIDEO, OTHER, MUSIC].find((asset) => asset.id === failing)!.name;
    expect(notice()).toContain(`暂时无法预览：${name}`);
    expect(screen.queryByRole("button", { name: "生成兼容预览" }) !== null).toBe(offers_preview);
    expect(set_playing).toHaveBeenCalledWith(false);
  },
);

test("the notice outlives a new set of ready previews and goes with its asset's own", async () => {
  refused = ["vid"];
  let rerender: (ui: React.ReactNode) => void = () => {};
  await act(async () => {
    rerender = render(<PreviewPlayer {...props({})} />).rerender;
  });
  expect(notice()).toContain("talk.mp4");
  // The host starts its set afresh when a project opens, and adds other assets' previews: the
  // video's address is the same, its element sends nothing again, and the notice stays.
  for (const ready of [new Set<string>(), new Set(["b"])]) {
    await act(async () => rerender(<PreviewPlayer {...props({ proxy: ready })} />));
    expect(notice()).toContain("talk.mp4");
  }
  // Its compatible preview loads at another address, which plays.
  await act(async () => rerender(<PreviewPlayer {...props({ proxy: new Set(["b", "vid"]) })} />));
  expect(notice()).toBeNull();
});
