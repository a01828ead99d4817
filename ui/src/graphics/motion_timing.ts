// The timing curves every drawing shares. All of them are pure functions of the frame: the same
// frame gives the same value in the page and in the motion engine.

import type { MotionSettings } from "./graphic_params";

type Easing = MotionSettings["easing"];

export interface SpringConfig {
  damping: number;
  stiffness: number;
  mass: number;
}

export const SMOOTH_SPRING: SpringConfig = { damping: 200, stiffness: 100, mass: 1 };
export const SNAPPY_SPRING: SpringConfig = { damping: 120, stiffness: 180, mass: 1 };
// The longest step of the integration, in seconds, so that low frame rates stay stable.
const MAX_STEP = 0.064;
const SETTLED = 0.005;

export function clamp(value: number, low = 0, high = 1): number {
  return value < low ? low : value > high ? high : value;
}

interface SpringState {
  x: number;
  v: number;
  t: number;
}

function step_spring(state: SpringState, t1: number, config: SpringConfig): void {
  const { damping, stiffness, mass } = config;
  const zeta = damping / (2 * Math.sqrt(stiffness * mass));
  const omega0 = Math.sqrt(stiffness / mass);
  const delta = Math.min(t1 - state.t, MAX_STEP);
  const p = 1 - state.x;
  const f = -state.v;
  if (zeta < 1) {
    const omega1 = omega0 * Math.sqrt(1 - zeta * zeta);
    const e = Math.exp(-zeta * omega0 * delta);
    const sin = Math.sin(omega1 * delta);
    const cos = Math.cos(omega1 * delta);
    const w = e * ((sin * (f + zeta * omega0 * p)) / omega1 + p * cos);
    state.x = 1 - w;
    state.v = zeta * omega0 * w - e * (cos * (f + zeta * omega0 * p) - omega1 * p * sin);
  } else {
    const e = Math.exp(-omega0 * delta);
    state.x = 1 - e * (p + (f + omega0 * p) * delta);
    state.v = e * (f * (delta * omega0 - 1) + delta * p * omega0 * omega0);
  }
  state.t = t1;
}

/** The spring's position at frame `frame` of its own time, stepped once per whole frame. */
function spring_position(frame: number, fps: number, config: SpringConfig): number {
  const target = Math.max(0, frame);
  const state: SpringState = { x: 0, v: 0, t: 0 };
  const whole = Math.floor(target);
  for (let i = 0; i <= whole; i++) step_spring(state, i / fps, config);
  if (target > whole) step_spring(state, target / fps, config);
  return state.x;
}

// The natural length depends only on the frame rate and the spring, so it is computed once.
const natural_lengths = new Map<string, number>();
// A spring that never settles (no damping) is cut off here rather than searched for ever.
const LONGEST_SEARCH = 100_000;

/** The frames a spring needs to stay within 0.005 of its target for 20 frames in a row. */
export function spring_natural_length(fps: number, config: SpringConfig): number {
  const key = `${fps}|${config.damping}|${config.stiffness}|${config.mass}`;
  const known = natural_lengths.get(key);
  if (known !== undefined) return known;
  const state: SpringState = { x: 0, v: 0, t: 0 };
  const settled = (frame: number) => {
    step_spring(state, frame / fps, config);
    return Math.abs(1 - state.x) <= SETTLED;
  };
  let frame = 0;
  while (!settled(frame) && frame < LONGEST_SEARCH) frame++;
  let length = frame;
  for (let checked = 0; checked < 20 && frame < LONGEST_SEARCH;) {
    frame++;
    if (settled(frame)) checked++;
    else {
      length = frame + 1;
      checked = 0;
    }
  }
  natural_lengths.set(key, length);
  return length;
}

/**
 * A spring released from 0 towards 1 at frame `frame`. With `duration_frames` it is stretched so
 * that it settles at that frame and stays at 1 after it; without, it overshoots as springs do.
 */
export function spring_value(
  frame: number,
  fps: number,
  config: SpringConfig,
  duration_frames?: number,
): number {
  if (duration_frames === undefined) return spring_position(frame, fps, config);
  if (frame > duration_frames) return 1;
  const natural = spring_natural_length(fps, config);
  return spring_position((frame * natural) / duration_frames, fps, config);
}

/** Progress 0…1 of a motion that starts at `start` seconds and lasts `duration` seconds. */
export function timed_progress(
  frame: number,
  fps: number,
  start: number,
  duration: number,
  easing: Easing,
): number {
  const local = frame - start * fps;
  if (local <= 0) return 0;
  if (local >= duration * fps) return 1;
  const t = local / (duration * fps);
  if (easing === "linear") return t;
  if (easing === "cubic") return 1 - (1 - t) ** 3;
  const config = easing === "snappy" ? SNAPPY_SPRING : SMOOTH_SPRING;
  return clamp(spring_value(local, fps, config, Math.max(1, Math.round(duration * fps))));
}

/** The fade of the whole picture over the last `exit_duration` seconds. */
export function exit_factor(
  frame: number,
  fps: number,
  duration: number,
  exit_duration: number,
): number {
  if (exit_duration === 0) return 1;
  return clamp((duration - frame / fps) / exit_duration);
}
