#!/usr/bin/env bash
# Builds the request stream fuzz target of the TCP command server with clang,
# libFuzzer and AddressSanitizer/UndefinedBehaviorSanitizer, then runs it for
# a bounded time. GCC-only warning options of the common flags are not
# reported by clang.
#
#   scripts/fuzz-net.sh [seconds]      (default 60)
#
# Build directory: $TARNWICK_FUZZ_BUILD_DIR or build-fuzz/. The growing
# corpus is kept in <build dir>/fuzz-corpus/net, crash inputs in
# <build dir>/fuzz-artifacts/. Exits non-zero when the fuzzer finds a fault.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TARNWICK_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
JOBS="${TARNWICK_JOBS:-$(nproc)}"
RUN_SECONDS="${1:-60}"

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-Wno-unknown-warning-option -DCMAKE_CXX_FLAGS=-Wno-unknown-warning-option \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNWICK_FUZZ=ON -DTARNWICK_ASAN=ON \
  -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target tarnwick_fuzz_net

CORPUS="$BUILD_DIR/fuzz-corpus/net"
ARTIFACTS="$BUILD_DIR/fuzz-artifacts"
mkdir -p "$CORPUS" "$ARTIFACTS"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
"$BUILD_DIR/bin/tarnwick_fuzz_net" \
  -max_total_time="$RUN_SECONDS" \
  -max_len=16384 \
  -dict="$ROOT/fuzz/net.dict" \
  -artifact_prefix="$ARTIFACTS/" \
  -print_final_stats=1 \
  "$CORPUS" "$ROOT/fuzz/corpus/net"
