#!/usr/bin/env bash
# Sets up, builds and starts the editor.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$VELK_ROOT/scripts/setup.sh"
velk_configure_and_build
editor="$VELK_BUILD/Applications/Tessiva/Tessiva"
if [ ! -x "$editor" ]; then
  echo "The editor is not built yet: this checkout holds only the libraries and their tests." >&2
  exit 1
fi
exec "$editor" "$@"
