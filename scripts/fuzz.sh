#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang++, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ and runs each for a bounded time
# over a seed corpus taken from fuzz/corpus/<target>/ and tests/fixtures/.
#   scripts/fuzz.sh [target ...]      default: every target
#   FUZZ_SECONDS=30                   run time of each target
#   FUZZ_BUILD_DIR=build-fuzz         build directory
# Inputs that crash, hang or break an invariant are kept under
# <build dir>/fuzz/artifacts/; the script fails when any target found one.
set -e
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
sanitizers="address,undefined"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,$sanitizers -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$sanitizers"
cmake --build "$dir" -j "$(nproc)" --target fuzz_targets
# Absolute paths: targets that work on files move into a directory of their own.
root=$(pwd)
dir=$(cd "$dir" && pwd)

targets=$*
if [ -z "$targets" ]; then
  targets=$(for f in fuzz/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done)
fi

# Seed directories of a target: its own corpus, and the XML fixtures for the
# readers of XML documents.
seeds() {
  echo "$root/fuzz/corpus/$1"
  case $1 in
    job_file|init_data|xml_parser) find "$root/tests/fixtures" -mindepth 1 -type d 2>/dev/null ;;
  esac
}

failed=""
for target in $targets; do
  work="$dir/fuzz/corpus/$target"
  artifacts="$dir/fuzz/artifacts"
  mkdir -p "$work" "$artifacts"
  dict=""
  [ -f "fuzz/dict/$target.dict" ] && dict="-dict=$root/fuzz/dict/$target.dict"
  echo "== fuzzing $target for $seconds s"
  # -close_fd_mask=3 silences the readers' own log lines; the fuzzer and the
  # sanitizers still report on their own descriptor.
  if ! UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$dir/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -malloc_limit_mb=1024 -close_fd_mask=3 $dict \
       -artifact_prefix="$artifacts/$target-" "$work" $(seeds "$target") </dev/null; then
    failed="$failed $target"
  fi
done
if [ -n "$failed" ]; then
  echo "fuzzing found faults in:$failed (inputs in $dir/fuzz/artifacts/)"
  exit 1
fi
echo "fuzzing found nothing"
