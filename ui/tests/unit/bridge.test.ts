import { afterEach, describe, expect, it } from "vitest";

import {
  current_window_label,
  emit_event,
  invoke_command,
  listen_event,
  start_window_drag,
  value_reader,
} from "../../src/bridge";
import { FakeShell, FakeValueStore, remove_shell } from "./fake_shell";

afterEach(remove_shell);

describe("invoke_command", () => {
  it("passes the name and argument object through, an omitted object as {}", async () => {
    const shell = new FakeShell().on("get_settings", () => ({ hotkey: "F9" }));
    shell.install();
    await expect(invoke_command("get_settings")).resolves.toEqual({ hotkey: "F9" });
    await invoke_command("reposition_overlay", { position: "left" });
    expect(shell.calls).toEqual([
      { cmd: "get_settings", args: {} },
      { cmd: "reposition_overlay", args: { position: "left" } },
    ]);
  });

  it("rejects with the command's error text", async () => {
    new FakeShell()
      .on("stop_recording", () => {
        throw "not recording";
      })
      .install();
    await expect(invoke_command("stop_recording")).rejects.toBe("not recording");
  });

  it("turns a bridge that throws synchronously into a rejection", async () => {
    new FakeShell().install();
    window.__TAVRIK__!.invoke = () => {
      throw "broken transport";
    };
    await expect(invoke_command("get_settings")).rejects.toBe("broken transport");
  });

  it("rejects when the page runs without the shell", async () => {
    remove_shell();
    await expect(invoke_command("get_settings")).rejects.toEqual(expect.any(String));
    await expect(listen_event("audio-level", () => {})).rejects.toEqual(expect.any(String));
  });
});

describe("listen_event", () => {
  it("registers the handler and asks the shell for events from any source", async () => {
    const shell = new FakeShell();
    shell.install();
    await listen_event("recording-state", () => {});
    expect(shell.calls).toEqual([
      {
        cmd: "plugin:event|listen",
        args: { event: "recording-state", target: { kind: "Any" }, handler: 1 },
      },
    ]);
  });

  it("hands each delivered record to the handler", async () => {
    const shell = new FakeShell();
    shell.install();
    const seen: unknown[] = [];
    await listen_event("audio-level", (record) => seen.push(record));
    shell.deliver(1, { event: "audio-level", id: 100, payload: 0.25 });
    shell.deliver(1, { event: "audio-level", id: 100, payload: 0.5 });
    expect(seen).toEqual([
      { event: "audio-level", id: 100, payload: 0.25 },
      { event: "audio-level", id: 100, payload: 0.5 },
    ]);
  });

  it("unlisten drops the callback first, then unlistens with the shell's event id, once", async () => {
    const shell = new FakeShell();
    shell.install();
    const seen: unknown[] = [];
    const unlisten = await listen_event("history-updated", (record) => seen.push(record));
    await unlisten();
    await unlisten();
    expect(shell.log).toEqual([
      "register 1",
      "invoke plugin:event|listen",
      "unregister 1",
      "invoke plugin:event|unlisten",
    ]);
    expect(shell.calls_of("plugin:event|unlisten")).toEqual([
      { cmd: "plugin:event|unlisten", args: { event: "history-updated", eventId: 100 } },
    ]);
    expect(shell.deliver(1, { event: "history-updated", id: 100, payload: null })).toBe(false);
    expect(seen).toEqual([]);
  });

  it("keeps the handlers of two listeners apart", async () => {
    const shell = new FakeShell();
    shell.install();
    const a: unknown[] = [];
    const b: unknown[] = [];
    const unlisten_a = await listen_event("x", (r) => a.push(r.payload));
    await listen_event("y", (r) => b.push(r.payload));
    await unlisten_a();
    shell.deliver(1, { event: "x", id: 100, payload: 1 });
    shell.deliver(2, { event: "y", id: 101, payload: 2 });
    expect([a, b]).toEqual([[], [2]]);
    expect(shell.calls_of("plugin:event|unlisten")[0].args).toEqual({ event: "x", eventId: 100 });
  });

  it("a refused registration rejects with the shell's text and leaves no callback behind", async () => {
    const refusal = "Command plugin:event|listen not allowed by ACL";
    const shell = new FakeShell().on("plugin:event|listen", () => {
      throw refusal;
    });
    shell.install();
    await expect(listen_event("auth-error", () => {})).rejects.toBe(refusal);
    expect(shell.unregistered).toEqual([1]);
    expect(shell.deliver(1, { event: "auth-error", id: 1, payload: "x" })).toBe(false);
  });
});

describe("emit_event and start_window_drag", () => {
  it.each([
    [
      "an object",
      { overlay_bg: "navy", show_timer: false },
      { overlay_bg: "navy", show_timer: false },
    ],
    ["a text", "hello", "hello"],
    ["no payload", undefined, null],
  ])("emit_event with %s sends {event, payload}", async (_name, payload, sent) => {
    const shell = new FakeShell();
    shell.install();
    await emit_event("overlay-settings-updated", payload);
    expect(shell.calls).toEqual([
      { cmd: "plugin:event|emit", args: { event: "overlay-settings-updated", payload: sent } },
    ]);
  });

  it("a refused emit rejects", async () => {
    new FakeShell()
      .on("plugin:event|emit", () => {
        throw "Command plugin:event|emit not allowed by ACL";
      })
      .install();
    await expect(emit_event("e", 1)).rejects.toBe("Command plugin:event|emit not allowed by ACL");
  });

  it("start_window_drag names the current window", async () => {
    const shell = new FakeShell("overlay");
    shell.install();
    await start_window_drag();
    expect(shell.calls).toEqual([
      { cmd: "plugin:window|start_dragging", args: { label: "overlay" } },
    ]);
  });
});

describe("current_window_label", () => {
  it.each([
    ["settings", "settings"],
    ["overlay", "overlay"],
    ["", ""],
    [42, ""],
    [undefined, ""],
    [null, ""],
  ])("label %j reads as %j", (label, expected) => {
    const shell = new FakeShell();
    shell.label = label;
    shell.install();
    expect(current_window_label()).toBe(expected);
  });

  it("reads an empty label without the shell or without metadata", () => {
    remove_shell();
    expect(current_window_label()).toBe("");
    new FakeShell().install();
    delete window.__TAVRIK__!.metadata;
    expect(current_window_label()).toBe("");
  });
});

describe("value_reader", () => {
  it("is there only where the web process offers the event's values", () => {
    expect(value_reader("audio-level")).toBeNull();
    new FakeValueStore("another-event").install();
    expect(value_reader("audio-level")).toBeNull();
  });

  it("takes what was written since the previous take, from the moment it was made", () => {
    const store = new FakeValueStore();
    store.install();
    store.written.push(0.9); // before the page looked: not its own
    const take = value_reader("audio-level")!;
    store.written.push(0.25, 0.5);
    expect(Array.from(take())).toEqual([0.25, 0.5]);
    expect(Array.from(take())).toEqual([]);
    store.written.push(0.75);
    expect(Array.from(take())).toEqual([0.75]);
  });
});
