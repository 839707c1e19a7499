#!/usr/bin/env bash
# Installs what is missing, builds Tavrik and every test, and runs them all (ctest) inside a
# private desktop session: Xvfb, a D-Bus session with an unlocked keyring, and a private
# PulseAudio server with a virtual microphone and speaker. Extra arguments go to ctest.
# The tests on this machine's session run first, the real desktops (label realdesktop) after
# them, so that each part's time shows; the last lines give the build's and both parts' times.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVRIK_BUILD_DIR:-$root/build}"
"$root/scripts/deps.sh" --test
start=$SECONDS
# A warning fails the test build, so none can pile up unseen.
"$root/scripts/build.sh" -DTAVRIK_BUILD_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
built=$SECONDS

# Each test's time limit: 600 s stretched by the run's patience, read as the tests start.
# shellcheck source=tests/support/patience.sh
source "$root/tests/support/patience.sh"

run_ctest() {
  xvfb-run -a -s "-screen 0 1920x1080x24" \
    dbus-run-session -- "$root/tests/support/test_session.sh" \
    ctest --test-dir "$build" --output-on-failure --timeout "$(patient_seconds 600)" \
    -j "$(nproc)" "$@"
}
status=0
# Two desktop sessions, so that two of the tests that need one run at a time.
TAVRIK_TEST_SESSIONS=2 run_ctest --resource-spec-file "$root/tests/support/sessions.json" \
  -LE realdesktop "$@" || status=$?
host=$SECONDS
run_ctest -L realdesktop "$@" || status=$?
echo "test.sh: installing ${start} s, build $((built - start)) s, tests on this session $((host - built)) s," \
  "real desktops $((SECONDS - host)) s"
exit "$status"
