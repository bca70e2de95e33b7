#!/usr/bin/env bash
# Configures and builds the station into build/ (executables in build/bin,
# the application directory), then lays out the application directory.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TARNWICK_BUILD_DIR:-$ROOT/build}"
JOBS="${TARNWICK_JOBS:-$(nproc)}"

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
"$ROOT/scripts/layout-appdir.sh" "$BUILD_DIR/bin"
