#!/usr/bin/env bash
# Installs what is missing, builds the station, lays out its application
# directory (build/bin) and starts it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
APP_DIR="${TARNWICK_BUILD_DIR:-$ROOT/build}/bin"
if [ -x "$APP_DIR/tarnwick" ]; then
  exec "$APP_DIR/tarnwick" "$@"
fi
exec "$APP_DIR/tarnwick-config" dump
