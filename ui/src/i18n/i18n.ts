// The page's translation lookup: one current language per page, French as start and fallback.
import { LANGUAGES, TRANSLATIONS, type LanguageCode } from "../translations";

export const FALLBACK_LANGUAGE: LanguageCode = "fr";

/** Placeholder values by name, plus the text to show when no table has the key. */
export interface TranslateOptions {
  defaultValue?: string;
  [name: string]: unknown;
}

type Listener = (language: string) => void;

let current_code: string = FALLBACK_LANGUAGE;
const listeners = new Set<Listener>();

const PLACEHOLDER = /\{\{\s*([A-Za-z0-9_]+)\s*\}\}/g;

export function is_supported_language(code: string): code is LanguageCode {
  return (LANGUAGES as readonly string[]).includes(code);
}

export function current_language(): string {
  return current_code;
}

/** Any code is accepted; one outside the ten resolves every key through French. */
export function change_language(code: string): void {
  if (code === current_code) return;
  current_code = code;
  for (const listener of [...listeners]) listener(code);
}

/** The views' rule for a stored `ui_language`: a non-empty text switches, anything else does not. */
export function apply_ui_language(value: unknown): void {
  if (typeof value === "string" && value !== "") change_language(value);
}

export function on_language_changed(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function lookup(code: string, key: string): string | undefined {
  if (!is_supported_language(code)) return undefined;
  let node: unknown = TRANSLATIONS[code];
  for (const part of key.split(".")) {
    // Own properties only, so "constructor" or "__proto__" never resolve to something inherited.
    if (node === null || typeof node !== "object" || !Object.hasOwn(node, part)) return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === "string" ? node : undefined;
}

// Values go in as they are: the rendering library escapes text itself. One pass, so a value that
// itself contains braces is not expanded again.
function interpolate(text: string, values: TranslateOptions): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.hasOwn(values, name) ? values[name] : undefined;
    return value === undefined || value === null ? whole : String(value);
  });
}

export function t(key: string, options: TranslateOptions = {}): string {
  const text = lookup(current_code, key) ?? lookup(FALLBACK_LANGUAGE, key) ?? options.defaultValue;
  return text === undefined ? key : interpolate(text, options);
}
