import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { change_language, current_language } from "../../src/i18n/i18n";
import {
  OverlayController,
  TIMER_LIMIT_SECS,
  format_elapsed,
} from "../../src/views/overlay/overlay_controller";
import { overlay_colours } from "../../src/views/overlay/overlay_theme";
import { FakeShell, remove_shell } from "./fake_shell";

const FAKED = [
  "setTimeout",
  "clearTimeout",
  "setInterval",
  "clearInterval",
  "Date",
  "requestAnimationFrame",
  "cancelAnimationFrame",
] as const;

let shell: FakeShell;
let overlay: OverlayController;

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...FAKED], now: new Date("2026-12-17T10:00:00Z") });
  shell = new FakeShell("overlay").on("get_settings", () => ({}));
  shell.install();
  overlay = new OverlayController();
});

afterEach(() => {
  overlay.dispose();
  vi.useRealTimers();
  remove_shell();
  change_language("fr");
});

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("format_elapsed", () => {
  it.each([
    [0, "00:00"],
    [7, "00:07"],
    [59, "00:59"],
    [60, "01:00"],
    [3_600, "60:00"],
    [43_200, "720:00"],
    [86_400, "1440:00"],
  ])("%i s reads %s", (seconds, text) => {
    expect(format_elapsed(seconds)).toBe(text);
  });
});

describe("overlay_colours", () => {
  it.each([
    ["violet", "cyan", { bg: "#7c3aed", text: "#ffffff", wave: "#67e8f9" }],
    ["teal", "lime", { bg: "#1a6b6b", text: "#a5f3fc", wave: "#84cc16" }],
    ["light", "black", { bg: "#f8f9fa", text: "#1a1a2e", wave: "#000000" }],
    ["sunset", "magenta", { bg: "#4a2c6a", text: "#ffffff", wave: "#67e8f9" }],
    ["constructor", "toString", { bg: "#4a2c6a", text: "#ffffff", wave: "#67e8f9" }],
  ])("%s with %s", (bg, wave, colours) => {
    expect(overlay_colours(bg, wave)).toEqual(colours);
  });
});

