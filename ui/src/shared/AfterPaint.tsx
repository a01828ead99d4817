// Holds back a heavy screen until the page has painted what was mounted with it, so that the
// first screen of a large project is drawn in several frames instead of freezing in one.

import { useEffect, useState, type ReactNode } from "react";

/** Renders nothing until `paints` frames have been painted since it was mounted, then its
 * children for as long as it stays mounted: later renders are never held back again. */
export function AfterPaint({ paints = 1, children }: { paints?: number; children: ReactNode }) {
  const [shown, set_shown] = useState(paints <= 0);
  useEffect(() => {
    if (shown) return;
    let left = paints;
    let frame = 0;
    let timer: number | undefined;
    // A frame callback runs before that frame is painted; a task queued from it runs after.
    const wait = () => {
      frame = window.requestAnimationFrame(() => {
        timer = window.setTimeout(() => {
          left -= 1;
          if (left <= 0) set_shown(true);
          else wait();
        }, 0);
      });
    };
    wait();
    return () => {
      window.cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
    // Held back once, at mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return shown ? <>{children}</> : null;
}
