// The window events by which screens that do not share a parent tell each other about changes:
// each name once, with its payload. They are plain DOM events on the window, so anything that
// dispatches the same name and detail (a test, a screen built apart) reaches the same listeners.

/** Each event's name and the `detail` it carries (undefined: none). */
export type PageEvents = {
  /** The cloud connection changed (signed in or out, another agent chosen); `source` names the
   * screen that started a sign-in, when one did. */
  "vantory-cloud-changed": { source?: string } | undefined;
  /** The credit balance may have changed (a paid call ended). */
  "vantory-credits-changed": undefined;
  /** Opens the account dialog. */
  "vantory-open-account": undefined;
  /** Starts a sign-in; `source` names the screen that asked for it. */
  "vantory-start-login": { source?: string } | undefined;
  /** A generation job was started or finished; its lists read again. */
  "vantory-generation-changed": undefined;
};

export type PageEventName = keyof PageEvents;

export const CLOUD_CHANGED = "vantory-cloud-changed" satisfies PageEventName;
export const CREDITS_CHANGED = "vantory-credits-changed" satisfies PageEventName;
export const OPEN_ACCOUNT = "vantory-open-account" satisfies PageEventName;
export const START_LOGIN = "vantory-start-login" satisfies PageEventName;
export const GENERATION_CHANGED = "vantory-generation-changed" satisfies PageEventName;

type EmitArguments<Name extends PageEventName> = undefined extends PageEvents[Name]
  ? [detail?: PageEvents[Name]]
  : [detail: PageEvents[Name]];

/** Dispatches `name` on the window; an event without detail is a plain `Event`. */
export function emit_page_event<Name extends PageEventName>(
  name: Name,
  ...[detail]: EmitArguments<Name>
): void {
  window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }));
}

/** Calls `handler` with each event's detail (undefined when it has none, or one of another
 * shape); returns the function that stops listening. */
export function on_page_event<Name extends PageEventName>(
  name: Name,
  handler: (detail: PageEvents[Name]) => void,
): () => void {
  const listener = (event: Event) => {
    const detail: unknown = event instanceof CustomEvent ? event.detail : undefined;
    handler(
      (detail !== null && typeof detail === "object" ? detail : undefined) as PageEvents[Name],
    );
  };
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}
