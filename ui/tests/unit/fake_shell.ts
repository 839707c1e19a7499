// A stand-in for the object the shell injects into every page: records every call and lets a test
// answer commands and deliver events the way the shell does.

export interface ShellCall {
  cmd: string;
  args: Record<string, unknown> | undefined;
}

type Answer = (args: Record<string, unknown> | undefined) => unknown;

export class FakeShell {
  calls: ShellCall[] = [];
  unregistered: number[] = [];
  log: string[] = [];
  private callbacks = new Map<number, (record: unknown) => void>();
  private next_callback = 1;
  private next_event = 100;
  private answers = new Map<string, Answer>();

  constructor(public label: unknown = "overlay") {}

  /** Answers `cmd` with the value returned by `answer`; a thrown value rejects the call. */
  on(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  install(): void {
    window.__TAVRIK__ = {
      metadata: { currentWindow: { label: this.label } },
      invoke: async (cmd, args) => {
        this.calls.push({ cmd, args });
        this.log.push(`invoke ${cmd}`);
        const answer = this.answers.get(cmd);
        if (answer) return answer(args);
        if (cmd === "plugin:event|listen") return this.next_event++;
        return null;
      },
      transformCallback: (fn) => {
        const id = this.next_callback++;
        this.callbacks.set(id, fn);
        this.log.push(`register ${id}`);
        return id;
      },
      unregisterCallback: (id) => {
        this.callbacks.delete(id);
        this.unregistered.push(id);
        this.log.push(`unregister ${id}`);
      },
    };
  }

  /** What the shell's evaluate of __deliver does: calls the callback registered under `handler`. */
  deliver(handler: number, record: unknown): boolean {
    const callback = this.callbacks.get(handler);
    callback?.(record);
    return callback !== undefined;
  }

  calls_of(cmd: string): ShellCall[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }
}

export function remove_shell(): void {
  delete window.__TAVRIK__;
  delete window.__TAVRIK_VALUES__;
}

/**
 * What the application's web process offers: values of one event written to shared memory and
 * taken since the previous call. `written` stands for the application's side.
 */
export class FakeValueStore {
  written: number[] = [];
  private taken = 0;

  constructor(public event = "audio-level") {}

  install(): void {
    window.__TAVRIK_VALUES__ = {
      take: (event) => {
        if (event !== this.event) return null;
        const values = Float32Array.from(this.written.slice(this.taken));
        this.taken = this.written.length;
        return values;
      },
    };
  }
}
