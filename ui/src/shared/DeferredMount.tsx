// Holds a heavy screen out of the render that mounts it: it is rendered next, as a transition, in
// slices between which the page can paint what was mounted with it and answer input. Transitions
// run on React's own scheduler, with no timer or frame callback, so a page whose clock is held
// still renders it too.

import { startTransition, useEffect, useState, type ReactNode } from "react";

/** Renders nothing in the render that mounts it, then its children, from then on at once. */
export function DeferredMount({ children }: { children: ReactNode }) {
  const [shown, set_shown] = useState(false);
  useEffect(() => {
    startTransition(() => set_shown(true));
  }, []);
  return shown ? <>{children}</> : null;
}
