// libFuzzer target: the timer thread's handling of heartbeat, control and
// trickle-down messages.
#include "fuzz/channel_entry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::enter_private_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::abort_on_failure(fuzz_channel_input(data, size));
    return 0;
}
