// Fuzz entry for the init data reader with its nested preference, host,
// coprocessor and proxy records: read, copy, write and read back.
#ifndef FUZZ_INIT_DATA_ENTRY_H
#define FUZZ_INIT_DATA_ENTRY_H

#include <cstdlib>
#include <cstring>
#include <memory>

#include "api/app_init_data.h"
#include "fuzz/fuzz_support.h"

namespace fuzz_init_data {

// Feeds arbitrary bytes to the init data reader and checks what comes out of it. The input is
// parsed from a memory stream into a heap-allocated record, whose character arrays must all end in
// a NUL whether or not parsing succeeded. The record is then copied and assigned, and if the
// reader had accepted the input, the copy is written to memory and parsed again. A null result
// means that no check failed; otherwise the text names the broken rule.
template <size_t N>
bool terminated(const char (&field)[N]) {
    return strnlen(field, N) < N;
}

inline bool text_fields_terminated(const APP_INIT_DATA& a) {
    return terminated(a.app_name) && terminated(a.symstore) && terminated(a.acct_mgr_url) &&
           terminated(a.user_name) && terminated(a.team_name) && terminated(a.project_dir) &&
           terminated(a.ganto_dir) && terminated(a.wu_name) && terminated(a.result_name) &&
           terminated(a.authenticator) && terminated(a.gpu_type) &&
           terminated(a.host_info.p_features) && terminated(a.host_info.host_cpid) &&
           terminated(a.proxy_info.http_user_passwd) && terminated(a.global_prefs.source_project);
}

// The document the writer makes of `a` must read back.
inline const char* write_and_read_back(const APP_INIT_DATA& a) {
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (!out) return nullptr;
    const int written = write_init_data_file(out, a);
    // Closing comes before any use of text and length, since open_memstream settles both only on a
    // flush or close.
    std::fclose(out);
    // The buffer comes from malloc, so free releases it on each return below, including the failed
    // write.
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    if (written != 0) return "write_init_data_file failed on a memory stream";
    fuzz_support::MEMORY_STREAM in(reinterpret_cast<const uint8_t*>(text), length);
    auto again = std::make_unique<APP_INIT_DATA>();
    if (in.get() && parse_init_data_file(in.get(), *again) != 0) {
        return "the writer's document does not read back";
    }
    return nullptr;
}

}  // namespace fuzz_init_data

inline const char* fuzz_init_data_input(const uint8_t* data, size_t size) {
    using namespace fuzz_init_data;
    fuzz_support::MEMORY_STREAM in(data, size);
    // A stream that cannot be opened skips the input; it is not reported as a failure.
    if (!in.get()) return nullptr;
    auto record = std::make_unique<APP_INIT_DATA>();
    const int retval = parse_init_data_file(in.get(), *record);
    // Checked before retval is looked at, because a rejected document must leave terminated fields
    // too.
    if (!text_fields_terminated(*record)) return "a text field is unterminated";
    // Exercises copy construction, assignment over a filled record and, through the reference,
    // assignment of a record to itself.
    auto copy = std::make_unique<APP_INIT_DATA>(*record);
    *copy = *record;
    APP_INIT_DATA& same = *copy;
    *copy = same;
    if (retval != 0) return nullptr;
    return write_and_read_back(*copy);
}

#endif
