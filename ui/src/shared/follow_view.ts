// Following what a scrolling element shows: `measure` runs on each of its scrolls and each change
// of its size (where the page can observe sizes), until the returned function stops it.

export function follow_view(element: HTMLElement, measure: () => void): () => void {
  element.addEventListener("scroll", measure, { passive: true });
  const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
  observer?.observe(element);
  return () => {
    element.removeEventListener("scroll", measure);
    observer?.disconnect();
  };
}
