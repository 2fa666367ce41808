#!/bin/sh
# Checks the layout of the code, builds everything and runs the whole test
# suite, then runs it again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and last runs the tests of
# the two-thread runtime (the api tests, the channel tests and the end-to-end
# runs of the wrapper with its timer thread) under ThreadSanitizer.  Set
# VMCRADLE_SKIP_SANITIZE=1 to run the plain build only.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Code laid out otherwise than .clang-format says fails at once.
scripts/format.sh --check
jobs=$(nproc)
parallel=$((jobs * 4))
# Real guests at a time: one emulated CPU each, two on a small machine.
guests=2
[ "$jobs" -ge 8 ] && guests=4

# The QEMU backend's tests boot a real guest (labelled "qemu"): they run in
# the plain pass only, which builds the test guest once per build directory.
run_suite() {
  dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
  if [ "$dir" = build ]; then
    # Cheap when nothing changed: the guest build skips what is up to date.
    cmake --build "$dir" --target test-guest
    (cd "$dir" && ctest -j "$parallel" --output-on-failure --timeout 900 -LE qemu)
    # The real guests run last, on a machine no longer loaded by the rest:
    # emulated CPUs slow down under load far more than the stand-in does.
    (cd "$dir" && ctest -j "$guests" --output-on-failure --timeout 900 -L qemu)
  else
    (cd "$dir" && ctest -j "$parallel" --output-on-failure --timeout 900 -LE qemu)
  fi
}

# Test executables whose tests run two threads: tests/api/*, tests/e2e/* and
# the channel tests of tests/reliability.
threaded_test_targets() {
  for f in tests/api/*_test.cpp tests/e2e/*_test.cpp tests/reliability/channel_*_test.cpp; do
    [ -f "$f" ] && echo "$(basename "$(dirname "$f")")_$(basename "$f" .cpp)"
  done
}

# Builds only those executables (and the programs they run) and selects
# their tests with ctest -R by the suites they contain. Every process writes
# its race reports under the build directory, so a report from a wrapper run
# by an end-to-end test is not lost in its slot.
run_threaded_suite() {
  dir=$1; shift
  targets=$(threaded_test_targets)
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs" --target $targets
  suites=$(for t in $targets; do "$dir/tests/$t" --gtest_list_tests; done |
           sed -n 's/^\([^ ].*\)\.$/\1/p' | sort -u | paste -sd'|' -)
  reports="$(cd "$dir" && pwd)/sanitizer-reports"
  rm -rf "$reports" && mkdir -p "$reports"
  (cd "$dir" && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/race" \
     ctest -j "$parallel" --output-on-failure --timeout 900 -R "^($suites)\.")
  if [ -n "$(ls "$reports")" ]; then
    cat "$reports"/*
    echo "ThreadSanitizer reported races"
    exit 1
  fi
}

run_suite build
if [ -z "$VMCRADLE_SKIP_SANITIZE" ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-asan -DVMCRADLE_SANITIZE=ON
  run_threaded_suite build-tsan -DVMCRADLE_TSAN=ON
fi
echo "all tests passed"
