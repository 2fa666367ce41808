// libFuzzer target: the job description reader on a file "vbox_job.xml".
#include "fuzz/job_file_entry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::enter_private_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::abort_on_failure(fuzz_job_file_input(data, size));
    return 0;
}
