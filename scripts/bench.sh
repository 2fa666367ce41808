#!/bin/sh
# Builds the benchmarks and runs them all: every in-process benchmark with
# repetitions (medians reported), then the whole-process supervision driver.
# Usage: scripts/bench.sh [BUILD_DIR] [supervision_bench options...]
# BUILD_DIR defaults to build-bench; results also go to BUILD_DIR/bench-results/.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${1:-build-bench}
[ $# -gt 0 ] && shift
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
results="$build/bench-results"
mkdir -p "$results"

echo "machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p'), kernel $(uname -r)"
for bench in "$build"/bench/*_bench; do
  name=$(basename "$bench")
  [ "$name" = supervision_bench ] && continue
  echo "== $name"
  "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$results/$name.json" --benchmark_out_format=json 2>/dev/null |
    grep -E '_median|^Benchmark|^---'
done
echo "== supervision_bench"
"$build/bench/supervision_bench" "$@" | tee "$results/supervision_bench.txt"
