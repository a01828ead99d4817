// @vitest-environment jsdom
// The transcript panel in a page without the desktop's bridge: a transcription fails at once with
// the text that names the desktop app, in the interface's language.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";

import { set_language } from "../i18n/language";
import { test_clip } from "../project/clip_fixture";
import type { Project } from "../project/project_types";
import { TranscriptPanel } from "./TranscriptPanel";

afterEach(() => cleanup());

const project = {
  id: "0f6b1c9e-6a43-4c55-9a53-0d0d7b3f1a12",
  name: "文稿测试",
  revision: 3,
  updatedAt: "2026-03-14T09:00:00Z",
  assets: [
    {
      id: "vid",
      kind: "video",
      name: "talk.mp4",
      path: "/m/talk.mp4",
      duration: 30,
      hasAudio: true,
    },
  ],
  timeline: {
    width: 1920,
    height: 1080,
    fps: 30,
    tracks: [{ id: "v1", name: "V1", kind: "video", enabled: true, muted: false }],
    clips: [test_clip("c1", 0, 10)],
    captions: [],
  },
  history: [],
} as unknown as Project;

test.each([
  ["zh", "选择转录轨道", "转录所选轨道（1）", "此功能需要桌面版本"],
  [
    "en",
    "Choose transcription tracks",
    "Transcribe selected tracks (1)",
    "This feature requires the native desktop app",
  ],
])(
  "without the desktop a transcription fails with its message (%s)",
  async (language, open, start, message) => {
    set_language(language);
    expect(window.pelmora).toBeUndefined();
    const on_error = vi.fn();
    render(
      <TranscriptPanel
        project={project}
        onUpdate={() => {}}
        onSeek={() => {}}
        onError={on_error}
        onClearNotice={() => {}}
        busy={false}
        jobs={[]}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: open }));
    fireEvent.click(screen.getByRole("button", { name: start }));
    await waitFor(() => expect(on_error).toHaveBeenCalledTimes(1));
    const [label, failure] = on_error.mock.calls[0];
    expect(label).toBe("转录");
    expect((failure as Error).message).toBe(message);
  },
);
