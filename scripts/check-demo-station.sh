#!/usr/bin/env bash
# End-to-end check of a fresh station without a display: ./run.sh brings the
# demonstration up in a new application directory, and within 10 seconds of
# the build ending getScanner on 127.0.0.1:6001 lists the demo folder and a
# scan is answered with the demo's texts. The station is stopped by its pid
# with SIGTERM and must exit with 0.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN_DIR="${TARNWICK_BUILD_DIR:-$ROOT/build}/bin"
PORT=6001
LIMIT_S=10
APP_DIR="$(mktemp -d /tmp/tarnwick-demo-check-XXXXXX)"
OUT="$APP_DIR.out"
PID=""

stop_station() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then
    kill -TERM "$PID" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$PID" 2>/dev/null || true
  fi
}
cleanup() {
  stop_station
  rm -rf "$APP_DIR" "$OUT"
}
trap cleanup EXIT
fail() {
  echo "demo check FAILED: $*" >&2
  echo "--- run.sh output ---" >&2
  cat "$OUT" >&2 || true
  exit 1
}

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TARNWICK_HOME="$APP_DIR" \
  "$ROOT/run.sh" >"$OUT" 2>&1 &
PID=$!

# The build may take long on a fresh clone; the clock starts when it ends.
for _ in $(seq 1 36000); do
  grep -q "^Starting the station" "$OUT" && break
  kill -0 "$PID" 2>/dev/null || fail "run.sh ended before starting the station"
  sleep 0.1
done
grep -q "^Starting the station" "$OUT" || fail "the build did not end within an hour"
started=$(date +%s%N)
elapsed_ms() { echo $(( ($(date +%s%N) - started) / 1000000 )); }

scanner=""
while [ "$(elapsed_ms)" -lt $((LIMIT_S * 1000)) ]; do
  kill -0 "$PID" 2>/dev/null || fail "the station ended"
  if scanner=$("$BIN_DIR/tarnwick-cmd" --port "$PORT" --timeout 1000 '{"cmd":"getScanner"}' 2>/dev/null); then
    break
  fi
  sleep 0.2
done
[ -n "$scanner" ] || fail "no getScanner reply on port $PORT within ${LIMIT_S} s"
echo "getScanner after $(elapsed_ms) ms: $scanner"
echo "$scanner" | grep -q '"name":"demo"' || fail "getScanner does not list the demo folder"

left=$((LIMIT_S * 1000 - $(elapsed_ms)))
[ "$left" -gt 0 ] || fail "no time left for a scan"
scan=$("$BIN_DIR/tarnwick-cmd" --port "$PORT" --timeout "$left" '{"cmd":"scan"}') ||
  fail "no scan reply within ${LIMIT_S} s"
echo "scan after $(elapsed_ms) ms: $scan"
echo "$scan" | grep -Eq '"result":"(PASS|FAIL)"' || fail "the scan reply has no verdict"
echo "$scan" | grep -q 'LOT-A1234' || fail "the scan reply lacks the demo's lot code"

kill -TERM "$PID"
code=0
wait "$PID" || code=$?
PID=""
[ "$code" -eq 0 ] || fail "the station exited with $code after SIGTERM"
grep -q "SIGTERM received: stopping" "$APP_DIR/rec.log" || fail "rec.log does not show the stop"
echo "demo check passed"
