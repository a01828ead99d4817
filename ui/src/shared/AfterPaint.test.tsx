// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { AfterPaint } from "./AfterPaint";

// Frames are stepped by hand: each step runs the frame callbacks, then the tasks they queued.
let frames: FrameRequestCallback[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  frames = [];
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => {
    frames.push(callback);
    return frames.length;
  });
  vi.spyOn(window, "cancelAnimationFrame").mockImplementation((id) => {
    frames[id - 1] = () => {};
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function paint() {
  act(() => {
    const due = frames;
    frames = [];
    for (const callback of due) callback(0);
    vi.runOnlyPendingTimers();
  });
}

const shown = (text: string) => screen.queryByText(text) !== null;

test("each holds its children back for its number of painted frames, then keeps them", () => {
  const { rerender } = render(
    <>
      <AfterPaint paints={0}>
        <span>at once</span>
      </AfterPaint>
      <AfterPaint>
        <span>first</span>
      </AfterPaint>
      <AfterPaint paints={2}>
        <span>second</span>
      </AfterPaint>
    </>,
  );
  const states = () => ["at once", "first", "second"].map(shown);
  expect(states()).toEqual([true, false, false]);
  paint();
  expect(states()).toEqual([true, true, false]);
  paint();
  expect(states()).toEqual([true, true, true]);
  // New children of a shown one appear in the same render.
  rerender(
    <>
      <AfterPaint paints={0}>
        <span>at once</span>
      </AfterPaint>
      <AfterPaint>
        <span>first, changed</span>
      </AfterPaint>
      <AfterPaint paints={2}>
        <span>second</span>
      </AfterPaint>
    </>,
  );
  expect(shown("first, changed")).toBe(true);
  expect(frames).toEqual([]);
});

test("one removed before its frame came shows nothing and leaves no callback behind", () => {
  const { unmount } = render(
    <AfterPaint>
      <span>late</span>
    </AfterPaint>,
  );
  unmount();
  paint();
  expect(shown("late")).toBe(false);
  expect(vi.getTimerCount()).toBe(0);
});
