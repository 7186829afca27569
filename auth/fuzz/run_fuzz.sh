#!/usr/bin/env bash
# Builds the permission declaration fuzzer with clang, libFuzzer, AddressSanitizer and UBSan, and runs
# it for a bounded time (seconds, 600 by default) on a working copy of its corpus. Leaks, crashes and
# inputs slower than 10 s stop the run with a non-zero status; the last line libFuzzer prints gives
# the number of executions.
#   auth/fuzz/run_fuzz.sh [seconds] [build directory]
set -euo pipefail
SECONDS_TO_RUN="${1:-600}"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${2:-$ROOT/build-fuzz}"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALVO_FUZZ=ON -DHALVO_SANITIZE=ON -DHALVO_WERROR=OFF -DHALVO_BUILD_BENCH=OFF >/dev/null
nice cmake --build "$BUILD" -j4 --target orvik_auth_fuzz_auth_xml
WORK="$BUILD/auth/fuzz/corpus-auth_xml"
mkdir -p "$WORK"
cp -n "$ROOT/auth/fuzz/corpus/auth_xml/"* "$WORK/" 2>/dev/null || true
cd "$BUILD/auth/fuzz"
nice ./orvik_auth_fuzz_auth_xml -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -detect_leaks=1 -print_final_stats=1 -dict="$ROOT/auth/fuzz/auth_xml.dict" "$WORK"
