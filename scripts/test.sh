#!/usr/bin/env bash
# Sets the machine up, checks the layout of the code, builds everything and runs the whole test
# suite: first the normal build (build/), then the same suite built with AddressSanitizer and UBSan
# (build-sanitize/).
# --sanitize runs the sanitizer suite alone. It prints the time of each phase (set-up, each build,
# each suite), so that a slow step shows in every log.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export QT_QPA_PLATFORM=offscreen

began=$(date +%s)
phase_started=$began
phase_done() {
  local now
  now=$(date +%s)
  echo "[test] $1: $((now - phase_started)) s"
  phase_started=$now
}

"$ROOT/scripts/setup.sh"
phase_done "set-up"

if ! "$ROOT/scripts/check-format.sh"; then
  phase_done "format FAILED"
  exit 1
fi
phase_done "format"

run_suite() {
  local build_dir name
  build_dir="$("$ROOT/scripts/build.sh" "$@" | tail -n 1)"
  name=normal
  if [ "${1:-}" = "--sanitize" ]; then name=sanitizer; fi
  phase_done "$name: build"
  if ! (cd "$build_dir" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600); then
    phase_done "$name: suite FAILED"
    exit 1
  fi
  phase_done "$name: suite"
}

if [ "${1:-}" = "--sanitize" ]; then
  run_suite --sanitize
else
  run_suite
  run_suite --sanitize
fi
echo "[test] all phases: $(($(date +%s) - began)) s on $(nproc) cores"
