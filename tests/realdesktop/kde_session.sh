#!/usr/bin/env bash
# Inside the root file system (see enter.sh): a headless KDE Plasma session, then the command.
# KWin on its virtual back end with XWayland, the real desktop portal with KDE's back end (both
# started by D-Bus when first called), PipeWire, a private PulseAudio with a virtual microphone
# and an unlocked keyring, all on one private session bus. Usage: kde_session.sh command [args...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

export XDG_RUNTIME_DIR=/run/user/0 HOME=/tmp/home
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
mkdir -p "$HOME"
export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=KDE
export KDE_FULL_SESSION=true KDE_SESSION_VERSION=6 QT_QPA_PLATFORM=wayland
# KWin grants restricted protocols (fake input, the portal's remote control) by the desktop file
# of the client's executable, which it cannot match inside the chroot.
export KWIN_WAYLAND_NO_PERMISSION_CHECKS=1
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
export TAVRIK_SESSION_LOGS="${TAVRIK_SESSION_LOGS:-/tmp/session-logs}"
mkdir -p "$TAVRIK_SESSION_LOGS"

if [[ "${1:-}" != --in-bus ]]; then
  exec dbus-run-session -- "$0" --in-bus "$@"
fi
shift
if [[ "${1:-}" != --in-kwin ]]; then
  # shellcheck source=tests/support/pulse_env.sh
  source "$here/../support/pulse_env.sh"
  start_private_pulse
  eval "$(printf 'tavrik' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL
  pipewire >"$TAVRIK_SESSION_LOGS/pipewire.log" 2>&1 &
  wireplumber >"$TAVRIK_SESSION_LOGS/wireplumber.log" 2>&1 &
  # KWin runs the rest with WAYLAND_DISPLAY and DISPLAY set, and ends with it. Its installed path:
  # a copy elsewhere cannot find its platform plugin.
  # The command's output goes where this script's goes, not into KWin's log.
  export TAVRIK_SESSION_STDOUT="$XDG_RUNTIME_DIR/command.out" TAVRIK_SESSION_STDERR="$XDG_RUNTIME_DIR/command.err"
  mkfifo "$TAVRIK_SESSION_STDOUT" "$TAVRIK_SESSION_STDERR"
  cat "$TAVRIK_SESSION_STDOUT" &
  forward_out=$!
  cat "$TAVRIK_SESSION_STDERR" >&2 &
  forward_err=$!
  status=0
  # kwin.log shows each key the shortcut daemon (in KWin) saw, and each key it took or let go.
  QT_LOGGING_RULES="kf.globalaccel.kglobalacceld=true" \
    /usr/bin/kwin_wayland --virtual --xwayland --width 1280 --height 800 --no-lockscreen \
    --exit-with-session "$0 --in-bus --in-kwin $(printf '%q ' "$@")" \
    >"$TAVRIK_SESSION_LOGS/kwin.log" 2>&1 || status=$?
  stop_private_pulse
  # A command that never started leaves the forwarders waiting for a writer: one that opens
  # and closes each pipe (read-write, so it never blocks) ends them.
  for pipe in "$TAVRIK_SESSION_STDOUT" "$TAVRIK_SESSION_STDERR"; do exec 5<>"$pipe" 5>&-; done
  wait "$forward_out" "$forward_err"
  exit "$status"
fi
shift
# Services D-Bus starts (the portal and its KDE back end) get the session's variables.
dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP \
  XDG_SESSION_TYPE XDG_SESSION_DESKTOP XDG_RUNTIME_DIR KDE_FULL_SESSION KDE_SESSION_VERSION \
  QT_QPA_PLATFORM KWIN_WAYLAND_NO_PERMISSION_CHECKS HOME PULSE_SERVER
# Started here rather than by D-Bus, so their logs are kept: the back end first, so that the
# portal finds it instead of starting another.
QT_LOGGING_RULES="xdp*=true" /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde \
  >"$TAVRIK_SESSION_LOGS/portal-kde.log" 2>&1 &
timeout 30 gdbus wait --session org.freedesktop.impl.portal.desktop.kde
/usr/libexec/xdg-desktop-portal --verbose >"$TAVRIK_SESSION_LOGS/portal.log" 2>&1 &
timeout 30 gdbus wait --session org.freedesktop.portal.Desktop
exec "$@" >"$TAVRIK_SESSION_STDOUT" 2>"$TAVRIK_SESSION_STDERR"
