#!/usr/bin/env bash
# Runs the endurance bench (N dictations in a row, 500 by default, memory after 10 and every 50)
# inside a private desktop session (Xvfb, D-Bus, the private audio server). Prints figures only.
# Usage: bench/endurance.sh [build folder] [dictations]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-${TAVRIK_BUILD_DIR:-$root/build}}")"
"$root/bench/ensure_built.sh" "$build" endurance_bench
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  "$root/tests/support/test_session.sh" "$build/endurance_bench" "${@:2}"
