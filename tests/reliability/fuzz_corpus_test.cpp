// Runs every fuzz target's entry function, under the ordinary build, over its
// seed corpus, the inputs that once broke a reader, hand-made hostile markup
// and a few thousand deterministic mutations, so that CI exercises the
// readers' robustness without clang or libFuzzer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fuzz/channel_entry.h"
#include "fuzz/init_data_entry.h"
#include "fuzz/job_file_entry.h"
#include "fuzz/xml_lines_entry.h"
#include "fuzz/xml_parser_entry.h"
#include "tests/support/reliability_inputs.h"
#include "tests/support/runtime_fixture.h"

namespace {

using ENTRY = const char* (*)(const uint8_t*, size_t);

struct FUZZ_TARGET {
    const char* name;
    ENTRY entry;
    bool reads_xml_documents;  // also seeded with the XML fixtures
    const char* mode_prefix;   // put before hostile markup: the entry's leading mode bytes
};

const FUZZ_TARGET TARGETS[] = {
    {"job_file", fuzz_job_file_input, true, ""},
    {"init_data", fuzz_init_data_input, true, ""},
    {"xml_parser", fuzz_xml_parser_input, true, "\x81"},
    {"xml_lines", fuzz_xml_lines_input, false, "\x10r\n"},
    {"channel", fuzz_channel_input, false, "\x29\x14"},
};

// Test names show the target's name rather than its bytes.
void PrintTo(const FUZZ_TARGET& target, std::ostream* out) { *out << target.name; }

constexpr int MUTATIONS_PER_SEED = 500;

std::string source_path(const std::string& relative) {
    return std::string(VMCRADLE_SOURCE_DIR) + "/" + relative;
}

std::vector<FUZZ_INPUT> seeds_of(const FUZZ_TARGET& target) {
    std::vector<FUZZ_INPUT> seeds = read_inputs(source_path("fuzz/corpus/") + target.name);
    if (target.reads_xml_documents) {
        for (const FUZZ_INPUT& fixture : read_inputs(source_path("tests/fixtures/init_data"))) {
            seeds.push_back(fixture);
        }
    }
    return seeds;
}

class FuzzCorpusTest : public ::testing::TestWithParam<FUZZ_TARGET> {
protected:
    // Runs the entry over every input; each failure names the input.
    void run_all(const std::vector<FUZZ_INPUT>& inputs) {
        std::vector<std::string> failures;
        {
            STDERR_SILENCER quiet;
            for (const FUZZ_INPUT& input : inputs) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(input.bytes.data());
                if (const char* failure = GetParam().entry(bytes, input.bytes.size())) {
                    failures.push_back(input.label + ": " + failure);
                }
            }
        }
        for (const std::string& failure : failures) ADD_FAILURE() << failure;
    }

    CURRENT_TEMP_DIR slot_;  // the current directory, for entries that use files
};

TEST_P(FuzzCorpusTest, SeedCorpusAndRegressionInputs) {
    const std::vector<FUZZ_INPUT> seeds = seeds_of(GetParam());
    ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << GetParam().name;
    run_all(seeds);
    run_all(read_inputs(source_path("fuzz/regressions/") + GetParam().name));
}

TEST_P(FuzzCorpusTest, HostileMarkup) {
    std::vector<FUZZ_INPUT> inputs = hostile_markup();
    for (FUZZ_INPUT& input : inputs) input.bytes = GetParam().mode_prefix + input.bytes;
    run_all(inputs);
}

TEST_P(FuzzCorpusTest, MutatedSeeds) {
    const std::vector<FUZZ_INPUT> seeds = seeds_of(GetParam());
    ASSERT_FALSE(seeds.empty());
    run_all(mutate_inputs(seeds, MUTATIONS_PER_SEED, 20240601));
}

INSTANTIATE_TEST_SUITE_P(Reliability, FuzzCorpusTest, ::testing::ValuesIn(TARGETS),
                         [](const ::testing::TestParamInfo<FUZZ_TARGET>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
