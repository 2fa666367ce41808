#!/bin/sh
# The sample job on a real guest: the client emulator runs the wrapper on the
# QEMU backend (build/qemu), with one suspend and resume and snapshots as
# checkpoints, shows its progress live and ends with the outcome and where
# everything is kept. Started by scripts/demo.sh --qemu.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target vmcradle client-emu vboxmanage_qemu >/dev/null
[ -f build/qemu-guest/vm_image.vdi ] || cmake --build build --target test-guest >/dev/null

demo=$(mktemp -d "${TMPDIR:-/tmp}/vmcradle-demo-XXXXXX")
mkdir "$demo/slot" "$demo/virtualbox"
VBOX_USER_HOME="$demo/virtualbox"
PATH="$(pwd)/build/qemu:$PATH"
export VBOX_USER_HOME PATH

cat >"$demo/vbox_job.xml" <<'XML'
<vbox_job>
  <os_name>Linux26</os_name>
  <memory_size_mb>256</memory_size_mb>
  <enable_floppyio/>
  <enable_shared_directory/>
  <copy_to_shared>guest_job.conf</copy_to_shared>
  <fraction_done_filename>shared/progress.txt</fraction_done_filename>
  <trickle_trigger_file>result_trickle</trickle_trigger_file>
  <minimum_checkpoint_interval>10</minimum_checkpoint_interval>
  <enable_network/>
  <pf_guest_port>80</pf_guest_port>
  <enable_remotedesktop/>
</vbox_job>
XML
printf 'duration=45\nstages=3\n' >"$demo/guest_job.conf"

echo "Running the demo job on QEMU in $demo/slot"
status=0
build/bin/client-emu --slot "$demo/slot" --wrapper "$(pwd)/build/bin/vmcradle" \
  --job-file "$demo/vbox_job.xml" --file build/qemu-guest/vm_image.vdi \
  --file "$demo/guest_job.conf" --result-name vmcradle_demo_0 \
  --checkpoint-period 1 --at 25:suspend --at 30:resume \
  --report "$demo/report.json" -- --trickle 20 || status=$?

echo
echo "Trickle-ups picked up: $demo/slot/outbox/"
echo "Slot, VirtualBox home and report are kept in $demo"
exit $status
