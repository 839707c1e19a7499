#!/usr/bin/env bash
# Start-up figures of the real application: the time from exec until both windows' pages have
# loaded, and the resident memory once they have (the process itself and, summed, the WebKit
# processes it started). Prints figures only; nothing is asserted.
# Usage: bench/startup.sh [path/to/tavrik] [runs]   (starts Xvfb itself when there is no display)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="$(realpath "${1:-${TAVRIK_BUILD_DIR:-$root/build}/tavrik}")"
runs="${2:-3}"

if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$binary" "$runs"
fi

export WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1

descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

rss_kib() {
  awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0
}

for ((run = 1; run <= runs; run++)); do
  # A fresh application folder, and fresh web data, for every run.
  work="$(mktemp -d /tmp/tavrik-bench.XXXXXX)"
  cp "$binary" "$work/tavrik"
  export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"

  start_ns=$(date +%s%N)
  "$work/tavrik" >"$work/stdout.log" 2>"$work/stderr.log" &
  pid=$!
  loaded=""
  for _ in $(seq 1 1200); do
    if grep -q "^Pages loaded in " "$work/stdout.log"; then
      loaded=$(date +%s%N)
      break
    fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.01
  done
  if [[ -z "$loaded" ]]; then
    echo "run $run: the pages did not load" >&2
    cat "$work/stderr.log" >&2
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$work"
    exit 1
  fi
  sleep 1  # let the web process settle after the first paint

  main_rss=$(rss_kib "$pid")
  children_rss=0
  children=0
  for child in $(descendants "$pid"); do
    children_rss=$((children_rss + $(rss_kib "$child")))
    children=$((children + 1))
  done
  printf 'run %d: exec to both pages loaded %d ms (the shell reports: %s); RSS %d KiB process + %d KiB in %d WebKit processes = %d KiB\n' \
    "$run" $(((loaded - start_ns) / 1000000)) \
    "$(sed -n 's/^Pages loaded in \(.*\)$/\1/p' "$work/stdout.log")" \
    "$main_rss" "$children_rss" "$children" $((main_rss + children_rss))

  kill "$pid"
  wait "$pid" 2>/dev/null || true
  rm -rf "$work"
done
