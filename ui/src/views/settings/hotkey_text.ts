// Hotkey texts as the native hotkey parser reads them: modifiers first ("Ctrl", "Shift", "Alt"),
// then one key named after the keyboard code with "Key" and "Digit" dropped.

import named_key_codes from "./named_key_codes.json";

const MODIFIER_CODES = new Set([
  "ControlLeft",
  "ControlRight",
  "ShiftLeft",
  "ShiftRight",
  "AltLeft",
  "AltRight",
]);

// Codes the native parser takes as a key besides letters, digits, F1-F24 and Numpad0-9: the same
// list as the parser's own (a native test compares the two).
const NAMED_CODES: ReadonlySet<string> = new Set(named_key_codes);

const MODIFIER_NAMES: Readonly<Record<string, string>> = {
  CTRL: "Ctrl",
  CONTROL: "Ctrl",
  SHIFT: "Shift",
  ALT: "Alt",
  META: "Win",
  SUPER: "Win",
  WIN: "Win",
  CMD: "Win",
};

/** The key part of a hotkey text for a keyboard code; "" for an empty code. */
export function key_name_from_code(code: string): string {
  if (code.startsWith("Digit")) return code.slice("Digit".length);
  if (code.startsWith("Key")) return code.slice("Key".length);
  return code;
}

export function is_modifier_code(code: string): boolean {
  return MODIFIER_CODES.has(code);
}

/**
 * Whether the native parser takes `name` as the key of a hotkey. Key names outside this set, such
 * as the Windows key's "MetaLeft" or "F25", would be stored and then refused at registration.
 */
export function is_accepted_key_name(name: string): boolean {
  if (/^[0-9A-Z]$/.test(name)) return true;
  if (/^Numpad[0-9]$/.test(name)) return true;
  if (/^Key[A-Z]$/.test(name) || /^Digit[0-9]$/.test(name)) return true;
  const f = /^F([1-9][0-9]?)$/.exec(name);
  if (f) return Number(f[1]) <= 24;
  return NAMED_CODES.has(name);
}

export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** "Ctrl", "Shift", "Alt" in this order, then the key; the Windows modifier is never recorded. */
export function hotkey_text_from_event(press: KeyPress): string {
  const parts: string[] = [];
  if (press.ctrlKey) parts.push("Ctrl");
  if (press.shiftKey) parts.push("Shift");
  if (press.altKey) parts.push("Alt");
  parts.push(key_name_from_code(press.code));
  return parts.join("+");
}

function canonical_key(token: string): string {
  if (/^[A-Z]$/.test(token)) return `Key${token}`;
  if (/^[0-9]$/.test(token)) return `Digit${token}`;
  return token;
}

/** Modifier set and key of a hotkey text, for comparing two texts the way the parser reads them. */
export function hotkey_identity(text: string): string {
  const modifiers = new Set<string>();
  let key = "";
  for (const raw of text.trim().split("+")) {
    const token = raw.trim();
    const modifier = MODIFIER_NAMES[token.toUpperCase()];
    if (modifier) modifiers.add(modifier);
    else if (is_accepted_key_name(token)) key = canonical_key(token);
  }
  return [...[...modifiers].sort(), key].join("+");
}

export function same_hotkey(a: string, b: string): boolean {
  return hotkey_identity(a) === hotkey_identity(b);
}

export type CaptureKind = "record" | "cancel";

export type CaptureVerdict =
  { action: "wait" } | { action: "restore" } | { action: "accept"; text: string };

/**
 * What a keydown does to a running capture. `other` is the hotkey the new one must not equal:
 * the cancel hotkey during a record capture and the record hotkey during a cancel capture.
 */
export function judge_capture_key(
  kind: CaptureKind,
  press: KeyPress,
  other: string,
): CaptureVerdict {
  if (kind === "record" && press.code === "Escape") return { action: "restore" };
  if (is_modifier_code(press.code)) return { action: "wait" };
  const name = key_name_from_code(press.code);
  if (name === "" || !is_accepted_key_name(name)) return { action: "wait" };
  const text = hotkey_text_from_event(press);
  if (same_hotkey(text, other)) return { action: "wait" };
  return { action: "accept", text };
}
