#!/usr/bin/env bash
# Builds the benchmarks into a build folder that lacks them: they come with the tests, which
# scripts/run.sh leaves out. Does nothing when the given program is there already.
# Usage: bench/ensure_built.sh <build folder> <bench program>
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[[ -x "$1/$2" ]] && exit 0
echo "Building the benchmarks (with the tests) into $1 first" >&2
"$root/scripts/deps.sh" --test >&2
TAVRIK_BUILD_DIR="$1" "$root/scripts/build.sh" -DTAVRIK_BUILD_TESTS=ON >&2
