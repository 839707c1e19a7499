#!/usr/bin/env bash
# Runs the dictation latency benchmark inside a private desktop session (Xvfb, D-Bus, the private
# audio server). Prints figures only.
# Usage: bench/dictation_latency.sh [build folder] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-${TAVRIK_BUILD_DIR:-$root/build}}")"
"$root/bench/ensure_built.sh" "$build" dictation_latency_bench
runs="${2:-10}"
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  "$root/tests/support/test_session.sh" "$build/dictation_latency_bench" "$runs"
