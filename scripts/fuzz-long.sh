#!/usr/bin/env bash
# A longer fuzzing run than CI's: every target for MINUTES (default 5) from its kept
# corpus, with a fresh random seed each, JOBS (default 4) at a time.
#   scripts/fuzz-long.sh [MINUTES] [JOBS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
minutes=${1:-5}
jobs=${2:-4}
velk_configure_and_build
list="$VELK_BUILD/fuzz-targets.txt"
[ -s "$list" ] || { echo "fuzz-long: no libFuzzer targets (is clang-16 installed?)"; exit 1; }
cd "$VELK_BUILD"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
grep -v '^$' "$list" | xargs -P "$jobs" -L 1 sh -c \
  'exec "$0" "$1" "$2" '"$((minutes * 60))"' "$3" "$4" "$(od -An -N4 -tu4 /dev/urandom | tr -d " ")"' \
  "$VELK_ROOT/fuzz/run-fuzzer.sh" || status=$?
exit $status
