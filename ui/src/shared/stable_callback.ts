// A handler that keeps its identity across renders and always calls the newest function it was
// given, so that a memoised screen handed it renders again only when what it shows changes, not
// each time its host renders (the host renders once a frame while the player plays).

import { useCallback, useRef } from "react";

export function use_stable_callback<Args extends unknown[], Result>(
  handler: (...args: Args) => Result,
): (...args: Args) => Result {
  const latest = useRef(handler);
  latest.current = handler;
  return useCallback((...args: Args) => latest.current(...args), []);
}
