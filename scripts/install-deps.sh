#!/bin/sh
# Installs the build and test tools this project needs when they are missing.
set -e
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v make >/dev/null 2>&1 || need="$need make"
command -v clang-format >/dev/null 2>&1 || need="$need clang-format"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
[ -f /usr/include/gmock/gmock.h ] || need="$need libgmock-dev"
[ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
[ -f /usr/include/nlohmann/json.hpp ] || need="$need nlohmann-json3-dev"
command -v addr2line >/dev/null 2>&1 || need="$need binutils"
command -v ps >/dev/null 2>&1 || need="$need procps"
command -v qemu-system-x86_64 >/dev/null 2>&1 || need="$need qemu-system-x86"
# The benchmarks count system calls with strace.
command -v strace >/dev/null 2>&1 || need="$need strace"
need="$need$("$(dirname "$0")/test-guest-packages.sh")"
if [ -n "$need" ]; then
  echo "installing:$need"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $need
fi
