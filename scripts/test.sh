#!/usr/bin/env bash
# Sets up, builds everything (benchmarks too) and runs every test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
started=$SECONDS
bash "$VELK_ROOT/scripts/setup.sh"
setup_seconds=$((SECONDS - started))
# Here a missing outside tool, server or plug-in fails its test instead of skipping it.
export VELK_REQUIRE_TOOLS=1
started=$SECONDS
velk_configure_and_build
build_seconds=$((SECONDS - started))
cd "$VELK_BUILD"
started=$SECONDS
status=0
ctest --output-on-failure -j "$VELK_JOBS" --timeout 600 --resource-spec-file velk-resources.json "$@" 2>&1 |
  tee velk-ctest.log || status=$?
summary=$(grep -E "^[0-9]+% tests passed" velk-ctest.log | tail -1 || true)
failed=Testing/Temporary/LastTestsFailed.log
if [ "$status" -ne 0 ] && [ -s "$failed" ]; then
  # Window tests drive private X servers with real input, and a full parallel
  # run can starve one until an event comes too late; real-time tests count
  # missed deadlines, which a loaded machine causes too. When only such tests
  # failed, they run once more one at a time; one failing again, or any other
  # test failing, fails the run.
  window_tests=$(ctest -N -L '^(window|realtime)$' | sed -n 's/^ *Test *#[0-9]*: //p')
  first=$(cut -d: -f2- "$failed")
  others=$(printf '%s\n' "$first" | grep -vxF -f <(printf '%s\n' "$window_tests") || true)
  if [ -z "$others" ]; then
    echo "Window and real-time tests that failed in the parallel run, run again one at a time:"
    printf '%s\n' "$first" | sed 's/^/  /'
    status=0
    ctest --output-on-failure --rerun-failed -j 1 --timeout 600 --resource-spec-file velk-resources.json || status=$?
    again=""
    if [ "$status" -ne 0 ] && [ -s "$failed" ]; then
      again=$(cut -d: -f2- "$failed")
    fi
    # Flakiness stays visible: the last lines name every test that passed
    # only when run again.
    passed_on_rerun=$(printf '%s\n' "$first" | grep -vxF -f <(printf '%s\n' "$again") || true)
    if [ -n "$passed_on_rerun" ]; then
      echo "Tests that passed only when run again:"
      printf '%s\n' "$passed_on_rerun" | sed 's/^/  /'
    fi
    total=$(ctest -N | sed -n 's/^Total Tests: *//p')
    still=$(printf '%s' "$again" | grep -c . || true)
    summary="tests: $((total - still)) passed, $still failed"
  fi
fi
echo "Phases: set-up ${setup_seconds} s, build ${build_seconds} s, tests $((SECONDS - started)) s"
[ -n "$summary" ] && echo "$summary"
exit "$status"
