// When a machine keeps the guest's memory, and where it is kept.
//
// QEMU can save the whole machine (memory and devices) into an internal
// snapshot of a qcow2 disk only when no device blocks migration: a 9p share
// and a writable raw floppy do, and so do the VDI, VMDK and VHD drivers.
// A machine without share and floppy therefore keeps its memory in its
// snapshots and saved state (its disks become standalone qcow2 copies of
// their media); any other machine keeps its disks only and boots again.
#ifndef TOOLS_QEMU_MEMORY_STATE_H
#define TOOLS_QEMU_MEMORY_STATE_H

#include <string>
#include <vector>

#include "tools/qemu/qmp_client.h"
#include "tools/vboxsim/sim_machine.h"

namespace vboxqemu {

// The internal snapshot that holds a saved state (`controlvm savestate`).
extern const char* const SAVED_STATE_TAG;

// True when the machine has a hard disk and none of the devices that keep
// QEMU from saving its memory.
bool machine_keeps_memory(const vboxsim::MACHINE_CONFIG& machine);

// True when QEMU's driver for `format` blocks memory snapshots, so that the
// disk must be a qcow2 copy rather than an overlay over the medium.
bool format_blocks_memory(const std::string& format);

// The memory state the next start resumes from: the tag of an internal
// snapshot, noted by a restore or a saved state and taken (read and
// forgotten) by the start. Empty when the machine boots.
[[nodiscard]] bool note_resume_tag(const vboxsim::MACHINE_CONFIG& machine, const std::string& tag);
std::string take_resume_tag(const vboxsim::MACHINE_CONFIG& machine);
void forget_resume_tag(const vboxsim::MACHINE_CONFIG& machine);
// The note's file, in the machine's Snapshots folder.
std::string resume_tag_path(const vboxsim::MACHINE_CONFIG& machine);

// Runs QEMU's job `command` ("snapshot-save", "snapshot-load" or
// "snapshot-delete") for `tag` on the machine's disks, the memory on the
// first, and waits until it has concluded. Empty on success, else why not.
std::string run_snapshot_job(QMP_CLIENT& qmp, const std::string& command, const std::string& tag,
                             const std::vector<std::string>& drive_ids, double timeout_seconds);

// True when the internal snapshot `tag` of the drive holds a memory state.
bool snapshot_has_memory(QMP_CLIENT& qmp, const std::string& drive_id, const std::string& tag);

}  // namespace vboxqemu

#endif
