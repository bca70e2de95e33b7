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
# A fresh application directory has no rec.s yet: the station then runs on
# its defaults, and there is nothing to print.
if [ ! -e "$APP_DIR/rec.s" ]; then
  echo "No configuration file yet ($APP_DIR/rec.s): the station starts with its defaults."
  exit 0
fi
exec "$APP_DIR/tarnwick-config" dump
