// A screen's state kept by its model's reducer. Each action goes through React's state setter, so
// that an action that changes nothing renders nothing, not even the screen itself: `useReducer`
// calls the screen again to find that out, and a screen that counts its renders, or is drawn on
// every frame of playback, would pay for each such call.

import { useCallback, useState } from "react";

export function use_model<State, Action>(
  reducer: (state: State, action: Action) => State,
  initial: () => State,
): [State, (action: Action) => void] {
  const [state, set_state] = useState(initial);
  const dispatch = useCallback(
    (action: Action) => set_state((current) => reducer(current, action)),
    [reducer],
  );
  return [state, dispatch];
}
