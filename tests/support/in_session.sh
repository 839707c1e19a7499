#!/usr/bin/env bash
# Runs a desktop test in the session ctest handed it (resource "session"; test_session.sh made
# it), else in the current one, and one at a time in either: the session has one display,
# microphone, keyring and bus. Outside a test session (listing the tests) it only runs them.
set -euo pipefail
if [[ -z "${TAVRIK_TEST_SESSIONS_DIR:-}" ]]; then exec "$@"; fi
if [[ "${1:-}" != --in-turn ]]; then
  if [[ -n "${CTEST_RESOURCE_GROUP_0_SESSION:-}" ]]; then
    id="${CTEST_RESOURCE_GROUP_0_SESSION#id:}"
    # shellcheck source=/dev/null
    source "$TAVRIK_TEST_SESSIONS_DIR/session-${id%%,*}.env"
  fi
  # The lock is not handed down: what the test leaves running does not hold the next one back.
  exec flock -o "$XDG_RUNTIME_DIR/desktop.lock" "$0" --in-turn "$@"
fi
shift

status=0
"$@" || status=$?

# An application the test left running would hold the session's single-instance lock, and the
# next test's application would hand over to it instead of starting. It may still be on its way
# out; one that stays is this test's fault, not the next one's.
lock="$XDG_RUNTIME_DIR/tavrik-instance.lock"
if [[ -e "$lock" ]]; then
  # shellcheck source=tests/support/patience.sh
  source "$(dirname "$0")/patience.sh"
  if ! flock -w "$(patient_seconds 30)" "$lock" true; then
    for fd in /proc/[0-9]*/fd/*; do
      [[ "$(readlink "$fd" 2>/dev/null)" == "$lock" ]] || continue
      pid="${fd#/proc/}"
      pid="${pid%%/*}"
      echo "in_session.sh: the test left a tavrik running (pid $pid:" \
        "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)); it is stopped" >&2
      kill -KILL "$pid" 2>/dev/null || true
    done
    flock "$lock" true
    [[ "$status" -ne 0 ]] || status=1
  fi
fi
exit "$status"
