#!/bin/sh
# Lays out the C++ sources by the root's .clang-format.
#
#   scripts/format.sh          rewrites every file that differs
#   scripts/format.sh --check  changes nothing; lists the files that differ
#                              and fails when there are any
set -e
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "format.sh: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
# The project's own sources: every .cpp and .h outside the build folders.
files=$(find vmcradle api lib tools tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if [ "$1" = "--check" ]; then
  unformatted=$(printf '%s\n' $files | xargs -P "$(nproc)" -n 8 sh -c \
    'for f; do clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done' sh)
  if [ -n "$unformatted" ]; then
    echo "format.sh: not laid out by .clang-format (run scripts/format.sh):" >&2
    for f in $unformatted; do echo "  $f" >&2; done
    exit 1
  fi
  exit 0
fi
echo "$files" | xargs clang-format -i
