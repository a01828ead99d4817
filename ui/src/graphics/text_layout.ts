// Text measured without the DOM: a Latin-1 character counts a fixed share of an em, any other
// character a whole em. Rough, but the same everywhere, so a layout never depends on the fonts
// a machine happens to have.

function width_of(char: string, narrow: number): number {
  return (char.codePointAt(0) ?? 0) <= 0xff ? narrow : 1;
}

function measure(text: string, narrow: number): number {
  let used = 0;
  for (const char of text) used += width_of(char, narrow);
  return used;
}

function wrap(text: string, size: number, width: number, narrow: number, keep_empty: boolean) {
  const limit = width / size;
  const lines: string[] = [];
  let line = "";
  let used = 0;
  const end_line = () => {
    if (keep_empty || line !== "") lines.push(line);
    line = "";
    used = 0;
  };
  for (const char of text) {
    if (char === "\n") {
      end_line();
      continue;
    }
    const em = width_of(char, narrow);
    if (used + em > limit && line !== "") {
      // Words of a text that has spaces (English) break at the last space of the line, the
      // space dropped, as captions do; a text without spaces, or a word longer than a whole
      // line, breaks between characters. A character wider than the whole line still goes on
      // a line of its own.
      const space = line.lastIndexOf(" ");
      if (char !== " " && space > 0) {
        const rest = line.slice(space + 1);
        line = line.slice(0, space);
        end_line();
        line = rest;
        used = measure(rest, narrow);
        if (used + em > limit && line !== "") end_line();
      } else {
        end_line();
        if (char === " ") continue;
      }
    }
    line += char;
    used += em;
  }
  if (line !== "") lines.push(line);
  return lines;
}

/** The lines of the classic templates: a break kept even when it leaves an empty line. */
export function wrap_lines(text: string, size: number, width: number): string[] {
  return wrap(text, size, width, 0.57, true);
}

/** The lines of the newer templates and custom scenes: empty lines vanish. */
export function wrap_lines_compact(text: string, size: number, width: number): string[] {
  return wrap(text, size, width, 0.56, false);
}

/** Keeps at most `max_lines` lines, the last one ending in "…" when any were dropped. */
export function limit_lines(lines: string[], max_lines: number): string[] {
  if (lines.length <= max_lines) return lines;
  const kept = lines.slice(0, Math.max(1, max_lines));
  const last = Array.from(kept[kept.length - 1]);
  last[Math.max(0, last.length - 1)] = "…";
  kept[kept.length - 1] = last.join("");
  return kept;
}

/** A number with thousands separators and exactly `decimals` fraction digits (English form). */
export function format_number(value: number, decimals: number): string {
  const fixed = Math.abs(value).toFixed(decimals);
  const [whole, fraction] = fixed.split(".");
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  const negative = value < 0 && Number(fixed) !== 0;
  return `${negative ? "-" : ""}${grouped}${fraction ? `.${fraction}` : ""}`;
}

/** The number of characters (code points) of a text. */
export function char_count(text: string): number {
  let count = 0;
  for (const _ of text) count++;
  return count;
}
