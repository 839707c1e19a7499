#!/usr/bin/env bash
# Runs a command with the private services the tests use, and stops them afterwards.
# Expects to run under Xvfb and inside a D-Bus session (see scripts/test.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
runtime="$(mktemp -d /tmp/tavrik-session.XXXXXX)"
export XDG_RUNTIME_DIR="$runtime" HOME="$runtime/home"
mkdir -p "$HOME"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1

# Credential store: an unlocked login keyring.
if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf 'tavrik' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
fi

# shellcheck source=tests/support/pulse_env.sh
source "$here/pulse_env.sh"
start_private_pulse
trap 'stop_private_pulse; rm -rf "$runtime"' EXIT

"$@"
