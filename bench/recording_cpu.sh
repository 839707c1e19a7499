#!/usr/bin/env bash
# Runs the recording processor-time bench inside a private desktop session (Xvfb, D-Bus, the
# private audio server). Prints figures only.
# Usage: bench/recording_cpu.sh [build folder] [seconds per figure] [idle seconds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-${TAVRIK_BUILD_DIR:-$root/build}}")"
"$root/bench/ensure_built.sh" "$build" recording_cpu_bench
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  "$root/tests/support/test_session.sh" "$build/recording_cpu_bench" "${@:2}"
