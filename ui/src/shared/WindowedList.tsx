// A long list of rows of one fixed height of which only those in view (and a few beyond) exist
// in the page: the list keeps the height of all its rows, so that the scroll bar and scrolling
// behave as if every row were there, and thousands of rows cost what a screenful costs.

import { useLayoutEffect, useRef, useState, type ReactNode } from "react";

import { follow_view, scrolling_ancestor } from "./follow_view";

/** The rows drawn before the list knows the height of its scroller (or while it is hidden). */
const FIRST_ROWS = 60;
/** Rows drawn beyond each edge of the view, so that a quick scroll shows no gap; each one more
 * is a row that a search or a scroll lays out without showing it. */
const OVERSCAN = 3;

type Range = { first: number; count: number };

/** The rows `[first, first + count)` to draw for a list whose top is `top` pixels above the
 * scroller's visible top (negative when below it), in a view `height` pixels high. */
export function window_range(top: number, height: number, row_height: number): Range {
  const first = Math.max(0, Math.floor(top / row_height) - OVERSCAN);
  return { first, count: Math.ceil(height / row_height) + 2 * OVERSCAN };
}

export function WindowedList<Item>({
  items,
  rowHeight,
  className,
  itemKey,
  renderRow,
}: {
  items: readonly Item[];
  rowHeight: number;
  className?: string;
  itemKey: (item: Item) => string;
  renderRow: (item: Item) => ReactNode;
}) {
  const list = useRef<HTMLOListElement>(null);
  const [range, set_range] = useState<Range>({ first: 0, count: FIRST_ROWS });
  const measure_now = useRef(() => {});

  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    const scroller = scrolling_ancestor(element);
    const measure = () => {
      const height = scroller.clientHeight;
      // A hidden list keeps its rows until it is shown and measured again.
      if (height <= 0) return;
      const top = scroller.getBoundingClientRect().top - element.getBoundingClientRect().top;
      const next = window_range(top, height, rowHeight);
      set_range((old) => (old.first === next.first && old.count === next.count ? old : next));
    };
    measure_now.current = measure;
    measure();
    return follow_view(scroller, measure);
  }, [rowHeight]);
  // A list that grew or shrank may have moved the scroller without a scroll event.
  useLayoutEffect(() => measure_now.current(), [items.length]);

  // A list that became shorter (a search) draws its last rows rather than none.
  const last = Math.min(items.length, range.first + range.count);
  const first = Math.max(0, Math.min(range.first, last - range.count));
  const rows: ReactNode[] = [];
  for (let index = first; index < last; index++) {
    const item = items[index];
    rows.push(
      <li
        key={itemKey(item)}
        className="windowed-row"
        style={{ top: index * rowHeight, height: rowHeight }}
      >
        {renderRow(item)}
      </li>,
    );
  }
  return (
    <ol
      ref={list}
      className={className ? `windowed-list ${className}` : "windowed-list"}
      style={{ height: items.length * rowHeight }}
    >
      {rows}
    </ol>
  );
}
