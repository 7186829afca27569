#!/usr/bin/env bash
# Fails when clang-format would change any C or C++ file of the repository, and names the places.
# The .clang-format files of the tree decide the layout; tables that are kept one case a line stand
# between "// clang-format off" and "// clang-format on".
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
git ls-files -z -- '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
