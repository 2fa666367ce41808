// Test helpers for the robustness tests: seed inputs read from directories,
// deterministic mutations of them in the manner of a fuzzer, hand-made
// hostile markup, and a guard that keeps a reader's log lines quiet.
#ifndef TESTS_SUPPORT_RELIABILITY_INPUTS_H
#define TESTS_SUPPORT_RELIABILITY_INPUTS_H

#include <cstdint>
#include <string>
#include <vector>

struct FUZZ_INPUT {
    std::string label;  // where it came from, for failure messages
    std::string bytes;
};

// Every regular file of `dir` (not recursive), in name order; none when the
// directory does not exist.
std::vector<FUZZ_INPUT> read_inputs(const std::string& dir);

// `per_seed` mutations of each seed: truncations, flipped and inserted
// bytes, inserted markup tokens, deleted and repeated ranges, and splices
// with another seed. The same arguments always give the same inputs.
std::vector<FUZZ_INPUT> mutate_inputs(const std::vector<FUZZ_INPUT>& seeds, int per_seed,
                                      uint64_t random_seed);

// Markup made to hit the parser's limits: over-long items, names and
// values, unterminated comments and CDATA sections, deep nesting, NUL and
// high bytes, broken entities.
std::vector<FUZZ_INPUT> hostile_markup();

// Sends standard error to /dev/null for its lifetime, so that the readers'
// messages about thousands of broken inputs do not flood the test log. In a
// build with AddressSanitizer standard error is left alone: its reports go
// there.
class STDERR_SILENCER {
public:
    STDERR_SILENCER();
    ~STDERR_SILENCER();
    STDERR_SILENCER(const STDERR_SILENCER&) = delete;
    STDERR_SILENCER& operator=(const STDERR_SILENCER&) = delete;

private:
    int saved_fd_ = -1;
};

#endif
