// A reducer's answer that changed no member is the state it was given, so that a change to the
// value a member already holds renders nothing, as React's own state setters behave. A screen
// that draws on every scroll or timer tick relies on it: a fresh but equal value would draw it
// again, and a drawing can move what the user is scrolling.

export function kept_if_same<State extends object>(state: State, next: State): State {
  if (next === state) return state;
  const before = state as Record<string, unknown>;
  const after = next as Record<string, unknown>;
  const keys = Object.keys(after);
  if (keys.length !== Object.keys(before).length) return next;
  return keys.every((key) => Object.is(before[key], after[key])) ? state : next;
}
