#!/usr/bin/env bash
# `tavrik --toggle` handed to a running copy, beside a bare C client (bench/handover_client.c) that
# connects to the same socket and sends the same message, answer and commit included. Both are
# started the same way from this script, in one run, taking turns to go first; the figure is the
# time from start to exit of each launch, the running copy's own work included alike. Prints the
# medians and their ratio; nothing is asserted.
# Usage: bench/toggle_handover.sh [build folder] [runs]   (makes its own private desktop session)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-${TAVRIK_BUILD_DIR:-$root/build}}")"
runs="${2:-200}"
"$root/bench/ensure_built.sh" "$build" handover_client

if [[ -z "${TAVRIK_TEST_SESSIONS_DIR:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
    "$root/tests/support/test_session.sh" "$0" "$build" "$runs"
fi

work="$(mktemp -d /tmp/tavrik-handover.XXXXXX)"
primary=""
cleanup() {
  if [[ -n "$primary" ]]; then
    kill "$primary" 2>/dev/null || true
    wait "$primary" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/app" "$work/data" "$work/config" "$work/cache"
mkdir -m 0700 "$work/runtime"
cp -a "$build/tavrik" "$build/libtavrik_app.so" "$build"/libonnxruntime.so* "$build/models" \
  "$build/web-extensions" "$work/app/"
export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache"
program="$work/app/tavrik"
socket="$XDG_RUNTIME_DIR/tavrik-instance.sock"

"$program" >"$work/primary.log" 2>&1 &
primary=$!
for _ in $(seq 1 3000); do
  grep -qs "^Registered hotkey" "$work/primary.log" && break
  kill -0 "$primary" 2>/dev/null || break
  sleep 0.01
done
if ! grep -qs "^Registered hotkey" "$work/primary.log"; then
  echo "the running copy did not start" >&2
  cat "$work/primary.log" >&2
  exit 1
fi

# Microseconds one launch takes, from this shell's fork to its exit.
time_us() {
  local start=$EPOCHREALTIME
  "$@" >>"$work/launches.log" 2>&1 || {
    echo "failed: $*" >&2
    cat "$work/launches.log" >&2
    exit 1
  }
  local end=$EPOCHREALTIME
  echo $(((${end/./} - ${start/./})))
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

launcher=() bare=()
for ((run = 1; run <= runs; run++)); do
  if ((run % 2)); then
    launcher+=("$(time_us "$program" --toggle)")
    bare+=("$(time_us "$build/handover_client" "$socket" "$program" --toggle)")
  else
    bare+=("$(time_us "$build/handover_client" "$socket" "$program" --toggle)")
    launcher+=("$(time_us "$program" --toggle)")
  fi
done

tavrik_us=$(printf '%s\n' "${launcher[@]}" | median)
bare_us=$(printf '%s\n' "${bare[@]}" | median)
libraries=$(awk '/\.so/ && !/vdso/ {n++} END {print n + 0}' < <(ldd "$program"))
awk -v t="$tavrik_us" -v b="$bare_us" -v runs="$runs" -v libs="$libraries" 'BEGIN {
  printf "toggle hand-over, medians of %d launches each against a running copy:\n", runs
  printf "  tavrik --toggle   %7.2f ms   (%d shared libraries)\n", t / 1000, libs
  printf "  bare C client     %7.2f ms\n", b / 1000
  printf "  ratio             %7.2fx (target <= 1.5x: %s)\n", t / b, (t / b <= 1.5) ? "met" : "NOT met"
  printf "RATIO toggle_handover %.2f (start-to-exit time of tavrik --toggle handing over to a running copy against a bare C client sending the same message over the same socket; medians of %d each, taking turns)\n", t / b, runs
}'
