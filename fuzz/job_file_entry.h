// Fuzz entry for the job description reader: the input becomes
// "vbox_job.xml" in the current directory and is read into a fresh machine.
#ifndef FUZZ_JOB_FILE_ENTRY_H
#define FUZZ_JOB_FILE_ENTRY_H

#include "fuzz/fuzz_support.h"
#include "vmcradle/job_description.h"
#include "vmcradle/vbox.h"

// The current directory must be private to the caller: the file is replaced.
inline const char* fuzz_job_file_input(const uint8_t* data, size_t size) {
    if (!fuzz_support::write_file("vbox_job.xml", data, size)) return "cannot write vbox_job.xml";
    VBOX_JOB_CONFIG config;
    VBOX_VM vm{config};
    const int retval = parse_job_file(config);
    if (retval != 0 && retval != -112 && retval != -108)
        return "parse_job_file gave an unknown code";
    // A run of rules never goes past the last port, so no input can make
    // the list grow without bound.
    if (config.port_forwards.size() > 65535u * (size / 20 + 1)) return "too many port rules";
    for (const PORT_FORWARD& rule : config.port_forwards) {
        if (rule.host_port > 65535 || rule.guest_port > 65535) return "a port rule beyond 65535";
    }
    return nullptr;
}

#endif
