// The reader of the job description "vbox_job.xml" with every problem it
// finds in it: the run logs each one, the job check (client-emu --check)
// lists them, so that one reader judges both.
#ifndef VMCRADLE_JOB_DESCRIPTION_H
#define VMCRADLE_JOB_DESCRIPTION_H

#include <string>
#include <type_traits>
#include <vector>

#include "vmcradle/vbox_job_config.h"

// Limits of the reader and of the guest's files, told to maintainers.
constexpr int JOB_ITEM_MAX = 4095;  // characters of one tag or value

// VirtualBox's range of guest memory ("list systemproperties").
constexpr long GUEST_MEMORY_MIN_MB = 4;
constexpr long GUEST_MEMORY_MAX_MB = 2097152;

// Under this interval the machine does little but take snapshots.
constexpr double CHECKPOINT_INTERVAL_SENSIBLE = 10;

// The elements the reader knows, in the order of job_description_fields.def.
constexpr const char* JOB_ELEMENTS[] = {
#define JOB_FIELD(kind, element, member, default_value) #element,
#include "vmcradle/job_description_fields.def"
#undef JOB_FIELD
};

// The element that gives `member` of the configuration; null for a member
// the job description does not give.
template <typename T>
const char* job_element(T VBOX_JOB_CONFIG::*member) {
#define JOB_FIELD(kind, element, field, default_value)          \
    if constexpr (std::is_same_v<T, JOB_FIELD_TYPES::kind>) {   \
        if (member == &VBOX_JOB_CONFIG::field) return #element; \
    }
#include "vmcradle/job_description_fields.def"
#undef JOB_FIELD
    return nullptr;
}

struct JOB_PROBLEM {
    bool error = false;   // the job cannot run as meant; else a warning
    int line = 0;         // of the element, from 1; 0 when not known
    std::string element;  // "enable_shared_directory", "port_forward/host_port"; may be empty
    std::string what;     // what is wrong and what the run does about it
    std::string advice;   // what to do; may be empty
};

// "line 3, <enable_shared_directory>: 'yes' is not a boolean; ignored, the
// default 0 is used (write 1 for on, 0 for off)".
std::string job_problem_text(const JOB_PROBLEM& problem);

// Reads the job description at `path` into `config` (fields not given keep
// their values) and adds every problem found to `problems`. 0; ERR_FOPEN
// when the file cannot be opened; ERR_XML_PARSE when it is not a well-formed
// job description. For either, `stop` says where and why reading stopped.
[[nodiscard]] int read_job_description(const char* path, VBOX_JOB_CONFIG& config,
                                       std::vector<JOB_PROBLEM>& problems, std::string& stop);

// Reads "vbox_job.xml" into the job's configuration: 0, ERR_FOPEN when the
// file cannot be opened, ERR_XML_PARSE when it is malformed or ends too early.
[[nodiscard]] int parse_job_file(VBOX_JOB_CONFIG& config);
// The same; on failure `problem` says in one line what is wrong, naming the
// file (and the line and element where reading stopped).
[[nodiscard]] int parse_job_file(VBOX_JOB_CONFIG& config, std::string& problem);

#endif
