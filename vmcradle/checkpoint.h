// The wrapper's checkpoint file "vbox_checkpoint.txt" (elapsed time, CPU
// time and the two host ports of the machine) and the guest's progress file.
#ifndef VMCRADLE_CHECKPOINT_H
#define VMCRADLE_CHECKPOINT_H

class VBOX_VM;

constexpr const char CHECKPOINT_FILE[] = "vbox_checkpoint.txt";

// Replaces the checkpoint file with "%f %f %d %d\n" of the two times and the
// machine's two ports in use (VBOX_VM::ports()). The new text is written
// beside the file, flushed to disk and renamed over it, so a failed write
// (a full disk) or a crash leaves the previous checkpoint as it was.
void write_checkpoint(double elapsed, double cpu, const VBOX_VM& vm);

// Sets elapsed, cpu and the machine's two ports to 0, then takes all four
// from the checkpoint file when it holds four numbers that make a
// checkpoint: both times finite, from 0 to 1e9 seconds, both ports whole
// numbers from 0 to 65535. The ports reach the machine through
// VBOX_VM::restore_ports. A file that is no checkpoint (nan, inf, a
// negative or absurd number, too few numbers) is logged with the reason and
// counts as none: the job starts from the beginning.
void read_checkpoint(double& elapsed, double& cpu, VBOX_VM& vm);

// Updates `fraction` from the last line within the final 32 bytes of the
// progress file that begins with a number, clamped to 0..1 (0 when no line
// does). Leaves it unchanged when the file cannot be opened or is not a
// regular file (a pipe or a device would block or never end), and when the
// name, relative to the slot, passes through a link at any component (the
// guest could point one at any host file).
void read_fraction_done(double& fraction, const VBOX_VM& vm);

#endif
