#!/usr/bin/env bash
# Sets the machine up, builds everything and runs the whole test suite.
# --sanitize builds and runs it under AddressSanitizer and UBSan instead.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="$("$ROOT/scripts/build.sh" "$@" | tail -n 1)"
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
