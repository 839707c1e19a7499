#!/usr/bin/env bash
# Runs a command with the private services the tests use, and stops them afterwards.
# Expects to run under Xvfb and inside a D-Bus session (see scripts/test.sh): that is session 0.
# With TAVRIK_TEST_SESSIONS=n it makes sessions 1 to n-1 beside it, each with a display, a bus,
# a keyring and an audio server of its own, among which ctest hands out the desktop tests
# (resource "session", tests/support/sessions.json; tests/support/in_session.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
runtime="$(mktemp -d /tmp/tavrik-session.XXXXXX)"
export TAVRIK_TEST_SESSIONS_DIR="$runtime"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
# shellcheck source=tests/support/pulse_env.sh
source "$here/pulse_env.sh"

# The keyring and the audio server of session $1 on the display and bus already set, and its
# variables in session-$1.env for in_session.sh.
open_session() {
  export XDG_RUNTIME_DIR="$runtime/$1" HOME="$runtime/$1/home"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  mkdir -p "$HOME"
  # Credential store: an unlocked login keyring.
  if command -v gnome-keyring-daemon >/dev/null; then
    eval "$(printf 'tavrik' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
    export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
  fi
  start_private_pulse
  local name
  for name in DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR HOME PULSE_SERVER \
    GNOME_KEYRING_CONTROL SSH_AUTH_SOCK TAVRIK_TEST_PULSE; do
    if [[ -n "${!name:-}" ]]; then
      printf 'export %s=%q\n' "$name" "${!name}"
    else
      printf 'unset %s\n' "$name"
    fi
  done >"$runtime/session-$1.env"
}

# Session $1 beside this one: its own Xvfb and session bus, then open_session. Its servers'
# process ids go to servers-$1 for close_session.
start_session() {
  (
    unset XAUTHORITY
    # Xvfb names its display once it takes connections.
    mkfifo "$runtime/display-$1"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$runtime/display-$1" \
      >"$runtime/xvfb-$1.log" 2>&1 &
    echo "$!" >>"$runtime/servers-$1"
    read -r -t 30 display <"$runtime/display-$1"
    export DISPLAY=":$display"
    { read -r DBUS_SESSION_BUS_ADDRESS; read -r bus_pid; } \
      < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    export DBUS_SESSION_BUS_ADDRESS
    echo "$bus_pid" >>"$runtime/servers-$1"
    open_session "$1"
  )
}

close_session() {
  (source "$runtime/session-$1.env" && stop_private_pulse) || true
  if [[ -f "$runtime/servers-$1" ]]; then
    xargs -r kill <"$runtime/servers-$1" 2>/dev/null || true
  fi
}

sessions="${TAVRIK_TEST_SESSIONS:-1}"
cleanup() {
  for ((i = 1; i < sessions; i++)); do close_session "$i"; done
  stop_private_pulse
  rm -rf "$runtime"
}
trap cleanup EXIT
for ((i = 1; i < sessions; i++)); do start_session "$i"; done
open_session 0

"$@"
