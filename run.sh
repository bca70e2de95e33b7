#!/usr/bin/env bash
# Installs what is missing, builds the station, lays out its application
# directory and starts it. The first time, when the application directory
# has no rec.s yet, it writes the demonstration (generated label images and a
# configuration that inspects them in a loop). Without a display (neither
# DISPLAY nor WAYLAND_DISPLAY set) the station runs headless on Qt's
# offscreen platform. Arguments go to the station unchanged.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
BIN_DIR="${TARNWICK_BUILD_DIR:-$ROOT/build}/bin"
# TARNWICK_HOME moves the application directory away from the executables.
APP_DIR="${TARNWICK_HOME:-$BIN_DIR}"
if [ "$APP_DIR" != "$BIN_DIR" ]; then
  "$ROOT/scripts/layout-appdir.sh" "$APP_DIR"
fi
if [ ! -e "$APP_DIR/rec.s" ]; then
  "$BIN_DIR/tarnwick-demo" "$APP_DIR"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "No display: the station runs headless; stop it with Ctrl+C or kill -TERM <pid>."
fi
if [ ! -x "$BIN_DIR/tarnwick" ]; then
  echo "The station program is not built yet ($BIN_DIR/tarnwick)." >&2
  exit 1
fi
echo "Starting the station in $APP_DIR"
exec "$BIN_DIR/tarnwick" "$@"
