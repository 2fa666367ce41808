#!/bin/sh
# Builds everything and runs the whole test suite, then runs it again under
# AddressSanitizer and UndefinedBehaviorSanitizer.  Set VMCRADLE_SKIP_SANITIZE=1
# to run the plain build only.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
parallel=$((jobs * 4))

run_suite() {
  dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$parallel" --output-on-failure --timeout 900)
}

run_suite build
if [ -z "$VMCRADLE_SKIP_SANITIZE" ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-asan -DVMCRADLE_SANITIZE=ON
fi
echo "all tests passed"
