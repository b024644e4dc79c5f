#!/usr/bin/env bash
# Sets up, builds everything (benchmarks too) and runs every test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$VELK_ROOT/scripts/setup.sh"
# Here a missing outside tool, server or plug-in fails its test instead of skipping it.
export VELK_REQUIRE_TOOLS=1
velk_configure_and_build
cd "$VELK_BUILD"
status=0
ctest --output-on-failure -j "$VELK_JOBS" --timeout 600 "$@" || status=$?
failed=Testing/Temporary/LastTestsFailed.log
if [ "$status" -ne 0 ] && [ -s "$failed" ]; then
  # Window tests drive private X servers with real input, and a full parallel
  # run can starve one until an event comes too late. When only window tests
  # failed, they run once more one at a time; a window test failing again, or
  # any other test failing, fails the run.
  window_tests=$(ctest -N -L '^window$' | sed -n 's/^ *Test *#[0-9]*: //p')
  others=$(cut -d: -f2- "$failed" | grep -vxF -f <(printf '%s\n' "$window_tests") || true)
  if [ -z "$others" ]; then
    echo "Window tests that failed in the parallel run, run again one at a time:"
    cut -d: -f2- "$failed" | sed 's/^/  /'
    ctest --output-on-failure --rerun-failed -j 1 --timeout 600
    status=0
  fi
fi
exit "$status"
