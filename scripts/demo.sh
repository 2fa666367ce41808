#!/bin/sh
# Runs the demo job of examples/ the way the client would, with the client
# emulator on the VirtualBox stand-in: builds what is needed first (one line
# per stage; the build's own output only when a stage fails), then shows the
# job's progress live and ends with its outcome and where its logs are.
# Takes about a minute. The slot and the VirtualBox home are made afresh in a
# temporary directory, which is kept for a look afterwards.
#
# With --qemu a job runs on a real Linux guest under QEMU (build/qemu's
# VBoxManage, the test guest of scripts/build-test-guest.sh): suspended and
# resumed once, checkpointed by a disk snapshot, killed as a host crash
# would kill it, started again from the snapshot and run to its end; about
# two minutes under TCG (scripts/demo-qemu.sh).
set -e
cd "$(dirname "$0")/.."
if [ "$1" = "--qemu" ]; then
  exec scripts/demo-qemu.sh
fi

demo=$(mktemp -d "${TMPDIR:-/tmp}/vmcradle-demo-XXXXXX")
build_log="$demo/build.log"

. scripts/demo-stages.sh

stage "Checking the build tools" scripts/install-deps.sh
stage "Configuring the build" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage "Building vmcradle, client-emu and the VirtualBox stand-in" \
  cmake --build build -j "$(nproc)" --target vmcradle client-emu VBoxManage

mkdir "$demo/slot" "$demo/virtualbox"
# The stand-in keeps its machines in this home, never in the user's own.
VBOX_USER_HOME="$demo/virtualbox"
PATH="$(pwd)/build/sim:$PATH"
export VBOX_USER_HOME PATH

echo
echo "Running the demo job in $demo/slot"
status=0
build/bin/client-emu --slot "$demo/slot" --wrapper "$(pwd)/build/bin/vmcradle" \
  --job-file examples/vbox_job.xml --file examples/vm_image.vdi \
  --file examples/vboxsim-guest --result-name vmcradle_demo_0 \
  --report "$demo/report.json" -- --trickle 20 || status=$?

echo
echo "Trickle-ups picked up: $demo/slot/outbox/"
echo "Slot, VirtualBox home and report are kept in $demo"
exit $status
