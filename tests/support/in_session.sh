#!/usr/bin/env bash
# Runs a desktop test in the session ctest handed it (resource "session"; test_session.sh made
# it), else in the current one, and one at a time in either: the session has one display,
# microphone, keyring and bus. Outside a test session (listing the tests) it only runs them.
set -euo pipefail
if [[ -z "${TAVRIK_TEST_SESSIONS_DIR:-}" ]]; then exec "$@"; fi
if [[ -n "${CTEST_RESOURCE_GROUP_0_SESSION:-}" ]]; then
  id="${CTEST_RESOURCE_GROUP_0_SESSION#id:}"
  # shellcheck source=/dev/null
  source "$TAVRIK_TEST_SESSIONS_DIR/session-${id%%,*}.env"
fi
# The lock is not handed down: what the test leaves running does not hold the next one back.
exec flock -o "$XDG_RUNTIME_DIR/desktop.lock" "$@"
