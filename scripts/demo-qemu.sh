#!/bin/sh
# A job on a real guest: the client emulator runs the job of examples/qemu
# with the wrapper on the QEMU backend (build/qemu) and the test guest. It
# builds what is needed first (one line per stage), shows the job's progress
# live and ends with a summary of its runs and where everything is kept.
# Started by scripts/demo.sh --qemu.
#
# The story: the client suspends the job and resumes it; once 20 s of
# elapsed time have passed the wrapper takes a disk snapshot as its
# checkpoint (the emulator's --checkpoint-offset 0 fixes the random delay a
# first checkpoint otherwise waits); right after it the emulator kills the
# wrapper with SIGKILL, as a host crash would, and starts it again; the
# wrapper restores the snapshot, the guest boots again and goes on from the
# progress it keeps in the shared folder, declares the job complete, and the
# wrapper ends the job a minute later. About two minutes under TCG.
set -e
cd "$(dirname "$0")/.."
demo=$(mktemp -d "${TMPDIR:-/tmp}/vmcradle-demo-XXXXXX")
build_log="$demo/build.log"

. scripts/demo-stages.sh

stage "Checking the build tools and QEMU" scripts/install-deps.sh
stage "Configuring the build" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage "Building vmcradle, client-emu and the QEMU backend's VBoxManage" \
  cmake --build build -j "$(nproc)" --target vmcradle client-emu vboxmanage_qemu
stage "Building the test guest (a Debian kernel and busybox)" cmake --build build --target test-guest

mkdir "$demo/slot" "$demo/virtualbox"
VBOX_USER_HOME="$demo/virtualbox"
PATH="$(pwd)/build/qemu:$PATH"
export VBOX_USER_HOME PATH

echo
echo "Running a job on QEMU in $demo/slot:"
echo "suspended at 12 s and resumed at 17 s, checkpointed by a snapshot after 20 s of"
echo "elapsed time, killed right after as a host crash would, started again from the"
echo "snapshot; its guest declares it complete at 100% and the wrapper ends it a"
echo "minute later, as it does for every job with a completion trigger file."
status=0
build/bin/client-emu --slot "$demo/slot" --wrapper "$(pwd)/build/bin/vmcradle" \
  --job-file examples/qemu/vbox_job.xml --file build/qemu-guest/vm_image.vdi \
  --file examples/qemu/guest_job.conf --result-name vmcradle_demo_0 \
  --checkpoint-period 1 --checkpoint-offset 0 --crash-after-checkpoint \
  --restart --restart-delay 1 --at 12:suspend --at 17:resume \
  --report "$demo/report.json" -- --trickle 20 || status=$?

echo
echo "Trickle-ups picked up: $demo/slot/outbox/"
echo "Slot, VirtualBox home and report are kept in $demo"
exit $status
