// The clock text shared by the player, the timeline and the lists: minutes and seconds to a
// tenth, as "01:05.3".

/** Negative values count as 0; the value is rounded to tenths, then written as two-digit minutes
 * and the seconds with one decimal padded to four characters. */
export function format_clock(seconds: number): string {
  const tenths = Math.round(Math.max(0, Number.isFinite(seconds) ? seconds : 0) * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = (tenths % 600) / 10;
  return `${String(minutes).padStart(2, "0")}:${rest.toFixed(1).padStart(4, "0")}`;
}
