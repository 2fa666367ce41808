// Start-up of the job before its machine is touched: the checkpoint offset,
// the VirtualBox checks, the job description, the shared directory and the
// names of the machine and its files.
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/ganto_api.h"
#include "lib/error_text.h"
#include "lib/filesys.h"
#include "lib/md5.h"
#include "lib/number_convert.h"
#include "lib/time_util.h"
#include "vmcradle/command_line.h"
#include "vmcradle/job_description.h"
#include "vmcradle/job_exit.h"
#include "vmcradle/log_line.h"
#include "vmcradle/shared_dir.h"
#include "vmcradle/supervisor.h"
#include "vmcradle/terminal_notice.h"
#include "vmcradle/vbox.h"

namespace {

// Decides whether the job can go ahead on this host and fills in the configuration the machine
// reads later. supervise_job draws the checkpoint offset, then calls check_hypervisor and, if that
// succeeds, configure_job. A false from either means an exit was already taken, so the caller must
// stop. Hypervisor problems end in a temporary exit with RETRY_DELAY, while an unparsable job file
// finishes the job with the parser's code. Both steps share the SUPERVISION object, whose init
// data must be loaded beforehand.
const char* const REFUSED_VERSIONS[] = {"4.2.6", "4.2.18", "4.3.0"};

bool is_refused_version(const std::string& version) {
    for (const char* refused : REFUSED_VERSIONS) {
        // A substring match, so a version with a suffix is still caught: "4.2.18r1" contains
        // "4.2.18". An empty version matches nothing and passes.
        if (version.find(refused) != std::string::npos) return true;
    }
    return false;
}

void log_environment(SUPERVISION& job) {
    if (!job.vm.vbox_version().empty()) {
        vmcradle_log("Detected: VirtualBox %s\n", job.vm.vbox_version().c_str());
    }
    std::string app_info = std::string(job.aid.project_dir) + "/app_info.xml";
    if (ganto_file_exists(app_info.c_str())) {
        vmcradle_log("Detected: Anonymous Platform Enabled\n");
    }
    if (job.aid.using_sandbox) {
        vmcradle_log("Detected: Sandbox Configuration Enabled\n");
    }
    if (job.aid.vbox_window || ganto_is_standalone()) {
        vmcradle_log("Detected: Headless Mode Disabled\n");
        job.config.headless = false;
    }
}

// Creates "shared" and copies the job's files into it; nothing here stops
// the start.
void prepare_shared_directory(const VBOX_JOB_CONFIG& config) {
    // An existing entry that is not a directory is left in place and only logged, so no mkdir is
    // tried over it.
    if (ganto_file_or_symlink_exists(SHARED_DIR) && !is_dir(SHARED_DIR)) {
        vmcradle_log("'shared' exists but is not a directory.\n");
    } else if (!ganto_file_or_symlink_exists(SHARED_DIR)) {
        int retval = ganto_mkdir(SHARED_DIR);
        if (retval) {
            vmcradle_log("couldn't created shared directory: %s.\n", gantoerror(retval));
        }
    }
    for (const std::string& name : config.copy_to_shared) {
        bool copied = false;
        // A zero result with `copied` still false is logged neither as success nor as failure. One
        // failed file does not keep the rest from being tried.
        int retval = copy_into_shared(name, copied);
        if (retval) {
            vmcradle_log("failed to copy '%s' to the shared directory.\n", name.c_str());
        } else if (copied) {
            vmcradle_log("successfully copied '%s' to the shared directory.\n", name.c_str());
        }
    }
}

std::string numbered_name(const char* base, int number, const char* extension) {
    return std::string(base) + "_" + std::to_string(number) + "." + extension;
}

// A value that is not a finite number counts as not given; the count is a
// whole number of at least one that fits an int.
std::string derive_cpu_count(double nthreads, double ncpus) {
    // Without this a NaN would pass the `!= 0` test below and be chosen as the count.
    if (!std::isfinite(nthreads)) nthreads = 0;
    if (!std::isfinite(ncpus)) ncpus = 0;
    if (ncpus > 1 || nthreads > 1) {
        // A non-zero nthreads wins even when it is the smaller: 2 threads with ncpus 4 give "2".
        // With nthreads 0 and ncpus 2.5 the count is rounded up to "3". A negative nthreads beside
        // ncpus 4 is raised to "1".
        double count = nthreads != 0 ? nthreads : ncpus;
        return std::to_string(std::max(1, truncate_to_int(std::ceil(count))));
    }
    return "1";
}

}  // namespace

