#!/usr/bin/env bash
# Fails, listing them, when C++ files of the tree differ from what clang-format makes of them
# with the project's .clang-format. The tree is kept formatted with clang-format 14 (Debian 12).
set -euo pipefail
cd "$(dirname "$0")/.."

FORMAT=${CLANG_FORMAT:-}
if [ -z "$FORMAT" ]; then
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null 2>&1; then FORMAT=$candidate; break; fi
  done
fi
if [ -z "$FORMAT" ]; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# The tracked sources when this is a git checkout, otherwise every source under the tree's
# own folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.cc' '*.c')
else
  mapfile -t files < <(find app bench fuzz src tests tools -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' -o -name '*.c' \) 2>/dev/null)
fi

# One clang-format run over all files; each difference is reported as "FILE:LINE:COL: error:".
status=0
output=$("$FORMAT" --style=file --dry-run --Werror "${files[@]}" 2>&1) || status=$?
mapfile -t unformatted < <(printf '%s\n' "$output" |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ "$status" -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
  printf '%s\n' "$output" >&2
  echo "check-format: $FORMAT failed" >&2
  exit 1
fi

if [ ${#unformatted[@]} -gt 0 ]; then
  echo "check-format: ${#unformatted[@]} file(s) are not formatted ($FORMAT -i fixes them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
