#!/usr/bin/env bash
# Configures and builds the tree into build/ (or build-sanitize/ with --sanitize, without the
# benchmarks).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh" >&2

BUILD_DIR="$ROOT/build"
OPTIONS=(-DHALVO_SANITIZE=OFF)
if [ "${1:-}" = "--sanitize" ]; then
  BUILD_DIR="$ROOT/build-sanitize"
  # The benchmarks measure the normal build; the sanitizer build runs the tests only.
  OPTIONS=(-DHALVO_SANITIZE=ON -DHALVO_BUILD_BENCH=OFF)
fi

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${OPTIONS[@]}" >&2
# One job more than cores: while one job links or writes, the cores still compile.
cmake --build "$BUILD_DIR" --parallel "$(( $(nproc) + 1 ))" >&2
echo "$BUILD_DIR"
