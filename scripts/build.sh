#!/usr/bin/env bash
# Configures and builds the tree into build/ (or build-sanitize/ with --sanitize).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh" >&2

BUILD_DIR="$ROOT/build"
SAN=OFF
if [ "${1:-}" = "--sanitize" ]; then
  BUILD_DIR="$ROOT/build-sanitize"
  SAN=ON
fi

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVO_SANITIZE="$SAN" >&2
cmake --build "$BUILD_DIR" --parallel "$(nproc)" >&2
echo "$BUILD_DIR"
