#!/usr/bin/env bash
# One step of a real-desktop run (see realdesktop.cmake):
#   run.sh rootfs <desktop> <build-dir>   make the desktop's root file system, once (make_rootfs.sh)
#   run.sh build  <desktop> <build-dir>   build the application and its checks inside it
#   run.sh run    <desktop> <build-dir> [test args]   run the checks in a headless session of the
#                                          desktop (e.g. --gtest_filter='*X11*')
# Desktops: kde (Plasma 6.3) and gnome (GNOME 48) share one Debian 13 tree and one build inside it;
# gnome43 runs in a Debian 12 tree (GNOME 43, no GlobalShortcuts portal: a key bound to
# `tavrik --toggle` in the desktop's settings) and gnome50 in a Debian testing one (GNOME 50).
# The build inside goes to <build-dir>/realdesktop/<suite> (incremental, like the host build),
# its compiler cache to $TAVRIK_CACHE/ccache/<suite> (shared by every clone). A build takes the
# tree's lock alone, the runs of one tree share it; runs of different clones never share anything
# writable.
# Exits 77 (skipped) where it cannot run, except under CI, where that is a failure.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"
step="${1:?usage: run.sh rootfs|build|run <desktop> <build-dir>}"
desktop="${2:?desktop}"
build="$(realpath "${3:?build dir}")"
shift 3
cache="${TAVRIK_CACHE:-/var/cache/tavrik}"

# Per desktop: the Debian suite, the desktops its tree holds, the checks and their session.
case "$desktop" in
  kde) suite=trixie set=kde+gnome checks=kde filter='*' ;;
  gnome) suite=trixie set=kde+gnome checks=gnome filter='GnomeDesktop.*' ;;
  gnome43) suite=bookworm set=gnome checks=gnome filter='GnomeCustomShortcut.*' ;;
  gnome50) suite=forky set=gnome checks=gnome filter='GnomeDesktop.*' ;;
  *) echo "run.sh: unknown desktop $desktop" >&2; exit 2 ;;
esac
# Debian 12's GCC 12 sees overlaps in std::string's inlined copies that are not there (its bug
# 105329, -Wrestrict at -O2 and above): in that tree they stay warnings.
cxx_flags=""
[[ "$suite" == bookworm ]] && cxx_flags="-Wno-error=restrict"
targets=(realdesktop_gnome_tests)
[[ "$set" == *kde* ]] && targets+=(realdesktop_kde_tests)

cannot_run() {
  echo "realdesktop: $*" >&2
  [[ "${CI:-}" == true ]] && exit 1
  exit 77
}
[[ $(id -u) -eq 0 ]] || cannot_run "needs root (debootstrap, chroot, namespaces)"
for tool in debootstrap unshare flock; do
  command -v "$tool" >/dev/null || cannot_run "$tool is not installed"
done

if [[ "$step" == rootfs ]]; then
  start=$SECONDS
  bash "$here/make_rootfs.sh" "$set" "$suite"
  echo "realdesktop: the root file system took $((SECONDS - start)) s here"
  # .ci/run starts making it before the host build; that maker's log.
  [[ -f "$build/realdesktop/rootfs-$suite.log" ]] && cat "$build/realdesktop/rootfs-$suite.log"
  exit 0
fi

rootfs="$(bash "$here/make_rootfs.sh" "$set" "$suite")"
out="$build/realdesktop/$suite"
mkdir -p "$out" "$cache/ccache/$suite"
exec 9>"$out.lock"

case "$step" in
  build)
    flock 9
    start=$SECONDS
    # Only what the run needs, at low priority beside the host's tests.
    bash "$here/enter.sh" "$rootfs" --ro-bind "$src" --bind "$out" --bind "$cache/ccache/$suite" -- \
      env CCACHE_DIR="$cache/ccache/$suite" CCACHE_MAXSIZE=5G CCACHE_BASEDIR="$src" \
      nice -n 10 bash -euo pipefail -c '
        cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$3" \
          -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
          -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DTAVRIK_BUILD_REALDESKTOP_TOOLS=ON >/dev/null
        cmake --build "$2" --target "${@:4}" -- -j "$(nproc)"
      ' build "$src" "$out" "$cxx_flags" "${targets[@]}"
    echo "realdesktop: the build inside $(basename "$rootfs") took $((SECONDS - start)) s"
    ;;
  run)
    flock -s 9
    # Each check in a session of its own: a fresh desktop, as a new user would have it, so no
    # check sees what another left (shortcut groups, permissions).
    start=$SECONDS
    tests="$out/realdesktop_${checks}_tests"
    mapfile -t names < <(bash "$here/enter.sh" "$rootfs" --ro-bind "$out" -- \
      "$tests" --gtest_list_tests --gtest_filter="$filter" "$@" | awk '/^[^ ].*\.$/ { suite = $1 } /^  / { print suite $1 }')
    ((${#names[@]})) || { echo "realdesktop: no check to run" >&2; exit 1; }
    failed=()
    for name in "${names[@]}"; do
      logs="$out/session-logs/$desktop/$name"
      rm -rf "$logs"
      mkdir -p "$logs"
      bash "$here/enter.sh" "$rootfs" --ro-bind "$src" --ro-bind "$out" --bind "$logs" -- \
        env TAVRIK_SESSION_LOGS="$logs" "$here/${checks}_session.sh" "$tests" \
        "$@" --gtest_filter="$name" || failed+=("$name")
    done
    echo "realdesktop: ${#names[@]} checks in $((SECONDS - start)) s (session logs in $out/session-logs/$desktop)"
    echo "realdesktop: $((${#names[@]} - ${#failed[@]})) of ${#names[@]} checks passed"
    for name in "${failed[@]}"; do echo "realdesktop: FAILED $name"; done
    ((${#failed[@]} == 0))
    ;;
  *) echo "run.sh: unknown step $step" >&2; exit 2 ;;
esac
