import { useEffect, useReducer } from "preact/hooks";

/** Re-renders the calling component whenever `source` reports a change. */
export function use_subscription(source: { subscribe(listener: () => void): () => void }): void {
  const [, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => source.subscribe(() => bump(undefined)), [source]);
}
