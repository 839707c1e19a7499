# shellcheck shell=bash
# The run's patience for scripts, the scale of the tests' own waits (support/patience.h):
# `patient_seconds N` prints N seconds stretched by TAVRIK_TEST_PATIENCE (1 when unset or not a
# number above 0) times the machine's load per processor (its one-minute average, at least 1).
patient_seconds() {
  awk -v limit="$1" -v factor="${TAVRIK_TEST_PATIENCE:-1}" \
    -v processors="$(getconf _NPROCESSORS_ONLN)" '{
      load = $1 / processors; if (load < 1) load = 1
      if (factor !~ /^[0-9]*[.]?[0-9]+$/ || factor + 0 <= 0) factor = 1
      printf "%d\n", limit * factor * load + 0.5
    }' /proc/loadavg
}
