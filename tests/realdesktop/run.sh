#!/usr/bin/env bash
# One step of a real-desktop run (see realdesktop.cmake):
#   run.sh rootfs <desktop> <build-dir>   make the desktop's root file system, once (make_rootfs.sh)
#   run.sh build  <desktop> <build-dir>   build the application and its checks inside it
#   run.sh run    <desktop> <build-dir>   run the checks in a headless session of the desktop
# The build inside goes to <build-dir>/realdesktop/<desktop> (incremental, like the host build),
# its compiler cache to $TAVRIK_CACHE/ccache/<suite> (shared by every clone). Runs of one clone
# take turns on a lock; runs of different clones never share anything writable.
# Exits 77 (skipped) where it cannot run, except under CI, where that is a failure.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"
step="${1:?usage: run.sh rootfs|build|run <desktop> <build-dir>}"
desktop="${2:?desktop}"
build="$(realpath "${3:?build dir}")"
cache="${TAVRIK_CACHE:-/var/cache/tavrik}"
suite=trixie

cannot_run() {
  echo "realdesktop: $*" >&2
  [[ "${CI:-}" == true ]] && exit 1
  exit 77
}
[[ $(id -u) -eq 0 ]] || cannot_run "needs root (debootstrap, chroot, namespaces)"
for tool in debootstrap unshare flock; do
  command -v "$tool" >/dev/null || cannot_run "$tool is not installed"
done

timed() {  # <what> command...: the step's own time, for the logs
  local start=$SECONDS
  "$@"
  echo "realdesktop: $1 took $((SECONDS - start)) s"
}

if [[ "$step" == rootfs ]]; then
  timed bash "$here/make_rootfs.sh" "$desktop" "$suite"
  exit
fi

rootfs="$(bash "$here/make_rootfs.sh" "$desktop" "$suite")"
out="$build/realdesktop/$desktop"
mkdir -p "$out" "$cache/ccache/$suite"
exec 9>"$out.lock"
flock 9

case "$step" in
  build)
    start=$SECONDS
    # Only what the run needs, at low priority beside the host's tests.
    bash "$here/enter.sh" "$rootfs" --ro-bind "$src" --bind "$out" --bind "$cache/ccache/$suite" -- \
      env CCACHE_DIR="$cache/ccache/$suite" CCACHE_MAXSIZE=5G CCACHE_BASEDIR="$src" \
      nice -n 10 bash -euo pipefail -c '
        cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
          -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DTAVRIK_BUILD_REALDESKTOP_TOOLS=ON >/dev/null
        cmake --build "$2" --target realdesktop_'"$desktop"'_tests -- -j "$(nproc)"
      ' build "$src" "$out"
    echo "realdesktop: the build inside $(basename "$rootfs") took $((SECONDS - start)) s"
    ;;
  run)
    start=$SECONDS
    logs="$out/session-logs"
    rm -rf "$logs"
    mkdir -p "$logs"
    status=0
    bash "$here/enter.sh" "$rootfs" --ro-bind "$src" --ro-bind "$out" --bind "$logs" -- \
      env TAVRIK_SESSION_LOGS="$logs" \
      "$here/${desktop}_session.sh" "$out/realdesktop_${desktop}_tests" || status=$?
    echo "realdesktop: the run took $((SECONDS - start)) s (logs of the session in $logs)"
    exit "$status"
    ;;
  *) echo "run.sh: unknown step $step" >&2; exit 2 ;;
esac
