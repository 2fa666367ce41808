// Version numbers derived from texts of the init data's coprocessor records:
// a text whose numbers do not fit the derived int leaves it at 0 (the value
// for a text of another form) instead of overflowing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/app_init_data.h"
#include "fuzz/fuzz_support.h"

namespace {

// The init data document with `coprocs` as the host's coprocessor list.
std::unique_ptr<APP_INIT_DATA> read_with_coprocs(const std::string& coprocs) {
    const std::string doc =
        "<app_init_data><host_info><coprocs>" + coprocs + "</coprocs></host_info></app_init_data>";
    fuzz_support::MEMORY_STREAM in(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
    auto record = std::make_unique<APP_INIT_DATA>();
    EXPECT_EQ(0, parse_init_data_file(in.get(), *record)) << doc;
    return record;
}

TEST(RecordOverflowTest, CalVersionBeyondTheIntRangeGivesNoVersionNumber) {
    const struct {
        const char* version;
        int expected;
    } cases[] = {
        {"1.4.1720", 10041720},
        {"214.0.0", 2140000000},
        {"467.4.1", 0},  // once found by fuzzing: 4670040001 overflowed
        {"2147483647.2147483647.2147483647", 0},
        {"-467.0.0", 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        auto record = read_with_coprocs(std::string("<coproc_ati><CALVersion>") + cases[i].version +
                                        "</CALVersion></coproc_ati>");
        EXPECT_EQ(cases[i].expected, record->host_info.coprocs.ati.version_num)
            << "row " << i << ": " << cases[i].version;
    }
}

TEST(RecordOverflowTest, OpenClVersionBeyondTheIntRangeGivesNoVersionNumber) {
    const struct {
        const char* version;
        int expected_version;
        int expected_revision;
    } cases[] = {
        {"OpenCL 1.2 (1445.5)", 102, 144550},
        {"OpenCL 2147483647.99 (1.5)", 0, 150},
        {"OpenCL 21474837.0", 0, 0},  // 2147483700 does not fit
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        auto record = read_with_coprocs(
            std::string("<coproc_cuda><coproc_opencl><opencl_device_version>") + cases[i].version +
            "</opencl_device_version></coproc_opencl></coproc_cuda>");
        const OPENCL_DEVICE_PROP& device = record->host_info.coprocs.nvidia.opencl_device;
        EXPECT_EQ(cases[i].expected_version, device.opencl_device_version_int)
            << "row " << i << ": " << cases[i].version;
        EXPECT_EQ(cases[i].expected_revision, device.opencl_driver_revision)
            << "row " << i << ": " << cases[i].version;
    }
}

}  // namespace
