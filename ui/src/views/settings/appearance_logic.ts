// Volume, mute and preview gain of the notification sound.

export const UNMUTE_FALLBACK_VOLUME = 50;
export const PREVIEW_DELAY_MS = 150;

/** A stored volume can lie outside 0-100 (a hand-edited file); previews and the slider clamp it. */
export function clamp_volume(volume: number): number {
  if (!Number.isFinite(volume)) return 100;
  return Math.min(100, Math.max(0, volume));
}

/** Element volume of a preview: volume / 100, halved for "chime" and "lock". */
export function preview_gain(sound_id: string, volume: number): number {
  const gain = sound_id === "chime" || sound_id === "lock" ? 0.5 : 1;
  return (clamp_volume(volume) / 100) * gain;
}

export function volume_icon(muted: boolean, volume: number): string {
  if (muted) return "🔇";
  return volume < 50 ? "🔈" : "🔊";
}

export interface VolumeState {
  notification_volume: number;
  muted: boolean;
  volume_before_mute: number;
}

/** The mute button. `play` is the volume an unmute previews at, none when muting. */
export function press_mute(state: VolumeState): VolumeState & { play: number | null } {
  if (!state.muted)
    return {
      notification_volume: 0,
      muted: true,
      volume_before_mute: state.notification_volume,
      play: null,
    };
  const restored =
    state.volume_before_mute === 0 ? UNMUTE_FALLBACK_VOLUME : state.volume_before_mute;
  return {
    notification_volume: restored,
    muted: false,
    volume_before_mute: state.volume_before_mute,
    play: restored,
  };
}

/** A slider move to `value`. `preview` says whether a preview is to be scheduled at that value. */
export function move_slider(state: VolumeState, value: number): VolumeState & { preview: boolean } {
  if (value === 0) {
    const before = state.muted
      ? state.volume_before_mute
      : state.notification_volume === 0
        ? UNMUTE_FALLBACK_VOLUME
        : state.notification_volume;
    return { notification_volume: 0, muted: true, volume_before_mute: before, preview: false };
  }
  return {
    notification_volume: value,
    muted: false,
    volume_before_mute: state.volume_before_mute,
    preview: true,
  };
}
