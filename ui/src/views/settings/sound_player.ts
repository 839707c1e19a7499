// Sound previews through Web Audio: the web view will not play an <audio> element from the page's
// own scheme, but it decodes a fetched asset. Each preview is its own source, so previews overlap.
import { preview_gain } from "./appearance_logic";

export type PlaySound = (sound_id: string, gain: number) => void;

let context: AudioContext | null = null;
const decoded = new Map<string, Promise<AudioBuffer>>();

function audio_context(): AudioContext | null {
  if (context) return context;
  const Constructor = typeof window === "undefined" ? undefined : window.AudioContext;
  if (!Constructor) return null;
  context = new Constructor();
  return context;
}

function decode(ctx: AudioContext, sound_id: string): Promise<AudioBuffer> {
  let buffer = decoded.get(sound_id);
  if (!buffer) {
    buffer = fetch(`/sounds/${sound_id}.mp3`)
      .then((response) => {
        if (!response.ok) throw new Error(`HTTP ${response.status}`);
        return response.arrayBuffer();
      })
      .then((bytes) => ctx.decodeAudioData(bytes));
    decoded.set(sound_id, buffer);
    // A failed fetch or decode is tried again at the next preview.
    buffer.catch(() => decoded.delete(sound_id));
  }
  return buffer;
}

/** Plays "/sounds/<id>.mp3" once at `gain`; every failure is silent. */
export const play_sound_asset: PlaySound = (sound_id, gain) => {
  try {
    const ctx = audio_context();
    if (!ctx) return;
    if (ctx.state === "suspended") ctx.resume().catch(() => {});
    decode(ctx, sound_id)
      .then((buffer) => {
        const source = ctx.createBufferSource();
        source.buffer = buffer;
        const volume = ctx.createGain();
        volume.gain.value = gain;
        source.connect(volume).connect(ctx.destination);
        source.start();
      })
      .catch(() => {});
  } catch {
    // Previews are a courtesy; nothing to report.
  }
};

/** Plays the preview of `sound_id` at `volume` (0-100, clamped); "none" and silence play nothing. */
export function preview_sound(play: PlaySound, sound_id: string, volume: number): void {
  if (sound_id === "none") return;
  const gain = preview_gain(sound_id, volume);
  if (gain > 0) play(sound_id, gain);
}
