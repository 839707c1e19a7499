#!/usr/bin/env bash
# Makes (once) the Debian root file system the real-desktop runs use, and prints its path.
# Usage: make_rootfs.sh <desktops> [suite]   desktops: kde, gnome or both as kde+gnome (the default
# suite is trixie, Debian 13; bookworm and forky hold GNOME 43 and 50)
#
# Kept outside the clone, in $TAVRIK_CACHE (default /var/cache/tavrik): rootfs/<suite>-<desktops>-
# <key>/, where the key hashes the suite, the package source, the package list and this script, so a
# change makes a new tree and an unchanged one is reused. Runs never write into it (they mount an
# overlay over it). Packages come from this machine's configured Debian source; downloaded .debs
# are kept in debs/<suite>/ for the next tree. Needs root (debootstrap, chroot).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
desktops="${1:?usage: make_rootfs.sh <desktops> [suite]}"
suite="${2:-trixie}"
cache="${TAVRIK_CACHE:-/var/cache/tavrik}"

# What building the application and its real-desktop tools inside needs (Debian 13 names).
build_pkgs=(
  build-essential cmake ninja-build pkg-config nodejs ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev libasio-dev libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev
  libsodium-dev libbrotli-dev libicu-dev libopus-dev libogg-dev libsoxr-dev libkissfft-dev
  libwebrtc-audio-processing-dev libpulse-dev libmpg123-dev libx11-dev libxtst-dev libsecret-1-dev
  libarchive-dev libgtest-dev libgmock-dev libcpp-httplib-dev libopusfile-dev
  libwayland-dev plasma-wayland-protocols
)
# The session: a D-Bus session bus, a private audio server with speech to play, the keyring.
session_pkgs=(dbus pulseaudio pulseaudio-utils espeak-ng sox gnome-keyring iproute2)
desktop_pkgs=()
for desktop in ${desktops//+/ }; do
  case "$desktop" in
    # KWin alone is not enough headless: its platform plugin needs qt6-wayland, kwin-common
    # pipewire and wireplumber, and the portal's remote-control dialog comes from plasma-workspace.
    kde) desktop_pkgs+=(kwin-wayland kwin-common qt6-wayland xwayland pipewire wireplumber
                        plasma-workspace xdg-desktop-portal xdg-desktop-portal-kde) ;;
    # The shell with its compositor; the portal's GNOME back end, whose shortcut dialogs come from
    # the settings' provider; the settings daemon's media keys (custom key bindings); the
    # accessibility bus the checks answer dialogs through, and python3-gi for the stand-in logind.
    gnome) desktop_pkgs+=(gnome-shell mutter xwayland pipewire wireplumber xdg-desktop-portal
                          xdg-desktop-portal-gnome gnome-control-center gnome-settings-daemon
                          dconf-service dconf-gsettings-backend at-spi2-core libatspi2.0-dev
                          python3-gi gir1.2-glib-2.0 libglib2.0-bin) ;;
    *) echo "make_rootfs: unknown desktop $desktop" >&2; exit 2 ;;
  esac
done
# Each package once, in a fixed order, so that the key does not depend on the desktops' order.
mapfile -t packages < <(printf '%s\n' "${build_pkgs[@]}" "${session_pkgs[@]}" "${desktop_pkgs[@]}" | sort -u)

# The machine's configured Debian source: the first non-security URI of a deb822 list, else of a
# one-line list.
mirror() {
  local f uri
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    uri="$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")"
    [[ -n "$uri" ]] && { echo "$uri"; return; }
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    uri="$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { if ($i !~ /security/) print $i; break } }' "$f" | head -n 1)"
    [[ -n "$uri" ]] && { echo "$uri"; return; }
  done
  echo "make_rootfs: no Debian package source configured in /etc/apt" >&2
  return 1
}
source_uri="$(mirror)"

key="$( { echo "$suite $source_uri"; printf '%s\n' "${packages[@]}"; cat "$0"; } | sha256sum | cut -c1-12)"
mkdir -p "$cache/rootfs" "$cache/debs/$suite"
tree="$cache/rootfs/$suite-$desktops-$key"

# One maker at a time per suite (they share the downloaded .debs); readers of a finished tree
# never wait for this lock.
if [[ ! -f "$tree/.complete" ]]; then
  exec 8>"$cache/rootfs/$suite.make.lock"
  flock 8
fi
if [[ -f "$tree/.complete" ]]; then
  echo "$tree"
  exit 0
fi

command -v debootstrap >/dev/null || { echo "make_rootfs: debootstrap is not installed" >&2; exit 1; }
start=$SECONDS
partial="$tree.partial"
rm -rf --one-file-system "$partial"
echo "make_rootfs: debootstrap $suite from $source_uri into $partial" >&2
# A suite newer than this machine's debootstrap (forky on Debian 12) is made as sid is.
script="/usr/share/debootstrap/scripts/$suite"
[[ -e "$script" ]] || script=/usr/share/debootstrap/scripts/sid
debootstrap --variant=minbase --components=main --cache-dir="$cache/debs/$suite" \
  "$suite" "$partial" "$source_uri" "$script" >&2

# The packages, installed in a mount namespace of their own so nothing stays mounted if this is
# interrupted. No service may start inside; dpkg need not sync every file of a throwaway tree.
printf '#!/bin/sh\nexit 101\n' >"$partial/usr/sbin/policy-rc.d"
chmod 755 "$partial/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$partial/etc/resolv.conf"
unshare --mount --fork -- bash -euo pipefail -c '
  root="$1" debs="$2"; shift 2
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --bind "$debs" "$root/var/cache/apt/archives"
  export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
  # The source may serve a testing suite (forky) whose Release has passed its Valid-Until date
  # (a mirror snapshot); its signature is still checked.
  chroot "$root" apt-get -o Acquire::Check-Valid-Until=false update -qq
  chroot "$root" apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Options::=--force-unsafe-io -o Dpkg::Use-Pty=0 "$@" >/dev/null
' make_rootfs "$partial" "$cache/debs/$suite" "${packages[@]}" >&2
rm -f "$partial/usr/sbin/policy-rc.d"
echo "make_rootfs: $suite-$desktops-$key made in $((SECONDS - start)) s" >&2
touch "$partial/.complete"
mv "$partial" "$tree"
echo "$tree"
