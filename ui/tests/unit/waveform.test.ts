import { afterEach, describe, expect, it, vi } from "vitest";

import {
  bar_shapes,
  dot_shapes,
  glow_radius,
  line_points,
  mirror_points,
  wave_energy,
} from "../../src/views/overlay/waveform";
import { CANVAS_MARGIN, draw_waveform } from "../../src/views/overlay/waveform_canvas";

// A present-day epoch time: single precision could not hold t/35 to a fraction of a turn.
const T = 1_797_500_000_123.25;

describe("wave_energy", () => {
  it.each([
    [0, 0],
    [0.0079, 0],
    [0.008, 0.2802],
    [0.02, 0.4856],
    [1 / 30, 0.6598],
    [0.05, 0.8415],
    [1 / 15, 1],
    [1, 1],
  ])("level %f gives %f", (level, energy) => {
    expect(wave_energy(level)).toBeCloseTo(energy, 4);
  });
});

describe("shapes", () => {
  const times = [0, 1234.5, T, T + 16.7, T + 5_000];
  const levels = [0, 0.0079, 0.02, 0.1, 1];

  it("keep the line and the dots inside y = 2..26 and bars at most 24 high", () => {
    for (const t of times)
      for (const level of levels) {
        const line = line_points(level, t);
        const dots = dot_shapes(level, t);
        expect(line).toHaveLength(41);
        expect(dots).toHaveLength(14);
        for (const { y } of [...line, ...dots]) {
          expect(y).toBeGreaterThanOrEqual(2);
          expect(y).toBeLessThanOrEqual(26);
        }
        for (const bar of bar_shapes(level, t)) {
          expect(bar.height).toBeLessThanOrEqual(24);
          expect(bar.y + bar.height / 2).toBeCloseTo(14, 9);
        }
      }
  });

  it("in silence the line stays within 2.5 of the centre and bars are 4 high at 0.7", () => {
    for (const t of times) {
      for (const { y } of line_points(0.0079, t)) expect(Math.abs(y - 14)).toBeLessThanOrEqual(2.5);
      for (const bar of bar_shapes(0.0079, t)) expect([bar.height, bar.opacity]).toEqual([4, 0.7]);
    }
  });

  it("draws a level of 0.1 exactly as a level of 1", () => {
    expect(line_points(0.1, T)).toEqual(line_points(1, T));
    expect(mirror_points(0.1, T)).toEqual(mirror_points(1, T));
  });

  it("the mirror outline is symmetric, 82 points, and may leave the box at full level", () => {
    let reach = 0;
    for (const t of times) {
      const outline = mirror_points(1, t);
      expect(outline).toHaveLength(82);
      for (let i = 0; i <= 40; i++) {
        const upper = outline[i];
        const lower = outline[81 - i];
        expect(lower.x).toBe(upper.x);
        expect(lower.y - 14).toBeCloseTo(14 - upper.y, 9);
        reach = Math.max(reach, 14 - upper.y);
      }
    }
    expect(reach).toBeGreaterThan(14);
  });

  it("moves with the time and repeats for the same time", () => {
    expect(line_points(0.05, T)).toEqual(line_points(0.05, T));
    expect(line_points(0.05, T)).not.toEqual(line_points(0.05, T + 50));
  });

  it("the glow halo breathes between 4 and 12 px over 1.5 s", () => {
    expect([glow_radius(0), glow_radius(750), glow_radius(1500)]).toEqual([4, 12, 4]);
  });
});

// Records what is painted, in the canvas' own units.
function recording_context() {
  const ops: string[] = [];
  const ctx = new Proxy(
    { ops },
    {
      get(target, name: string) {
        if (name === "ops") return target.ops;
        return (...args: unknown[]) =>
          ops.push(`${name}(${args.map((a) => Math.round(Number(a) * 100) / 100).join(",")})`);
      },
      set(_target, name: string, value) {
        ops.push(`${name}=${value}`);
        return true;
      },
    },
  );
  return ctx as unknown as CanvasRenderingContext2D & { ops: string[] };
}

describe("draw_waveform", () => {
  afterEach(() => vi.restoreAllMocks());

  function draw(effect: string, ratio: number) {
    const canvas = document.createElement("canvas");
    const ctx = recording_context();
    vi.spyOn(canvas, "getContext").mockReturnValue(ctx as never);
    draw_waveform(canvas, { level: 0.05, effect, wave: "#84cc16", t: T }, ratio);
    return { canvas, ops: ctx.ops };
  }

  it.each([
    [1, 154, 52],
    [2, 308, 104],
    [1.5, 231, 78],
    [0, 154, 52],
  ])("at pixel ratio %f the backing store is %i × %i", (ratio, width, height) => {
    const { canvas, ops } = draw("default", ratio);
    expect([canvas.width, canvas.height]).toEqual([width, height]);
    const scale = ratio > 0 ? ratio : 1;
    expect(ops).toContain(
      `setTransform(${scale},0,0,${scale},${CANVAS_MARGIN * scale},${CANVAS_MARGIN * scale})`,
    );
  });

  it("an unknown effect paints exactly what the default effect paints", () => {
    expect(draw("sparkles", 2).ops).toEqual(draw("default", 2).ops);
  });

  it.each([
    ["default", "stroke", 1],
    ["glow", "stroke", 2],
    ["pulse", "stroke", 1],
    ["mirror", "fill", 1],
    ["dots", "arc", 14],
    ["bars", "fill", 20],
  ])("%s paints with %s %i time(s) in the wave colour", (effect, op, count) => {
    const { ops } = draw(effect, 1);
    expect(ops.filter((line) => line.startsWith(`${op}(`))).toHaveLength(count);
    expect(ops).toContain("strokeStyle=#84cc16");
  });
});