describe("overlay phases", () => {
  it("recording counts from 0, sending stops the timer, done stops the frame loop", async () => {
    overlay.on_recording_state("recording");
    expect(overlay.state.phase).toBe("recording");
    expect([overlay.timer_running, overlay.frame_loop_running]).toEqual([true, true]);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(overlay.state.elapsed).toBe(3);
    overlay.on_recording_state("sending");
    expect(overlay.state).toMatchObject({ phase: "sending", elapsed: 0 });
    expect([overlay.timer_running, overlay.frame_loop_running]).toEqual([false, true]);
    overlay.on_recording_state("done");
    expect([overlay.timer_running, overlay.frame_loop_running]).toEqual([false, false]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a new recording restarts the timer from 0", async () => {
    overlay.on_recording_state("recording");
    await vi.advanceTimersByTimeAsync(5_000);
    overlay.on_recording_state("recording");
    expect(overlay.state.elapsed).toBe(0);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(overlay.state.elapsed).toBe(1);
  });

  it.each([
    ["no_speech", "no_speech"],
    [
      "Cannot start recording: currently in Processing",
      "Cannot start recording: currently in Processing",
    ],
    [42, ""],
  ])("an error %j stops the timer and keeps the frame loop", (payload, text) => {
    overlay.on_recording_state("recording");
    overlay.on_recording_error(payload);
    expect(overlay.state).toMatchObject({ phase: "error", error_text: text, elapsed: 0 });
    expect([overlay.timer_running, overlay.frame_loop_running]).toEqual([false, true]);
  });

  it("a state after an error clears the error text", () => {
    overlay.on_recording_error("network_error");
    overlay.on_recording_state("sending");
    expect(overlay.state).toMatchObject({ phase: "sending", error_text: "" });
  });

  it("the start-up message sets the hotkey and leaves timer and loop alone", () => {
    overlay.on_recording_state("recording");
    overlay.on_startup_message("Ctrl+F9");
    expect(overlay.state.phase).toBe("startup");
    expect(overlay.state.look.hotkey).toBe("Ctrl+F9");
    expect([overlay.timer_running, overlay.frame_loop_running]).toEqual([true, true]);
  });

  it("ignores a state the native side does not send", () => {
    overlay.on_recording_state("paused");
    expect(overlay.state.phase).toBe("startup");
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("overlay timer", () => {
  it("warns from 12 hours and stops counting at the 24-hour limit, keeping the sign", async () => {
    const start = Date.now();
    overlay.on_recording_state("recording");
    // Jump the wall clock rather than run millions of display frames.
    vi.setSystemTime(start + 43_198_500);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(overlay.state).toMatchObject({ elapsed: 43_199, warning: false });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(overlay.state).toMatchObject({ elapsed: 43_200, warning: true });
    vi.setSystemTime(start + TIMER_LIMIT_SECS * 1_000 - 500);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(overlay.state).toMatchObject({ elapsed: TIMER_LIMIT_SECS, warning: true });
    // The native side has stopped the recording and hidden the window: nothing keeps ticking.
    expect([overlay.timer_running, overlay.frame_loop_running]).toEqual([false, false]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a cancel through the button leaves no timer or frame loop running", async () => {
    shell.on("cancel_recording", () => "Recording cancelled");
    overlay.on_recording_state("recording");
    await overlay.cancel();
    expect(shell.calls_of("cancel_recording")).toHaveLength(1);
    expect([overlay.timer_running, overlay.frame_loop_running]).toEqual([false, false]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a hidden window (cancel hotkey, native time-out) stops the timer and the loop", () => {
    overlay.on_recording_state("recording");
    overlay.on_hidden();
    expect([overlay.timer_running, overlay.frame_loop_running]).toEqual([false, false]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a failed cancel changes nothing and is logged", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.on("cancel_recording", () => {
      throw "Not recording (current phase: Idle)";
    });
    overlay.on_recording_state("recording");
    await overlay.cancel();
    expect(error).toHaveBeenCalledWith(
      "Failed to cancel recording:",
      "Not recording (current phase: Idle)",
    );
    expect(overlay.timer_running).toBe(true);
  });
});

describe("overlay buttons", () => {
  it.each([
    ["startup", 0],
    ["recording", 1],
    ["sending", 0],
    ["error", 0],
  ])("in phase %s they reach the native side %i time(s)", async (phase, calls) => {
    if (phase === "error") overlay.on_recording_error("no_speech");
    else if (phase !== "startup") overlay.on_recording_state(phase);
    await overlay.validate();
    await overlay.cancel();
    expect(shell.calls_of("stop_recording")).toHaveLength(calls);
    expect(shell.calls_of("cancel_recording")).toHaveLength(calls);
  });

  it("a failed stop is logged and the phase stays", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.on("stop_recording", () => {
      throw "boom";
    });
    overlay.on_recording_state("recording");
    await overlay.validate();
    expect(error).toHaveBeenCalledWith("Failed to stop recording:", "boom");
    expect(overlay.state.phase).toBe("recording");
  });
});

describe("overlay look", () => {
  it("refreshes colours, effect and timer at a recording start, not hotkey or position", async () => {
    shell.on("get_settings", () => ({
      overlay_bg: "navy",
      wave_color: "lime",
      wave_effect: "bars",
      show_timer: false,
      hotkey: "F2",
      overlay_position: "left",
      ui_language: "en",
    }));
    overlay.on_recording_state("recording");
    await settle();
    expect(overlay.state.look).toEqual({
      overlay_bg: "navy",
      wave_color: "lime",
      wave_effect: "bars",
      show_timer: false,
      overlay_position: "center",
      hotkey: "",
    });
    expect(current_language()).toBe("fr");
  });

  it.each<[string, Record<string, unknown>, string[], Record<string, unknown>]>([
    [
      "a full update",
      {
        overlay_bg: "wine",
        wave_color: "gold",
        wave_effect: "glow",
        show_timer: false,
        overlay_position: "cursor",
        ui_language: "en",
      },
      ["cursor"],
      { overlay_bg: "wine", wave_color: "gold", wave_effect: "glow", show_timer: false },
    ],
    ["an empty position", { overlay_position: "", show_timer: true }, [], { show_timer: true }],
    ["no position", { wave_color: "red" }, [], { wave_color: "red", show_timer: true }],
  ])("%s from the settings page", (_name, payload, repositions, look) => {
    overlay.on_settings_updated(payload);
    expect(shell.calls_of("reposition_overlay").map((c) => c.args?.position)).toEqual(repositions);
    expect(overlay.state.look).toMatchObject(look);
  });

  it("an update switches the language; a failing reposition is ignored", async () => {
    shell.on("reposition_overlay", () => {
      throw "no monitor";
    });
    overlay.on_settings_updated({ overlay_position: "right", ui_language: "en" });
    await settle();
    expect(current_language()).toBe("en");
    expect(overlay.state.look.overlay_position).toBe("right");
  });
});

describe("renders", () => {
  it("a level goes to the level watchers only, never to the view", () => {
    const renders = vi.fn();
    const drawn: number[] = [];
    overlay.subscribe(renders);
    overlay.watch_level(() => drawn.push(overlay.level));
    for (const loop of ["off", "on"]) {
      if (loop === "on") overlay.on_recording_state("recording");
      renders.mockClear();
      overlay.on_audio_level(1);
      overlay.on_audio_level(0);
      expect(renders).not.toHaveBeenCalled();
    }
    expect(drawn).toEqual([0.5, 0.25, 0.625, 0.3125]);
  });

  it("the frame loop tells the view when it starts and stops, not at each frame", async () => {
    const renders = vi.fn();
    overlay.subscribe(renders);
    overlay.on_recording_state("sending");
    expect(overlay.state.frame_loop).toBe(true);
    renders.mockClear();
    for (let i = 0; i < 5; i++) await vi.advanceTimersToNextFrame();
    expect(renders).not.toHaveBeenCalled();
    overlay.on_recording_state("done");
    expect(overlay.state.frame_loop).toBe(false);
    expect(renders).toHaveBeenCalled();
  });
});

describe("level smoothing", () => {
  it("applies levels read at a frame one by one, as many as were sent", () => {
    const written: number[] = [];
    overlay.read_levels_from(() => written.splice(0));
    written.push(1, 0, 0.5);
    overlay.pull_levels();
    expect(overlay.level).toBe(0.375);
    overlay.pull_levels();
    expect(overlay.level).toBe(0.375);
    written.push(0);
    overlay.pull_levels();
    expect([overlay.level, overlay.levels_applied]).toEqual([0.1875, 4]);
  });

  it("applies the levels sent before a state change first", () => {
    const written = [1, 1];
    overlay.read_levels_from(() => written.splice(0));
    overlay.on_recording_state("sending");
    expect([overlay.level, overlay.levels_applied]).toEqual([0.75, 2]);
  });

  it("halves towards each new level and carries over into the next recording", () => {
    const levels = [1, 0, 0.5].map((v) => {
      overlay.on_audio_level(v);
      return overlay.level;
    });
    expect(levels).toEqual([0.5, 0.25, 0.375]);
    overlay.on_recording_state("recording");
    overlay.on_audio_level(0);
    expect(overlay.level).toBe(0.1875);
  });
});
