// Registers a view's event listeners once at mount, in the given order, and removes them at
// unmount, also those whose registration was still in flight then.
import { useEffect } from "preact/hooks";

import { listen_event, type Unlisten } from "../bridge";

export type EventHandlers = ReadonlyArray<readonly [string, (payload: unknown) => void]>;

export function listen_all(handlers: EventHandlers): () => void {
  let stopped = false;
  const unlistens: Unlisten[] = [];
  for (const [event, handler] of handlers) {
    listen_event(event, (record) => {
      if (!stopped) handler(record.payload);
    }).then(
      (unlisten) => {
        if (stopped) unlisten().catch(() => {});
        else unlistens.push(unlisten);
      },
      (error: unknown) => console.warn(`Could not listen to ${event}:`, error),
    );
  }
  return () => {
    stopped = true;
    for (const unlisten of unlistens.splice(0)) unlisten().catch(() => {});
  };
}

/** `handlers` is read once, at mount. */
export function use_events(handlers: EventHandlers): void {
  useEffect(() => listen_all(handlers), []);
}
