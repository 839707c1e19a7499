import type { AuthState } from "./settings_model";

/** The part of the address before its first "@"; null when there is no usable name. */
export function display_name(auth: AuthState): string | null {
  const email = auth.user?.email;
  if (typeof email !== "string") return null;
  const at = email.indexOf("@");
  const name = at < 0 ? email : email.slice(0, at);
  return name === "" ? null : name;
}

export function avatar_letter(name: string): string {
  const first = [...name][0] ?? "";
  return first.toUpperCase();
}

/** The first 8 characters and "...", or null while no identifier has arrived. */
export function short_device_id(hardware_id: string): string | null {
  return hardware_id === "" ? null : `${hardware_id.slice(0, 8)}...`;
}
