#!/usr/bin/env bash
# Lays out the application directory given as $1: the folders the station
# expects beside its executable and the data files it ships with. Files the
# operator may have changed are never overwritten.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
APP_DIR="$1"
mkdir -p "$APP_DIR/refimg" "$APP_DIR/model" "$APP_DIR/snapshot"
