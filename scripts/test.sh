#!/usr/bin/env bash
# Sets the machine up, builds everything and runs the whole test suite: first the normal build
# (build/), then the same suite built with AddressSanitizer and UBSan (build-sanitize/).
# --sanitize runs the sanitizer suite alone. Each run prints how long it took.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export QT_QPA_PLATFORM=offscreen

run_suite() {
  local started build_dir
  started=$(date +%s)
  build_dir="$("$ROOT/scripts/build.sh" "$@" | tail -n 1)"
  (cd "$build_dir" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600)
  echo "[test] ${build_dir##*/}: built and passed in $(( $(date +%s) - started )) s"
}

if [ "${1:-}" = "--sanitize" ]; then
  run_suite --sanitize
else
  run_suite
  run_suite --sanitize
fi
