// Caption highlights as the page draws them: the caption's text cut into runs, the chosen phrases
// marked.

export type HighlightRun = { text: string; highlighted: boolean };

/** The text as plain and highlighted runs. Phrases are trimmed, empty or absent ones dropped,
 * duplicates removed and the rest tried longest first; each step takes the earliest occurrence
 * of any phrase (the longer one at equal positions). */
export function split_caption_highlights(
  text: string,
  phrases: readonly string[] | undefined,
): HighlightRun[] {
  const chosen: string[] = [];
  for (const raw of phrases ?? []) {
    const phrase = raw.trim();
    if (phrase && text.includes(phrase) && !chosen.includes(phrase)) chosen.push(phrase);
  }
  // A stable sort keeps the given order among phrases of equal length.
  chosen.sort((a, b) => b.length - a.length);
  if (chosen.length === 0) return [{ text, highlighted: false }];
  const runs: HighlightRun[] = [];
  let rest = text;
  for (;;) {
    let best = -1;
    let phrase = "";
    for (const candidate of chosen) {
      const at = rest.indexOf(candidate);
      if (at >= 0 && (best < 0 || at < best)) {
        best = at;
        phrase = candidate;
      }
    }
    if (best < 0) {
      if (rest) runs.push({ text: rest, highlighted: false });
      return runs;
    }
    if (best > 0) runs.push({ text: rest.slice(0, best), highlighted: false });
    runs.push({ text: phrase, highlighted: true });
    rest = rest.slice(best + phrase.length);
  }
}

export function HighlightedText({
  text,
  highlights,
}: {
  text: string;
  highlights?: readonly string[];
}) {
  return (
    <>
      {split_caption_highlights(text, highlights).map((run, index) =>
        run.highlighted ? <mark key={index}>{run.text}</mark> : <span key={index}>{run.text}</span>,
      )}
    </>
  );
}
