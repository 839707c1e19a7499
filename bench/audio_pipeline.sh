#!/usr/bin/env bash
# Runs the audio pipeline benchmark (no desktop needed). Prints figures only.
# Usage: bench/audio_pipeline.sh [build folder] [seconds of speech] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-${TAVRIK_BUILD_DIR:-$root/build}}")"
"$root/bench/ensure_built.sh" "$build" audio_pipeline_bench
exec "$build/audio_pipeline_bench" "${@:2}"
