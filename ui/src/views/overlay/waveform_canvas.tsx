// Draws the live level display on a canvas at the display's pixel ratio. The canvas is larger than
// its 130 × 28 layout box by MARGIN on every side (and pulled back by negative margins) so the
// mirror outline and the glow, which reach beyond the box, are not clipped.
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";

import type { LevelSource } from "./overlay_controller";
import {
  WAVE_HEIGHT,
  WAVE_WIDTH,
  bar_shapes,
  dot_shapes,
  glow_radius,
  line_points,
  mirror_points,
  pulse_stroke,
  type Point,
} from "./waveform";

export const CANVAS_MARGIN = 12;
const CSS_WIDTH = WAVE_WIDTH + 2 * CANVAS_MARGIN;
const CSS_HEIGHT = WAVE_HEIGHT + 2 * CANVAS_MARGIN;

export interface WaveInputs {
  level: number;
  effect: string;
  wave: string;
  t: number;
}

function trace(ctx: CanvasRenderingContext2D, points: Point[], close: boolean): void {
  ctx.beginPath();
  points.forEach(({ x, y }, i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
  if (close) ctx.closePath();
}

function stroke_line(ctx: CanvasRenderingContext2D, points: Point[], width: number): void {
  trace(ctx, points, false);
  ctx.lineWidth = width;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.stroke();
}

function rounded_rect(
  ctx: CanvasRenderingContext2D,
  x: number,
  y: number,
  w: number,
  h: number,
  r: number,
): void {
  ctx.beginPath();
  if (typeof ctx.roundRect === "function") {
    ctx.roundRect(x, y, w, h, r);
    return;
  }
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

/** Paints one frame in drawing units; the caller has set the transform for scale and margin. */
export function paint_waveform(
  ctx: CanvasRenderingContext2D,
  { level, effect, wave, t }: WaveInputs,
) {
  ctx.strokeStyle = wave;
  ctx.fillStyle = wave;
  switch (effect) {
    case "glow": {
      const points = line_points(level, t);
      // A soft blur under the line, then a halo that breathes with the time.
      ctx.shadowColor = wave;
      ctx.shadowBlur = 6;
      stroke_line(ctx, points, 2.5);
      ctx.shadowBlur = glow_radius(t);
      stroke_line(ctx, points, 2.5);
      ctx.shadowBlur = 0;
      break;
    }
    case "pulse": {
      const points = line_points(level, t);
      const { width, opacity } = pulse_stroke(t);
      ctx.globalAlpha = opacity;
      stroke_line(ctx, points, width);
      ctx.globalAlpha = 1;
      break;
    }
    case "mirror": {
      trace(ctx, mirror_points(level, t), true);
      ctx.fillStyle = `${wave}40`;
      ctx.fill();
      ctx.lineWidth = 1.5;
      ctx.lineJoin = "round";
      ctx.stroke();
      break;
    }
    case "dots":
      for (const dot of dot_shapes(level, t)) {
        ctx.globalAlpha = dot.opacity;
        ctx.beginPath();
        ctx.arc(dot.x, dot.y, dot.r, 0, 2 * Math.PI);
        ctx.fill();
      }
      ctx.globalAlpha = 1;
      break;
    case "bars":
      for (const bar of bar_shapes(level, t)) {
        ctx.globalAlpha = bar.opacity;
        rounded_rect(ctx, bar.x, bar.y, bar.width, bar.height, 2);
        ctx.fill();
      }
      ctx.globalAlpha = 1;
      break;
    default:
      stroke_line(ctx, line_points(level, t), 2.5);
  }
}

/** Sizes the backing store to the pixel ratio, clears it and paints one frame. */
export function draw_waveform(canvas: HTMLCanvasElement, inputs: WaveInputs, ratio: number): void {
  const scale = ratio > 0 && Number.isFinite(ratio) ? ratio : 1;
  const width = Math.round(CSS_WIDTH * scale);
  const height = Math.round(CSS_HEIGHT * scale);
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.setTransform(scale, 0, 0, scale, CANVAS_MARGIN * scale, CANVAS_MARGIN * scale);
  paint_waveform(ctx, inputs);
}

export interface WaveformProps {
  levels: LevelSource;
  effect: string;
  wave: string;
  /** Only a shown waveform is drawn. */
  shown: boolean;
  /** The overlay's frame loop: while true, a new shape is drawn at every display frame. */
  running: boolean;
}

/**
 * Draws straight into its canvas: at every display frame while the loop runs, at each new level
 * while it does not, and when the look changes. The view around it does not render for any of
 * these.
 */
export function WaveformCanvas({ levels, effect, wave, shown, running }: WaveformProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const look = useRef({ effect, wave });
  look.current = { effect, wave };

  const draw = () => {
    const canvas = ref.current;
    if (!canvas) return;
    draw_waveform(
      canvas,
      { level: levels.level, ...look.current, t: Date.now() },
      window.devicePixelRatio,
    );
    // How many levels have been taken in so far (also set at each render), for whoever checks
    // that none is lost.
    const applied = String(levels.levels_applied);
    if (canvas.dataset.levels !== applied) canvas.dataset.levels = applied;
  };

  useLayoutEffect(() => {
    if (shown) draw();
  }, [effect, wave, shown]);

  useEffect(() => {
    if (!shown) return;
    if (!running) return levels.watch_level(draw);
    let handle = requestAnimationFrame(function frame() {
      handle = requestAnimationFrame(frame);
      levels.pull_levels();
      draw();
    });
    return () => cancelAnimationFrame(handle);
  }, [levels, shown, running]);

  return (
    <canvas
      ref={ref}
      class="waveform"
      aria-hidden="true"
      hidden={!shown}
      data-levels={String(levels.levels_applied)}
    />
  );
}
