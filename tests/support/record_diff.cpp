// Field-by-field comparison of plain records.
#include "tests/support/record_diff.h"

#include <cstring>

// Collects the names of fields whose values differ, each prefixed with the scope text in force at
// that moment. SCOPE objects lengthen that shared text and cut it back when they end, so they must
// end in reverse order of creation. A field that matches leaves no trace.
void RECORD_DIFF::record(const char* name) { differing_.push_back(scope_ + name); }

void RECORD_DIFF::field(const char* name, int a, int b) {
    if (a != b) record(name);
}

void RECORD_DIFF::field(const char* name, bool a, bool b) {
    if (a != b) record(name);
}

void RECORD_DIFF::field(const char* name, double a, double b) {
    // A NaN counts as different even from another NaN, while 0.0 and -0.0 count as equal.
    if (!(a == b)) record(name);
}

void RECORD_DIFF::field(const char* name, std::uint32_t a, std::uint32_t b) {
    if (a != b) record(name);
}

void RECORD_DIFF::field(const char* name, std::uint64_t a, std::uint64_t b) {
    if (a != b) record(name);
}

void RECORD_DIFF::field(const char* name, const void* a, const void* b) {
    // Compares the addresses, not what they point to.
    if (a != b) record(name);
}

void RECORD_DIFF::text(const char* name, const char* a, const char* b) {
    if (std::strcmp(a, b) != 0) record(name);
}

std::string RECORD_DIFF::summary() const {
    std::string out;
    for (const std::string& name : differing_) {
        if (!out.empty()) out += ' ';
        out += name;
    }
    return out;
}

RECORD_DIFF::SCOPE::SCOPE(RECORD_DIFF& diff, const std::string& name)
    : diff_(diff), saved_length_(diff.scope_.size()) {
    diff_.scope_ += name;
    diff_.scope_ += '.';
}

RECORD_DIFF::SCOPE::~SCOPE() { diff_.scope_.resize(saved_length_); }
