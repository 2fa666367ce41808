// libFuzzer target: the init data reader with its nested records.
#include "fuzz/init_data_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::abort_on_failure(fuzz_init_data_input(data, size));
    return 0;
}
