#!/usr/bin/env bash
# Installs what is missing, builds Tavrik and every test, and runs them all (ctest) inside a
# private desktop session: Xvfb, a D-Bus session with an unlocked keyring, and a private
# PulseAudio server with a virtual microphone and speaker. Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVRIK_BUILD_DIR:-$root/build}"
"$root/scripts/deps.sh" --test
# A warning fails the test build, so none can pile up unseen.
"$root/scripts/build.sh" -DTAVRIK_BUILD_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
exec xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- "$root/tests/support/test_session.sh" \
  ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" "$@"
