#!/usr/bin/env bash
# Inside the root file system (see enter.sh): a headless GNOME session, then the command.
# gnome-shell as a headless Wayland display server on a virtual monitor, with XWayland; no systemd
# and no gnome-session: a stand-in logind on a private system bus answers what the settings daemon
# asks (the shell asks it nothing here). The real desktop portal with its GNOME back end,
# gnome-control-center's shortcut provider (the back end's GlobalShortcuts dialogs), the settings
# daemon's media keys (custom key bindings), PipeWire, a private PulseAudio with a virtual
# microphone and an unlocked keyring, all on one private session bus. The shell leaves its
# overview before the command starts: global shortcuts do not fire there. Logs go to
# $TAVRIK_SESSION_LOGS.
# Usage: gnome_session.sh command [args...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

export XDG_RUNTIME_DIR=/run/user/0 HOME=/tmp/home
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
mkdir -p "$HOME"
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
export TAVRIK_SESSION_LOGS="${TAVRIK_SESSION_LOGS:-/tmp/session-logs}"
mkdir -p "$TAVRIK_SESSION_LOGS"
logs="$TAVRIK_SESSION_LOGS"

if [[ "${1:-}" != --in-bus ]]; then
  # The system bus: private, and open to every client (all of them run as root here).
  cat >"$XDG_RUNTIME_DIR/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$XDG_RUNTIME_DIR/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$XDG_RUNTIME_DIR/system-bus.conf" --fork --nopidfile
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/system_bus_socket"
  python3 "$here/stand_in_logind.py" >"$logs/logind.log" 2>&1 &
  timeout 30 gdbus wait --system org.freedesktop.login1
  exec dbus-run-session -- "$0" --in-bus "$@"
fi
shift

# shellcheck source=tests/support/pulse_env.sh
source "$here/../support/pulse_env.sh"
start_private_pulse
eval "$(printf 'tavrik' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL
pipewire >"$logs/pipewire.log" 2>&1 &
wireplumber >"$logs/wireplumber.log" 2>&1 &

# A new user's settings, less what only slows a headless run: no animations, no screen lock.
gsettings set org.gnome.desktop.interface enable-animations false
gsettings set org.gnome.desktop.screensaver lock-enabled false
gsettings set org.gnome.desktop.session idle-delay 0

shell_eval() {
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.gnome.Shell.Eval "$1" 2>/dev/null
}
# Waits until the shell's answer to the script $1 is "(true, 'true')", or fails after 60 s.
wait_shell() {
  local deadline=$((SECONDS + 60))
  until [[ "$(shell_eval "$1")" == "(true, 'true')" ]]; do
    ((SECONDS < deadline)) || { echo "gnome_session: the shell never answered true to $1" >&2; return 1; }
    sleep 0.1
  done
}

# Unsafe mode lets the checks ask the shell (org.gnome.Shell.Eval) which windows it shows and give
# one the focus, as a click would.
gnome-shell --headless --wayland --virtual-monitor 1280x800 --unsafe-mode \
  >"$logs/gnome-shell.log" 2>&1 &
shell=$!
timeout 60 gdbus wait --session org.gnome.Shell
wait_shell '!Main.layoutManager._startingUp'
# GNOME starts in the overview.
shell_eval 'Main.overview.hide()' >/dev/null
wait_shell '!Main.overview.visible && !Main.overview.animationInProgress'
# Clients reach the shell's displays by the variables it set for itself.
shell_env() { shell_eval "GLib.getenv('$1')" | sed -E "s/^\(true, '\"?([^\"']*)\"?'\)$/\1/"; }
WAYLAND_DISPLAY="$(shell_env WAYLAND_DISPLAY)" DISPLAY="$(shell_env DISPLAY)"
XAUTHORITY="$(shell_env XAUTHORITY)"
export WAYLAND_DISPLAY DISPLAY XAUTHORITY
echo "gnome_session: WAYLAND_DISPLAY=$WAYLAND_DISPLAY DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY" >"$logs/session.log"

# Services D-Bus starts get the session's variables.
dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
  XDG_SESSION_DESKTOP XDG_RUNTIME_DIR HOME PULSE_SERVER DBUS_SYSTEM_BUS_ADDRESS
# Started here rather than by D-Bus, so their logs are kept: the back end first, so that the
# portal finds it instead of starting another. The shortcut provider is left to D-Bus, as in a
# real session: it ends when idle and the back end has it started again (a copy started here
# would race that one for its name); its output joins this script's.
/usr/libexec/gsd-media-keys >"$logs/gsd-media-keys.log" 2>&1 &
G_MESSAGES_DEBUG=all /usr/libexec/xdg-desktop-portal-gnome --verbose \
  >"$logs/portal-gnome.log" 2>&1 &
timeout 30 gdbus wait --session org.freedesktop.impl.portal.desktop.gnome
/usr/libexec/xdg-desktop-portal --verbose >"$logs/portal.log" 2>&1 &
timeout 30 gdbus wait --session org.freedesktop.portal.Desktop

status=0
"$@" || status=$?
kill "$shell" 2>/dev/null || true
stop_private_pulse
exit "$status"
