// The backdrop of the dialogs the program draws itself: it keeps the keyboard focus inside while
// it is shown, closes on Escape or on a press on the backdrop, and gives the focus back on close.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

const FOCUSABLE =
  'button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex="0"]';

function focusable_elements(frame: HTMLElement): HTMLElement[] {
  return Array.from(frame.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) => element.getClientRects().length > 0,
  );
}

export function ModalFrame({ onClose, children }: { onClose: () => void; children: ReactNode }) {
  const frame_ref = useRef<HTMLDivElement>(null);
  // The handlers read the latest callback when the event happens.
  const close_ref = useRef(onClose);
  useLayoutEffect(() => {
    close_ref.current = onClose;
  });
  const [opener] = useState(() =>
    typeof document === "undefined" ? null : document.activeElement,
  );

  useEffect(() => {
    const frame = frame_ref.current;
    if (!frame) return;
    if (!frame.contains(document.activeElement)) focusable_elements(frame)[0]?.focus();
    const on_key_down = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        close_ref.current();
        return;
      }
      if (event.key !== "Tab") return;
      const elements = focusable_elements(frame);
      if (elements.length === 0) {
        event.preventDefault();
        return;
      }
      const active = document.activeElement;
      const outside = !frame.contains(active);
      const wrap_to = event.shiftKey
        ? (active === elements[0] || outside) && elements[elements.length - 1]
        : (active === elements[elements.length - 1] || outside) && elements[0];
      if (wrap_to) {
        event.preventDefault();
        wrap_to.focus();
      }
    };
    // A focused control that is disabled or removed (a button while its request runs) drops the
    // focus to the body, where the frame's own keys no longer arrive: the frame on top then
    // takes Escape and Tab from the document.
    const on_lost_key_down = (event: KeyboardEvent) => {
      const active = document.activeElement;
      if (active && active !== document.body) return;
      const frames = document.querySelectorAll(".modal-backdrop");
      if (frames[frames.length - 1] !== frame) return;
      on_key_down(event);
    };
    frame.addEventListener("keydown", on_key_down);
    document.addEventListener("keydown", on_lost_key_down);
    return () => {
      frame.removeEventListener("keydown", on_key_down);
      document.removeEventListener("keydown", on_lost_key_down);
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, [opener]);

  return (
    <div
      ref={frame_ref}
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close_ref.current();
      }}
    >
      {children}
    </div>
  );
}
