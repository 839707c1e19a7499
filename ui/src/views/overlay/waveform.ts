// Shapes of the live level display, recomputed from the smoothed level and the time at every
// render. Drawing units are CSS pixels in a 130 × 28 box whose centre line is y = 14.

export const WAVE_WIDTH = 130;
export const WAVE_HEIGHT = 28;
export const LEVEL_GATE = 0.008;

const CENTRE_X = WAVE_WIDTH / 2;
const CENTRE_Y = WAVE_HEIGHT / 2;

export interface Point {
  x: number;
  y: number;
}

export interface Dot extends Point {
  r: number;
  opacity: number;
}

export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
  opacity: number;
}

const clamp = (v: number, low: number, high: number) => Math.min(Math.max(v, low), high);

/** 0 below the gate, rising steeply and saturating at 1 from a level of 1/15. */
export function wave_energy(level: number): number {
  const gated = level >= LEVEL_GATE ? level : 0;
  return Math.min(1, 15 * gated) ** 0.6;
}

/** 41 points of the line drawn by "default", "glow" and "pulse". */
export function line_points(level: number, t: number): Point[] {
  const e = wave_energy(level);
  const points: Point[] = [];
  for (let i = 0; i <= 40; i++) {
    const x = (WAVE_WIDTH * i) / 40;
    const u = i / 40;
    const w =
      (Math.sin(15 * Math.PI * u + t / 45) +
        0.7 * Math.sin(24 * Math.PI * u + t / 55) +
        0.4 * Math.sin(36 * Math.PI * u + t / 35)) /
      2.1;
    const d = (x - CENTRE_X) / 52;
    const env = Math.exp(-1.5 * d * d);
    const amp = (2.5 + 20 * e) * (0.15 + 0.85 * env);
    points.push({ x, y: clamp(CENTRE_Y + w * amp, 2, 26) });
  }
  return points;
}

/** 14 dots, every third step of the line's grid. */
export function dot_shapes(level: number, t: number): Dot[] {
  const e = wave_energy(level);
  const dots: Dot[] = [];
  for (let i = 0; i <= 39; i += 3) {
    const x = (WAVE_WIDTH * i) / 40;
    const u = i / 40;
    const d = (x - CENTRE_X) / 65;
    const env = Math.exp(-1.8 * d * d);
    const w =
      (Math.sin(12 * Math.PI * u + t / 40) + 0.5 * Math.sin(20 * Math.PI * u + t / 50)) / 1.5;
    const amp = (2 + 18 * e) * (0.25 + 0.75 * env);
    dots.push({
      x,
      y: clamp(CENTRE_Y + w * amp, 2, 26),
      r: 1.5 + 0.8 * env + 0.5 * e,
      opacity: 1,
    });
  }
  return dots;
}

/** 20 bars centred on the middle line, 4 wide with rounded corners. */
export function bar_shapes(level: number, t: number): Bar[] {
  const e = wave_energy(level);
  const bars: Bar[] = [];
  for (let j = 0; j < 20; j++) {
    const k = (8 * Math.PI * j) / 20;
    const w = (Math.sin(k + t / 100) + 0.6 * Math.sin(1.5 * k + t / 80)) / 1.6;
    const height = Math.min(24, 4 + 20 * Math.abs(w) * e);
    bars.push({ x: 6.5 * j, y: CENTRE_Y - height / 2, width: 4, height, opacity: 0.7 + 0.3 * e });
  }
  return bars;
}

/** Outline of the mirrored wave: 41 upper points left to right, then 41 lower right to left. */
export function mirror_points(level: number, t: number): Point[] {
  const e = wave_energy(level);
  const upper: Point[] = [];
  const lower: Point[] = [];
  for (let i = 0; i <= 40; i++) {
    const x = (WAVE_WIDTH * i) / 40;
    const k = (15 * Math.PI * i) / 40;
    const w = (Math.sin(k + t / 80) + 0.5 * Math.sin(1.6 * k + t / 100)) / 1.5;
    const d = (x - CENTRE_X) / 52;
    const env = Math.exp(-1.5 * d * d);
    const m = Math.abs(w) * (2 + 22 * e) * (0.15 + 0.85 * env);
    upper.push({ x, y: CENTRE_Y - m });
    lower.push({ x, y: CENTRE_Y + m });
  }
  return [...upper, ...lower.reverse()];
}

/** Stroke width and opacity of the "pulse" effect at time t. */
export function pulse_stroke(t: number): { width: number; opacity: number } {
  return { width: 2 + 1.5 * Math.sin(t / 200), opacity: 0.7 + 0.3 * Math.sin(t / 150) };
}

/** Blur radius of the "glow" effect's breathing halo: 4 px at the ends of a 1.5 s cycle, 12 px halfway, eased. */
export function glow_radius(t: number): number {
  const phase = (((t % 1500) + 1500) % 1500) / 1500;
  const rise = phase < 0.5 ? phase * 2 : (1 - phase) * 2;
  const eased = (1 - Math.cos(Math.PI * rise)) / 2;
  return 4 + 8 * eased;
}
