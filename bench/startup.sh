#!/usr/bin/env bash
# Start-up figures of the real application beside a bare two-window WebKitGTK program showing the
# same page with a stub of the native bridge, so that it renders the same views, and holding an
# ONNX Runtime session of the same model (bench/bare_webviews.cpp). Measured in the same run, the
# two taking turns to go first, each from a fresh copy of its folder: the time from exec until
# both pages have loaded, and the memory once they have, as PSS (shared pages divided among the
# processes using them) summed over the program and every process it started. Both folders hold
# the program, the runtime library and the model, as an installed copy would. Prints figures with
# their ratios, the last line the larger of the two; nothing is asserted.
# Usage: bench/startup.sh [build folder] [runs]   (starts Xvfb itself when there is no display)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-${TAVRIK_BUILD_DIR:-$root/build}}")"
runs="${2:-5}"
"$root/bench/ensure_built.sh" "$build" bare_webviews

if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$build" "$runs"
fi

# Both with WebKit's own renderer, as the application runs.
unset WEBKIT_DISABLE_DMABUF_RENDERER
export NO_AT_BRIDGE=1

descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

pss_kib() {
  awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0
}

# Runs one program from its folder until both pages have loaded; prints
# "<ms> <PSS KiB, all processes> <processes> <PSS KiB of the program's own process>".
measure() {  # <work folder> <command...>
  local work="$1"
  shift
  export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
  local start_ns loaded="" pid
  start_ns=$(date +%s%N)
  (cd "$work" && exec "$@") >"$work/stdout.log" 2>"$work/stderr.log" &
  pid=$!
  for _ in $(seq 1 3000); do
    if grep -qs "^Pages loaded in " "$work/stdout.log"; then
      loaded=$(date +%s%N)
      break
    fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.01
  done
  if [[ -z "$loaded" ]]; then
    echo "the pages of $1 did not load" >&2
    cat "$work/stderr.log" >&2
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 1
  fi
  sleep 1  # let the web process settle after the first paint
  local total own processes=1 children
  own=$(pss_kib "$pid")
  total=$own
  children=$(descendants "$pid")
  for child in $children; do
    total=$((total + $(pss_kib "$child")))
    processes=$((processes + 1))
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  # The web processes end on their own once the program has; until then they may still write
  # into the folder (the GL shader cache).
  for child in $children; do
    for _ in $(seq 1 500); do
      kill -0 "$child" 2>/dev/null || break
      sleep 0.01
    done
  done
  echo "$(((loaded - start_ns) / 1000000)) $total $processes $own"
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

app_ms=() app_kib=() bare_ms=() bare_kib=()
for ((run = 1; run <= runs; run++)); do
  work="$(mktemp -d /tmp/tavrik-startup.XXXXXX)"
  mkdir -p "$work/app" "$work/bare"
  cp -a "$build/tavrik" "$build/libtavrik_app.so" "$build"/libonnxruntime.so* "$build/models" \
    "$build/web-extensions" \
    "$work/app/"
  cp -a "$build/bare_webviews" "$build/ui-dist" "$build"/libonnxruntime.so* "$build/models" \
    "$work/bare/"
  if ((run % 2)); then
    read -r bms bkib bproc bown < <(measure "$work/bare" ./bare_webviews ui-dist models/silero_vad.onnx)
    read -r ams akib aproc aown < <(measure "$work/app" ./tavrik)
  else
    read -r ams akib aproc aown < <(measure "$work/app" ./tavrik)
    read -r bms bkib bproc bown < <(measure "$work/bare" ./bare_webviews ui-dist models/silero_vad.onnx)
  fi
  if ((run == 1)); then
    # What the stub bridge lets the bare views render (the application's views, for comparison,
    # are pictured by the tests in build/screenshots/).
    grep "^Rendered " "$work/bare/stdout.log" | sed 's/^/  bare program: /' || true
  fi
  rm -rf "$work"
  printf 'run %d: application %4d ms, PSS %7d KiB in %d processes (its own %6d); bare program %4d ms, PSS %7d KiB in %d processes (its own %6d)\n' \
    "$run" "$ams" "$akib" "$aproc" "$aown" "$bms" "$bkib" "$bproc" "$bown"
  app_ms+=("$ams") app_kib+=("$akib") bare_ms+=("$bms") bare_kib+=("$bkib")
done

ams=$(printf '%s\n' "${app_ms[@]}" | median)
akib=$(printf '%s\n' "${app_kib[@]}" | median)
bms=$(printf '%s\n' "${bare_ms[@]}" | median)
bkib=$(printf '%s\n' "${bare_kib[@]}" | median)
awk -v ams="$ams" -v akib="$akib" -v bms="$bms" -v bkib="$bkib" -v runs="$runs" 'BEGIN {
  printf "startup, medians of %d runs:\n", runs
  printf "  exec to both pages loaded  application %7.0f ms    bare two-view program %7.0f ms    %.2fx (target <= 1.1x: %s)\n",
    ams, bms, ams / bms, (ams / bms <= 1.1) ? "met" : "NOT met"
  printf "  PSS, all processes         application %7.1f MiB   bare two-view program %7.1f MiB   %.2fx (target <= 1.1x: %s)\n",
    akib / 1024, bkib / 1024, akib / bkib, (akib / bkib <= 1.1) ? "met" : "NOT met"
  time = ams / bms
  pss = akib / bkib
  printf "RATIO startup %.2f (the larger of exec-to-pages-loaded time %.2fx and PSS %.2fx, application against a bare two-view WebKitGTK program rendering the same views through a stub bridge and holding an ORT session of the same model; medians of %d runs)\n",
    (time > pss ? time : pss), time, pss, runs
}'
