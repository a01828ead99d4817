// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { ModalFrame } from "./ModalFrame";

// jsdom lays nothing out; here every element has a box unless it is hidden.
beforeEach(() => {
  vi.spyOn(Element.prototype, "getClientRects").mockImplementation(function (this: Element) {
    const hidden = this.closest("[hidden]") !== null;
    return (hidden ? [] : [new DOMRect(0, 0, 10, 10)]) as unknown as DOMRectList;
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function Dialog({ onClose }: { onClose: () => void }) {
  return (
    <ModalFrame onClose={onClose}>
      <div role="dialog">
        <button>first</button>
        <button disabled>disabled</button>
        <input aria-label="middle" />
        <button hidden>hidden</button>
        <span tabIndex={0}>last</span>
      </div>
    </ModalFrame>
  );
}

const focused = () =>
  document.activeElement?.textContent || document.activeElement?.getAttribute("aria-label");

test("focuses the first element and wraps Tab and Shift+Tab at the ends", () => {
  render(<Dialog onClose={() => {}} />);
  expect(focused()).toBe("first");
  fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
  expect(focused()).toBe("last");
  fireEvent.keyDown(document.activeElement!, { key: "Tab" });
  expect(focused()).toBe("first");
  // In the middle the browser moves the focus itself.
  screen.getByLabelText("middle").focus();
  const event = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
  document.activeElement!.dispatchEvent(event);
  expect(event.defaultPrevented).toBe(false);
});

test("without focusable elements Tab is swallowed and the focus stays", () => {
  const outside = document.createElement("button");
  document.body.append(outside);
  outside.focus();
  render(
    <ModalFrame onClose={() => {}}>
      <p>nothing to focus</p>
    </ModalFrame>,
  );
  const backdrop = document.querySelector(".modal-backdrop")!;
  const event = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
  backdrop.dispatchEvent(event);
  expect(event.defaultPrevented).toBe(true);
  expect(document.activeElement).toBe(outside);
  outside.remove();
});

test("Escape closes only this frame, with the latest callback", () => {
  const outer = vi.fn();
  window.addEventListener("keydown", outer);
  const first = vi.fn();
  const latest = vi.fn();
  const { rerender } = render(<Dialog onClose={first} />);
  rerender(<Dialog onClose={latest} />);
  fireEvent.keyDown(document.activeElement!, { key: "Escape" });
  expect(first).not.toHaveBeenCalled();
  expect(latest).toHaveBeenCalledTimes(1);
  expect(outer).not.toHaveBeenCalled();
  window.removeEventListener("keydown", outer);
});

test("only a press that starts on the backdrop itself closes it", () => {
  const on_close = vi.fn();
  render(<Dialog onClose={on_close} />);
  fireEvent.mouseDown(screen.getByRole("dialog"));
  fireEvent.mouseUp(document.querySelector(".modal-backdrop")!);
  expect(on_close).not.toHaveBeenCalled();
  fireEvent.mouseDown(document.querySelector(".modal-backdrop")!);
  expect(on_close).toHaveBeenCalledTimes(1);
});

test("closing gives the focus back to the element that had it, while it exists", () => {
  const opener = document.createElement("button");
  document.body.append(opener);
  opener.focus();
  const { unmount } = render(<Dialog onClose={() => {}} />);
  expect(document.activeElement).not.toBe(opener);
  unmount();
  expect(document.activeElement).toBe(opener);

  opener.focus();
  const again = render(<Dialog onClose={() => {}} />);
  opener.remove();
  again.unmount();
  expect(document.activeElement).toBe(document.body);
});

test("with the focus dropped to the body, Escape still closes the frame on top and only it", () => {
  const outer = vi.fn();
  const inner = vi.fn();
  render(
    <>
      <Dialog onClose={outer} />
      <Dialog onClose={inner} />
    </>,
  );
  (document.activeElement as HTMLElement).blur();
  expect(document.activeElement).toBe(document.body);
  fireEvent.keyDown(document.body, { key: "Escape" });
  expect(inner).toHaveBeenCalledTimes(1);
  expect(outer).not.toHaveBeenCalled();
});
