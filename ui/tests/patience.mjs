// How long the page suites' waits may last: the scale of the native tests' waits
// (tests/support/patience.h), from the same two inputs. A wait ends on its event; its limit only
// says when to give up on one that is not coming, and a busy machine makes every step slower.
import os from "node:os";

/** TAVRIK_TEST_PATIENCE (1 when unset) times the load per processor (at least 1), read now. */
export function patience() {
  const configured = Number(process.env.TAVRIK_TEST_PATIENCE);
  const factor = Number.isFinite(configured) && configured > 0 ? configured : 1;
  return factor * Math.max(1, os.loadavg()[0] / os.cpus().length);
}

/** `ms` stretched by the patience of this moment. */
export function patient(ms) {
  return Math.ceil(ms * patience());
}
