// The page's only channel to the native side. The shell injects window.__TAVRIK__ at document
// start; everything else in the page goes through the five operations below.

export interface EventRecord<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (record: EventRecord<T>) => void;
export type Unlisten = () => Promise<void>;

interface ShellBridge {
  metadata?: { currentWindow?: { label?: unknown } };
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (record: unknown) => void): number;
  unregisterCallback(id: number): void;
}

/** What the application's web process offers in place of a message per value. */
interface ValueStore {
  /** The values since the previous call, oldest first; null when there are none to give. */
  take(event: string): ArrayLike<number> | null;
}

declare global {
  interface Window {
    __TAVRIK__?: ShellBridge;
    __TAVRIK_VALUES__?: ValueStore;
  }
}

const NO_BRIDGE = "The native bridge is not available";

function shell(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TAVRIK__;
}

function call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const bridge = shell();
  if (!bridge) return Promise.reject(NO_BRIDGE);
  try {
    return Promise.resolve(bridge.invoke(cmd, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Invokes an application command; rejects with the command's error value (a text). */
export function invoke_command<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return call(name, args) as Promise<T>;
}

/** Registers `handler` for `event` from any source; resolves with the operation that removes it. */
export async function listen_event<T = unknown>(
  event: string,
  handler: EventHandler<T>,
): Promise<Unlisten> {
  const bridge = shell();
  if (!bridge) throw NO_BRIDGE;
  const handler_id = bridge.transformCallback(handler as (record: unknown) => void);
  let event_id: unknown;
  try {
    event_id = await call("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: handler_id,
    });
  } catch (error) {
    // A refused registration must not leave the callback behind.
    bridge.unregisterCallback(handler_id);
    throw error;
  }
  let removed = false;
  return async () => {
    if (removed) return;
    removed = true;
    bridge.unregisterCallback(handler_id);
    await call("plugin:event|unlisten", { event, eventId: event_id });
  };
}

/**
 * Where the application's web process hands over every value of `event` in shared memory, the
 * operation that takes those sent since its previous call, oldest first; the page then does not
 * listen to the event, and reads at its own pace (each display frame). Null elsewhere (a browser,
 * a web process without it): the event brings each value.
 */
export function value_reader(event: string): (() => ArrayLike<number>) | null {
  const store = typeof window === "undefined" ? undefined : window.__TAVRIK_VALUES__;
  if (!store || typeof store.take !== "function") return null;
  // The first call also marks where this page starts reading.
  if (store.take(event) === null) return null;
  return () => store.take(event) ?? [];
}

/** Sends `event` to the listeners of every window. */
export async function emit_event(event: string, payload: unknown = null): Promise<void> {
  await call("plugin:event|emit", { event, payload });
}

/** The label of the window this page runs in; "" when the shell gave none. */
export function current_window_label(): string {
  const label = shell()?.metadata?.currentWindow?.label;
  return typeof label === "string" ? label : "";
}

/** Starts a move-drag of the current window, for as long as the mouse button stays down. */
export async function start_window_drag(): Promise<void> {
  await call("plugin:window|start_dragging", { label: current_window_label() });
}
