// libFuzzer target: the line-oriented XML helpers and the text helpers.
#include "fuzz/xml_lines_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::abort_on_failure(fuzz_xml_lines_input(data, size));
    return 0;
}
