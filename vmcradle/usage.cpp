// What `vmcradle --help` and `vmcradle --version` print.
#include <cstdio>

#include "vmcradle/command_line.h"

namespace {

const char* const USAGE_TEXT =
    "Usage: vmcradle [--trickle SECONDS] [--nthreads N] [--vmimage N] [--register_only]\n"
    "                [--checkpoint_offset SECONDS]\n"
    "       vmcradle --help | -h | --version\n"
    "\n"
    "vmcradle runs one volunteer-computing job in a VirtualBox machine. The client\n"
    "starts it in the job's slot directory; there it creates or registers the\n"
    "job's machine through VBoxManage, starts it headless, supervises it once a\n"
    "second (suspend, resume, quit and abort from the client, snapshots as\n"
    "checkpoints, CPU and network throttles, progress and trickle messages) and\n"
    "at the end powers it off, removes it and exits with a status the client\n"
    "understands. Started by hand outside a slot it has no job to run.\n"
    "\n"
    "Files in the slot directory (the current directory):\n"
    "  vbox_job.xml         the job description (required; its elements are listed\n"
    "                       in docs/job-description.md of the sources)\n"
    "  vm_image.vdi         the machine's disk image (vm_image_N.vdi with --vmimage N)\n"
    "  init_data.xml        written by the client; without it the job runs standalone\n"
    "  vm_cache.vdi, vm_isocontext.iso\n"
    "                       when the job description enables them\n"
    "  shared/              created when the job description enables a shared directory\n"
    "\n"
    "Options (passed by the client):\n"
    "  --trickle SECONDS    send a trickle-up with the elapsed time every SECONDS\n"
    "  --nthreads N         number of virtual CPUs (overrides the client's CPU count)\n"
    "  --vmimage N          use the disk image vm_image_N.vdi instead of vm_image.vdi\n"
    "  --register_only      register or create the machine, then end\n"
    "\n"
    "For rehearsals only (the client never passes it):\n"
    "  --checkpoint_offset SECONDS\n"
    "                       the first snapshot comes SECONDS (0 to 599) after the\n"
    "                       job's minimum_checkpoint_interval of elapsed time,\n"
    "                       instead of a random 0 to 599 s that keeps many hosts\n"
    "                       from taking snapshots at once (client-emu\n"
    "                       --checkpoint-offset passes it)\n"
    "\n"
    "  -h, --help           show this text and exit\n"
    "  --version            show the version and exit\n"
    "Other arguments are ignored.\n"
    "\n"
    "Environment:\n"
    "  PATH                 searched for VBoxManage\n"
    "  VBOX_USER_HOME       VirtualBox's home for the machines (default ~/.VirtualBox)\n"
    "\n"
    "Exit status:\n"
    "  0    job done, or a temporary exit: the file ganto_temporary_exit then holds\n"
    "       the delay before the client starts the job again, and the reason\n"
    "  193  a fatal signal was caught\n"
    "  194  aborted by the client, or the machine stopped early\n"
    "  197  the elapsed time is already beyond the job's duration\n"
    "  205  the guest ran out of memory\n"
    "  other the low eight bits of an error code (e.g. 148 for -108, the job\n"
    "       description could not be opened; 87 for VirtualBox's 0x80070057)\n"
    "\n"
    "Logs, in the slot directory: stderr.txt (the wrapper's log), vbox_trace.txt\n"
    "(every VBoxManage command with its exit code and output), vbox_replay.txt\n"
    "(the commands alone).\n";

}  // namespace

// Uses fputs so that the text goes out as it stands and a percent sign added to it later would not
// be read as a format. fputs adds no newline, so the text has to keep its own final one.
void print_usage(FILE* out) { fputs(USAGE_TEXT, out); }

// Prints the same VMCRADLE_VERSION that log_start writes to the job's log, so the two agree within
// one build. The stream is neither flushed nor closed here; that stays with the caller.
void print_version(FILE* out) { fprintf(out, "vmcradle %s\n", VMCRADLE_VERSION); }
