import type fr from "./fr";

// Same tree as the French table with every leaf widened to text, so a table that misses or adds a
// key does not compile.
type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export type TranslationTable = Widen<typeof fr>;
