// Throughput of the init data reader: the client's usual document, one with
// a large project-preferences element, and one with many coprocessors. The
// document is read from memory so that only the reader is measured.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "api/app_init_data.h"

namespace {

struct FILE_CLOSER {
    void operator()(FILE* f) const { std::fclose(f); }
};

std::string read_fixture() {
    std::ifstream in(VMCRADLE_SOURCE_DIR "/tests/fixtures/init_data/full_init_data.xml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fixture with `bytes` of preference lines inside project_preferences.
std::string with_project_preferences(std::string doc, long bytes) {
    const std::string open = "<project_preferences>\n";
    std::string::size_type at = doc.find(open);
    if (at == std::string::npos) return {};
    std::string body;
    body.reserve(static_cast<std::size_t>(bytes) + 64);
    for (long n = 0; static_cast<long>(body.size()) < bytes; ++n) {
        body += "<setting_" + std::to_string(n % 1000) + ">value of some length " +
                std::to_string(n) + "</setting_" + std::to_string(n % 1000) + ">\n";
    }
    doc.insert(at + open.size(), body);
    return doc;
}

// The fixture with `count` more generic coprocessors and `count` / 8 more
// copies of each vendor block, all inside coprocs.
std::string with_coprocessors(std::string doc, long count) {
    std::string::size_type first = doc.find("<coproc_cuda>");
    std::string::size_type end = doc.find("</coprocs>");
    if (first == std::string::npos || end == std::string::npos) return {};
    const std::string vendor_blocks = doc.substr(first, end - first);
    std::string extra;
    for (long n = 0; n < count; ++n) {
        extra += "<coproc>\n    <type>accelerator_" + std::to_string(n) +
                 "</type>\n    <count>4</count>\n    <peak_flops>1.5e12</peak_flops>\n"
                 "    <device_nums>0 1 2 3</device_nums>\n</coproc>\n";
        if (n % 8 == 0) extra += vendor_blocks;
    }
    doc.insert(end, extra);
    return doc;
}

void parse_document(benchmark::State& state, const std::string& doc) {
    if (doc.empty()) {
        state.SkipWithError("fixture not found");
        return;
    }
    auto record = std::make_unique<APP_INIT_DATA>();
    for (auto _ : state) {
        std::unique_ptr<FILE, FILE_CLOSER> in(
            fmemopen(const_cast<char*>(doc.data()), doc.size(), "r"));
        int retval = parse_init_data_file(in.get(), *record);
        if (retval != 0) {
            state.SkipWithError("the document did not parse");
            return;
        }
        benchmark::DoNotOptimize(record.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
    state.counters["doc_bytes"] = static_cast<double>(doc.size());
}

void BM_InitDataFixture(benchmark::State& state) { parse_document(state, read_fixture()); }
BENCHMARK(BM_InitDataFixture)->Unit(benchmark::kMicrosecond);

// Arg: bytes of project preferences.
void BM_InitDataProjectPreferences(benchmark::State& state) {
    parse_document(state, with_project_preferences(read_fixture(), state.range(0)));
}
BENCHMARK(BM_InitDataProjectPreferences)
    ->Arg(16 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

// Arg: number of generic coprocessors (a vendor block of each kind per 8).
void BM_InitDataCoprocessors(benchmark::State& state) {
    parse_document(state, with_coprocessors(read_fixture(), state.range(0)));
}
BENCHMARK(BM_InitDataCoprocessors)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