int draw_checkpoint_offset() {
    double seed = std::floor(dtime());
    struct stat info;
    if (stat("vm_image.vdi", &info) == 0) seed *= static_cast<double>(info.st_mtime);
    // The product far exceeds an unsigned int; keep its low 32 bits.
    srand(static_cast<unsigned>(std::fmod(seed, 4294967296.0)));
    double r = rand();
    const int offset = static_cast<int>(r / 2147483647.0 * 100000) % (MAX_CHECKPOINT_OFFSET + 1);
    assert(offset >= 0 && offset <= MAX_CHECKPOINT_OFFSET);
    return offset;
}

int choose_checkpoint_offset(const VMCRADLE_ARGS& args) {
    return args.checkpoint_offset >= 0 ? args.checkpoint_offset : draw_checkpoint_offset();
}

bool check_hypervisor(SUPERVISION& job) {
    VBOX_VM& vm = job.vm;
    if (vm.initialize()) {
        vmcradle_log("Could not detect VM Hypervisor. Rescheduling execution for a later date.\n");
        end_job(ENDING::HYPERVISOR_NOT_DETECTED, vm);
        return false;
    }
    log_environment(job);
    if (job.aid.using_sandbox && job.aid.vbox_window) {
        vmcradle_log("Invalid configuration detected.\n");
        vmcradle_log(
            "NOTE: GANTO cannot be installed as a service and run VirtualBox in "
            "headfull mode at the same time.\n");
        end_job(ENDING::INCOMPATIBLE_CONFIGURATION, vm);
        return false;
    }
    if (is_refused_version(vm.vbox_version())) {
        vmcradle_log(
            "Incompatible version of VirtualBox detected. Please upgrade to a later "
            "version.\n");
        end_job(ENDING::REFUSED_VERSION, vm);
        return false;
    }
    std::string message;
    if (!vm.is_system_ready(message)) {
        vmcradle_log(
            "Could not communicate with VM Hypervisor. Rescheduling execution for a "
            "later date.\n");
        end_job(ENDING::HYPERVISOR_NOT_READY, vm, END_DETAILS{0, message.c_str(), {}});
        return false;
    }
    return true;
}

// Call after parse_job_file, since the enable flags read here decide which optional images get a
// name. A standalone run uses fixed names and does not look at args.vmimage or the slot.
void derive_names(SUPERVISION& job, const VMCRADLE_ARGS& args, bool standalone) {
    VBOX_JOB_CONFIG& config = job.config;
    config.job_vm_name = "ganto_";
    config.disk_image_name = "vm_image.vdi";
    if (standalone) {
        config.job_vm_name += "standalone";
        config.vm_description = "standalone";
        if (config.enable_floppyio) config.floppy_image_name = "vm_floppy.img";
    } else {
        // Hashing the result name gives the same machine name on every run of a job, so a machine
        // left registered by an earlier run can be found again.
        config.job_vm_name += md5_string(std::string(job.aid.result_name)).substr(0, 16);
        config.vm_description = job.aid.result_name;
        if (args.vmimage != 0) {
            config.disk_image_name = numbered_name("vm_image", args.vmimage, "vdi");
        }
        if (config.enable_floppyio) {
            config.floppy_image_name = numbered_name("vm_floppy", job.aid.slot, "img");
        }
    }
    if (config.enable_cache_disk) config.cache_disk_name = "vm_cache.vdi";
    if (config.enable_isocontextualization) config.iso_image_name = "vm_isocontext.iso";
    config.cpu_count = derive_cpu_count(args.nthreads, job.aid.ncpus);
}

bool configure_job(SUPERVISION& job, const VMCRADLE_ARGS& args) {
    VBOX_JOB_CONFIG& config = job.config;
    std::string problem;
    int retval = parse_job_file(config, problem);
    if (retval) {
        vmcradle_log("can't parse job file: %d\n", retval);
        notify_terminal((problem + " (see vmcradle --help)").c_str());
        end_job(ENDING::JOB_FILE_UNREADABLE, job.vm, END_DETAILS{retval, nullptr, {}});
        return false;
    }
    refuse_names_outside_shared(config);
    vmcradle_log("Detected: Minimum checkpoint interval (%f seconds)\n",
                 config.minimum_checkpoint_interval);
    if (config.enable_shared_directory) prepare_shared_directory(config);
    derive_names(job, args, ganto_is_standalone());
    if (job.aid.vbox_window && !job.aid.using_sandbox) config.headless = false;
    return true;
}
