// libFuzzer target: the XML pull parser and its typed element calls.
#include "fuzz/xml_parser_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::abort_on_failure(fuzz_xml_parser_input(data, size));
    return 0;
}
