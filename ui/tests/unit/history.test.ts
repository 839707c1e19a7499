import { afterEach, describe, expect, it, vi } from "vitest";

import {
  delete_entries,
  history_keys,
  prune_selection,
  toggle_all,
} from "../../src/views/settings/history_selection";
import { SettingsStore } from "../../src/views/settings/settings_store";
import { remove_shell } from "./fake_shell";
import { NativeHistory, settings_shell } from "./settings_native";

afterEach(() => {
  remove_shell();
  vi.useRealTimers();
});

function commands(history: NativeHistory) {
  const sent: string[] = [];
  return {
    sent,
    get_history: async () => history.list(),
    delete_entry: async (id: string) => {
      sent.push(id);
      history.remove(id);
    },
  };
}

const keys_of = (history: NativeHistory, positions: number[]) => {
  const keys = history_keys(history.list());
  return positions.map((p) => keys[p]);
};

describe("delete_entries", () => {
  it.each<[string, number, number[], string[], string[]]>([
    ["all three", 3, [0, 1, 2], ["2", "1", "0"], []],
    ["0 and 2 of five", 5, [0, 2], ["2", "0"], ["entry 1", "entry 3", "entry 4"]],
    ["1 and 10 in numeric order", 12, [1, 10], ["10", "1"], []],
  ])("%s: sends the highest position first", async (_name, count, positions, sent, left) => {
    const history = new NativeHistory(count);
    const cmds = commands(history);
    await delete_entries(keys_of(history, positions), cmds);
    expect(cmds.sent).toEqual(sent);
    if (left.length) expect(history.texts.map((e) => e.text)).toEqual(left);
    expect(history.texts).toHaveLength(count - positions.length);
  });

  it("a dictation finishing during the deletion never costs an unselected entry", async () => {
    const history = new NativeHistory(5);
    const selected = keys_of(history, [1, 3]);
    let fetches = 0;
    history.before_get = () => {
      if (++fetches === 2) history.add_newest("arrived meanwhile");
    };
    await delete_entries(selected, commands(history));
    expect(history.deleted).toEqual(["entry 3", "entry 1"]);
    expect(history.texts.map((e) => e.text)).toEqual([
      "arrived meanwhile",
      "entry 0",
      "entry 2",
      "entry 4",
    ]);
  });

  it("entries already gone are skipped; the first failure stops the run", async () => {
    const history = new NativeHistory(4);
    const selected = keys_of(history, [0, 2, 3]);
    history.remove("3");
    const cmds = commands(history);
    await delete_entries(selected, cmds);
    expect(cmds.sent).toEqual(["2", "0"]);

    const failing = new NativeHistory(3);
    let calls = 0;
    const run = delete_entries(keys_of(failing, [0, 1, 2]), {
      get_history: async () => failing.list(),
      delete_entry: async (id) => {
        if (++calls === 2) throw "disk full";
        failing.remove(id);
      },
    });
    await expect(run).rejects.toBe("disk full");
    expect(failing.deleted).toEqual(["entry 2"]);
  });

  it("tells identical entries apart by their order", async () => {
    const history = new NativeHistory(0);
    history.texts = [
      { timestamp: "2026-12-16T10:00:00+01:00", text: "same" },
      { timestamp: "2026-12-16T10:00:00+01:00", text: "same" },
    ];
    await delete_entries(keys_of(history, [1]), commands(history));
    expect(history.texts).toHaveLength(1);
  });
});

describe("selection", () => {
  const entries = new NativeHistory(3).list();
  const keys = history_keys(entries);

  it.each<[string, string[], string[]]>([
    ["none selected selects all", [], keys],
    ["some selected selects all", [keys[1]], keys],
    ["all selected selects none", [...keys], []],
  ])("%s", (_name, selected, result) => {
    expect(toggle_all(selected, entries)).toEqual(result);
  });

  it("on an empty list select-all leaves the selection empty", () => {
    expect(toggle_all([], [])).toEqual([]);
  });

  it("a reload keeps selected entries that are still there, wherever they moved", () => {
    const history = new NativeHistory(3);
    const selected = keys_of(history, [0, 2]);
    history.add_newest("newer");
    history.remove("3");
    expect(prune_selection(selected, history.list())).toEqual([selected[0]]);
  });
});

describe("history in the settings window", () => {
  async function mounted(history: NativeHistory) {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const { shell } = settings_shell({ history });
    shell.install();
    const store = new SettingsStore(() => {});
    await store.mount();
    return { store, shell };
  }

  it("deletes the selection once even when pressed twice, then reloads", async () => {
    const history = new NativeHistory(3);
    const { store, shell } = await mounted(history);
    const keys = history_keys(store.state.history_entries);
    store.toggle_history_entry(keys[0]);
    store.toggle_history_entry(keys[2]);
    const first = store.delete_selected_history();
    const second = store.delete_selected_history();
    await Promise.all([first, second]);
    expect(shell.calls_of("delete_history_entry").map((c) => c.args?.id)).toEqual(["2", "0"]);
    expect(store.state.selected_history).toEqual([]);
    expect(store.state.history_entries.map((e) => e.text)).toEqual(["entry 1"]);
    expect(store.state.deleting_history).toBe(false);
  });

  it("after a failure reloads and keeps only what is still there selected", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const history = new NativeHistory(3);
    const { store, shell } = await mounted(history);
    const keys = history_keys(store.state.history_entries);
    store.toggle_all_history();
    let calls = 0;
    shell.on("delete_history_entry", (args) => {
      if (++calls === 2) throw "Entry not found";
      return history.remove(args?.id);
    });
    await store.delete_selected_history();
    expect(error).toHaveBeenCalledWith("Failed to delete entries:", "Entry not found");
    expect(store.state.history_entries).toHaveLength(2);
    expect(store.state.selected_history).toEqual([keys[0], keys[1]]);
  });

  it("copies the entry the user clicked, wherever it is now", async () => {
    const history = new NativeHistory(2);
    const { store, shell } = await mounted(history);
    const key = history_keys(store.state.history_entries)[1];
    history.add_newest("newer");
    await store.copy_history_entry(key);
    expect(shell.calls_of("copy_history_entry").map((c) => c.args)).toEqual([{ index: 2 }]);
  });
});
