// The creation-under-way mark of the job's machine.
#include "vmcradle/vbox_creation_mark.h"

#include <cstdio>

#include "lib/filesys.h"

namespace {

// With slot "/slots/3" and machine "job1" the mark is "/slots/3/job1/creation_unfinished".
std::string mark_path(const std::string& slot, const std::string& vm_name) {
    return slot + "/" + vm_name + "/creation_unfinished";
}

}  // namespace

void mark_creation_unfinished(const std::string& slot, const std::string& vm_name) {
    // Existence is the whole message, so the file stays empty. The folder must already exist: when
    // the open fails, nothing is reported and creation_unfinished() later answers false.
    FILE* f = fopen(mark_path(slot, vm_name).c_str(), "w");
    if (f) fclose(f);
}

void clear_creation_mark(const std::string& slot, const std::string& vm_name) {
    (void)ganto_delete_file(mark_path(slot, vm_name).c_str());
}

bool creation_unfinished(const std::string& slot, const std::string& vm_name) {
    return ganto_file_exists(mark_path(slot, vm_name).c_str());
}
