#!/usr/bin/env bash
# Formats every C and C++ file of the tree with clang-format: .clang-format at
# the top, stub/.clang-format for the stub (its own brace and pointer style).
# Build folders (build*/, out/) are left out.
# Usage: scripts/format.sh [--check]
#   --check: change nothing; list the files that would change and exit 1 if any.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
case "${1:-}" in
  --check) check=true ;;
  "") ;;
  *) echo "Usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

# One version for everyone: another would format some lines differently.
scripts/setup.sh clang-format-14
format=clang-format-14

mapfile -d '' files < <(find . \( -path ./.git -o -path './build*' -o -path ./out \) -prune -o \
  -type f \( -name '*.c' -o -name '*.h' -o -name '*.cc' -o -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z)

if ! $check; then
  "$format" -i --style=file "${files[@]}"
  exit 0
fi
unformatted=0
for file in "${files[@]}"; do
  if ! "$format" --style=file "$file" | cmp -s - "$file"; then
    echo "${file#./}"
    unformatted=$((unformatted + 1))
  fi
done
if [ "$unformatted" -gt 0 ]; then
  echo "$unformatted files are not formatted: scripts/format.sh formats them" >&2
  exit 1
fi
