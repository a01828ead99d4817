// The clock of a looping template preview. It advances on display frames but publishes a new time
// at most 30 times a second, so that a preview re-draws no more often than a 30 fps video would.

import { useEffect, useRef, useState } from "react";

const STEP = 1 / 30;

/** Where a preview rests before it first plays. */
export function still_time(duration: number): number {
  return Math.min(2.3, duration / 2);
}

/** The next time of a looping clock after `elapsed` seconds. */
export function advance_clock(time: number, elapsed: number, duration: number): number {
  return (time + elapsed) % Math.max(0.1, duration);
}

export function preview_clock(
  duration: number,
  playing: boolean,
): [number, (seconds: number) => void] {
  const [time, set_time] = useState(() => still_time(duration));
  const latest = useRef(time);
  latest.current = time;
  useEffect(() => {
    if (!playing) return;
    let last: number | undefined;
    let pending = 0;
    let frame = requestAnimationFrame(function step(now) {
      if (last !== undefined) pending += (now - last) / 1000;
      last = now;
      if (pending >= STEP) {
        const next = advance_clock(latest.current, pending, duration);
        pending = 0;
        latest.current = next;
        set_time(next);
      }
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing, duration]);
  return [time, set_time];
}
