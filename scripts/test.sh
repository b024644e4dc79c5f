#!/usr/bin/env bash
# Sets up, builds everything (benchmarks too) and runs every test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$VELK_ROOT/scripts/setup.sh"
# Here a missing outside tool, server or plug-in fails its test instead of skipping it.
export VELK_REQUIRE_TOOLS=1
velk_configure_and_build
cd "$VELK_BUILD"
ctest --output-on-failure -j "$VELK_JOBS" --timeout 600 "$@"
