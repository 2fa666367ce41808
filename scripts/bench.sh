#!/bin/sh
# Builds the benchmarks and runs them. One mode a run:
#   all       every in-process benchmark with repetitions (medians reported),
#             then the whole-process driver's cost, latency and scale
#   inprocess the in-process benchmarks only
#   cost      wrapper with and without its children against the floor loop,
#             wake-ups and CPU of each thread, peak resident size
#   latency   suspend, resume and quit to their effect on the stand-in
#   syscalls  system calls per tick (strace -c)
#   scale     one wrapper, then 400 sharing one VirtualBox home
#   calls     VBoxManage calls per hour of a steady job (10 minutes), and
#             the reaction to changes made behind the wrapper's back
#   qemu      suspend and resume to their effect on the QEMU backend's guest
#             (builds the test guest when it is missing)
# Usage: scripts/bench.sh [MODE] [--build DIR] [--before DIR] [driver options...]
# --build DIR: where to build (default build-bench); results also go to
#   DIR/bench-results/. --before DIR: also measure the wrapper of another
#   build (DIR/bin/vmcradle), with this build's driver, stand-in and emulator;
#   cost, latency, syscalls and qemu run both wrappers at the same time, scale
#   one after the other. (The older form "scripts/bench.sh BUILD_DIR
#   [options]" still works and means mode all.)
set -e
cd "$(dirname "$0")/.."
mode=all
case "$1" in
  all|inprocess|cost|latency|syscalls|scale|calls|qemu) mode=$1; shift ;;
esac
build=build-bench
before=
if [ $# -gt 0 ] && [ -d "$1" ]; then build=$1; shift; fi
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    *) break ;;
  esac
done
scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
results="$build/bench-results"
mkdir -p "$results"
if ! cmake --build "$build" -j "$(nproc)" >"$results/build.log" 2>&1; then
  tail -30 "$results/build.log"
  exit 1
fi
[ "$mode" = qemu ] && cmake --build "$build" --target test-guest >>"$results/build.log" 2>&1
driver="$build/bench/supervision_bench"

echo "machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p'), kernel $(uname -r)"
echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$mode" = all ] || [ "$mode" = inprocess ]; then
  for bench in "$build"/bench/*_bench; do
    name=$(basename "$bench")
    [ "$name" = supervision_bench ] && continue
    echo "== $name"
    "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
      --benchmark_out="$results/$name.json" --benchmark_out_format=json 2>/dev/null |
      grep -E '_median|^Benchmark|^---'
  done
  [ "$mode" = inprocess ] && exit 0
fi

only=
[ "$mode" != all ] && only="--only $mode"
out="$results/supervision-$mode"
if [ -z "$before" ]; then
  echo "== supervision_bench $only"
  "$driver" $only "$@" | tee "$out.txt"
elif [ "$mode" = scale ] || [ "$mode" = all ]; then
  echo "== supervision_bench $only, before: $before"
  "$driver" $only --wrapper "$before/bin/vmcradle" "$@" | tee "$out-before.txt"
  echo "== supervision_bench $only, after"
  "$driver" $only "$@" | tee "$out.txt"
else
  echo "== supervision_bench $only, before ($before) and after at the same time"
  "$driver" $only --wrapper "$before/bin/vmcradle" "$@" > "$out-before.txt" 2>&1 &
  before_driver=$!
  "$driver" $only "$@" > "$out.txt" 2>&1 || true
  wait "$before_driver" || true
  echo "-- before"; grep -v '^cost run\|^  *$' "$out-before.txt" || true
  echo "-- after"; grep -v '^cost run\|^  *$' "$out.txt" || true
fi
echo "load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
