// Following what a scrolling element shows: `measure` runs on each of its scrolls and each change
// of its size, or of the size of any of `also_sized` (where the page can observe sizes), until the
// returned function stops it.

export function follow_view(
  element: HTMLElement,
  measure: () => void,
  ...also_sized: HTMLElement[]
): () => void {
  element.addEventListener("scroll", measure, { passive: true });
  const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
  observer?.observe(element);
  for (const other of also_sized) observer?.observe(other);
  return () => {
    element.removeEventListener("scroll", measure);
    observer?.disconnect();
  };
}

/** The nearest ancestor that scrolls vertically, else the document's scroller. */
export function scrolling_ancestor(element: HTMLElement): HTMLElement {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}
