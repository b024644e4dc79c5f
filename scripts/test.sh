#!/usr/bin/env bash
# Sets up, builds everything (benchmarks too) and runs every test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$VELK_ROOT/scripts/setup.sh"
velk_configure_and_build
cd "$VELK_BUILD"
ctest --output-on-failure -j "$VELK_JOBS" --timeout 600 "$@"
