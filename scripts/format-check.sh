#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted as .clang-format says:
#
#   scripts/format-check.sh
#
# Runs clang-format (version 14, as scripts/install-deps.sh installs it) in
# --dry-run --Werror mode over the .cpp and .h files git tracks; prints each
# place that differs and exits non-zero when there is any. To fix a file:
# clang-format -i FILE. scripts/test.sh runs this before the tests.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$ROOT"

# Another version may format the same code differently: the check pins 14.
CLANG_FORMAT=clang-format-14
command -v "$CLANG_FORMAT" >/dev/null || { echo "format-check: no $CLANG_FORMAT (run scripts/install-deps.sh)" >&2; exit 1; }

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "format-check: no C++ files tracked" >&2; exit 1; }

unformatted=()
for f in "${files[@]}"; do
  "$CLANG_FORMAT" --style=file --dry-run --Werror "$f" 2>/dev/null || unformatted+=("$f")
done

if [ ${#unformatted[@]} -gt 0 ]; then
  for f in "${unformatted[@]}"; do
    "$CLANG_FORMAT" --style=file --dry-run "$f" 2>&1 | head -n 20 >&2 || true
  done
  echo "format-check: ${#unformatted[@]} of ${#files[@]} files are not formatted as .clang-format says:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "format-check: run clang-format -i on them" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files formatted as .clang-format says"
