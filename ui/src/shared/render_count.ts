// Counts the renders of the big screens when the page's host asks for it by setting
// `window.__VANTORY_RENDER_COUNTS__` to an object before the page's script runs (the browser
// tests do), so that a test can tell whether a poll that changed nothing re-rendered anything.
// Without that object the count costs one property read.

type RenderCounts = Record<string, number>;

export function count_render(screen: string): void {
  const counts = (window as unknown as { __VANTORY_RENDER_COUNTS__?: RenderCounts })
    .__VANTORY_RENDER_COUNTS__;
  if (counts) counts[screen] = (counts[screen] ?? 0) + 1;
}
