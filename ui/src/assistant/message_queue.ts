// The queue of messages typed while a turn runs or while sending is paused. It sends one item at a
// time, first in first out, and only while it is released, no turn runs and it is not blocked by
// a refused send. A message sent while a turn runs waits here; it never interrupts the turn.

import type { QueueContext } from "./chat_history";

export type QueuedMessage = { text: string; context?: QueueContext };
export type QueueItem = { id: string; text: string; context: QueueContext };

/** Starts a turn with the item; answers false when the panel refuses to send now. */
export type SendStep = (item: QueueItem) => boolean;
/** Gives a message without context the panel's current context (and clears it there). */
export type ContextTransform = (message: QueuedMessage) => QueueContext;

export type MessageQueue = {
  hold(): void;
  release(): void;
  notifyBusy(): void;
  notifyIdle(): void;
  subscribe(listener: () => void): () => void;
  getMessage(id: string): QueueItem | undefined;
  readonly adapter: {
    items(): readonly QueueItem[];
    enqueue(message: QueuedMessage): void;
    edit(id: string, text: string): void;
    remove(id: string): void;
    steer(message: QueuedMessage): void;
  };
};

let next_id = 0;

export function create_message_queue(send: SendStep, transform: ContextTransform): MessageQueue {
  let items: QueueItem[] = [];
  let held = true;
  let busy = false;
  let blocked = false;
  let dispatching = false;
  const listeners = new Set<() => void>();
  const changed = () => {
    for (const listener of [...listeners]) listener();
  };

  const dispatch = () => {
    if (dispatching) return;
    dispatching = true;
    try {
      if (held || busy || blocked || items.length === 0) return;
      const [first, ...rest] = items;
      items = rest;
      changed();
      if (!send(first)) {
        // Refused: the item goes back to the head and waits for a new item or a turn.
        items = [first, ...items];
        blocked = true;
        changed();
      }
    } finally {
      dispatching = false;
    }
  };

  const enqueue = (message: QueuedMessage) => {
    const context = message.context ?? transform(message);
    items = [...items, { id: `queued-${++next_id}`, text: message.text, context }];
    blocked = false;
    changed();
    dispatch();
  };

  return {
    hold() {
      held = true;
    },
    release() {
      if (!held) return;
      held = false;
      dispatch();
    },
    notifyBusy() {
      busy = true;
      blocked = false;
    },
    notifyIdle() {
      busy = false;
      dispatch();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getMessage: (id) => items.find((item) => item.id === id),
    adapter: {
      items: () => items,
      enqueue,
      steer: enqueue,
      edit(id, text) {
        items = items.map((item) => (item.id === id ? { ...item, text } : item));
        changed();
      },
      remove(id) {
        items = items.filter((item) => item.id !== id);
        changed();
      },
    },
  };
}
