// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { AutoGrowTextarea } from "./AutoGrowTextarea";

// jsdom has no layout: the text's height is what the test says it is.
let content_height = 0;
beforeEach(() => {
  content_height = 0;
  vi.spyOn(HTMLTextAreaElement.prototype, "scrollHeight", "get").mockImplementation(
    () => content_height,
  );
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function area(container: HTMLElement) {
  return container.querySelector("textarea")!;
}

test("keeps between its minimum and maximum rows and reports the height", () => {
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
  const heights: [number, number][] = [];
  const { container, rerender } = render(
    <AutoGrowTextarea
      style={{ lineHeight: "20px" }}
      minRows={3}
      maxRows={8}
      value=""
      onHeightChange={(height, { rowHeight }) => heights.push([height, rowHeight])}
    />,
  );
  // The first measurement waits for the frame after the box is first drawn.
  expect(area(container).style.height).toBe("");
  expect(area(container).rows).toBe(3);
  act(() => frames.splice(0).forEach((frame) => frame(0)));
  expect(area(container).style.height).toBe("60px");
  content_height = 100;
  rerender(
    <AutoGrowTextarea
      style={{ lineHeight: "20px" }}
      minRows={3}
      maxRows={8}
      value={"a\nb\nc\nd\ne"}
    />,
  );
  expect(area(container).style.height).toBe("100px");
  content_height = 400;
  fireEvent.input(area(container), { target: { value: "many lines" } });
  expect(area(container).style.height).toBe("160px");
  expect(heights[0]).toEqual([60, 20]);
});

test("without a numeric line height a row is 22 pixels", () => {
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
  const { container } = render(<AutoGrowTextarea minRows={2} />);
  act(() => frames.splice(0).forEach((frame) => frame(0)));
  expect(area(container).style.height).toBe("44px");
});

test("reports no half-composed text and keeps the confirming Enter from the form", () => {
  const on_change = vi.fn();
  const on_submit_key = vi.fn();
  const on_composition_end = vi.fn();
  const { container } = render(
    <div onKeyDown={on_submit_key}>
      <AutoGrowTextarea value="" onChange={on_change} onCompositionEnd={on_composition_end} />
    </div>,
  );
  const textarea = area(container);
  fireEvent.compositionStart(textarea);
  fireEvent.input(textarea, { target: { value: "ni" }, isComposing: true });
  fireEvent.keyDown(textarea, { key: "Enter", isComposing: true, keyCode: 229 });
  expect(on_change).not.toHaveBeenCalled();
  expect(on_submit_key).not.toHaveBeenCalled();

  fireEvent.compositionEnd(textarea, { data: "你" });
  expect(on_composition_end.mock.calls[0][0].data).toBe("你");
  // The Enter that arrives right after the candidate was chosen is still held back.
  fireEvent.keyDown(textarea, { key: "Enter" });
  expect(on_submit_key).not.toHaveBeenCalled();
});

// A caller that keeps the text in its state, as every composer of the page does.
function Controlled({ on_text }: { on_text: (text: string) => void }) {
  const [text, set_text] = useState("");
  return (
    <AutoGrowTextarea
      value={text}
      onChange={(event) => {
        set_text(event.target.value);
        on_text(event.target.value);
      }}
    />
  );
}

test("the committed text reaches the caller and stays after the next frame", () => {
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
  const on_text = vi.fn();
  const { container } = render(<Controlled on_text={on_text} />);
  const textarea = area(container);
  // Both engines send the commit's input while still composing, then compositionend.
  fireEvent.compositionStart(textarea);
  fireEvent.input(textarea, { target: { value: "nihao" }, isComposing: true });
  fireEvent.input(textarea, { target: { value: "你好" }, isComposing: true });
  expect(on_text).not.toHaveBeenCalled();
  fireEvent.compositionEnd(textarea, { data: "你好" });
  expect(on_text.mock.calls).toEqual([["你好"]]);
  act(() => frames.splice(0).forEach((frame) => frame(0)));
  expect(textarea.value).toBe("你好");

  // A cancelled composition leaves the text as it was and reports nothing more.
  fireEvent.compositionStart(textarea);
  fireEvent.input(textarea, { target: { value: "你好ma" }, isComposing: true });
  fireEvent.input(textarea, { target: { value: "你好" }, isComposing: true });
  fireEvent.compositionEnd(textarea, { data: "" });
  expect(on_text).toHaveBeenCalledTimes(1);
  // Typing on after the commit is reported as usual.
  fireEvent.input(textarea, { target: { value: "你好!" } });
  expect(on_text.mock.calls.at(-1)).toEqual(["你好!"]);
});

test("an Enter outside a composition and every other key reach the caller", () => {
  const on_key = vi.fn();
  const on_form_key = vi.fn();
  const { container } = render(
    <div onKeyDown={on_form_key}>
      <AutoGrowTextarea onKeyDownCapture={(event) => on_key(event.key)} />
    </div>,
  );
  fireEvent.keyDown(area(container), { key: "a" });
  fireEvent.keyDown(area(container), { key: "Enter" });
  expect(on_key.mock.calls).toEqual([["a"], ["Enter"]]);
  expect(on_form_key).toHaveBeenCalledTimes(2);
});

test("a value set by the caller during a composition waits for the frame after it ends", async () => {
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
  const { container, rerender } = render(<AutoGrowTextarea value="draft" />);
  const textarea = area(container);
  fireEvent.compositionStart(textarea);
  textarea.value = "draftzhong";
  rerender(<AutoGrowTextarea value="cleared" />);
  expect(textarea.value).toBe("draftzhong");

  fireEvent.compositionEnd(textarea, { data: "中" });
  textarea.value = "draft中";
  expect(textarea.value).toBe("draft中");
  act(() => frames.splice(0).forEach((frame) => frame(0)));
  expect(textarea.value).toBe("cleared");
});

test("typing outside a composition reports every change", () => {
  const on_change = vi.fn();
  const { container } = render(
    <AutoGrowTextarea defaultValue="x" onChange={(e) => on_change(e.target.value)} />,
  );
  expect(area(container).value).toBe("x");
  fireEvent.input(area(container), { target: { value: "xy" } });
  expect(on_change.mock.calls).toEqual([["xy"]]);
});

test("a text that the caller set and the user then clears is reported as a change", () => {
  const on_change = vi.fn();
  const { container, rerender } = render(
    <AutoGrowTextarea value="" onChange={(e) => on_change(e.target.value)} />,
  );
  rerender(<AutoGrowTextarea value="from a button" onChange={(e) => on_change(e.target.value)} />);
  expect(area(container).value).toBe("from a button");
  fireEvent.input(area(container), { target: { value: "" } });
  expect(on_change.mock.calls).toEqual([[""]]);
});
