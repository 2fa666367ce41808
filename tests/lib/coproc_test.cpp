// Coprocessor and OpenCL records: the values the readers derive, the list of
// coprocessors with its limits, and the writers' round trip.
#include "lib/coproc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "tests/support/record_diff.h"
#include "tests/support/records_xml.h"

namespace {

// Feeds short XML fragments to the coprocessor and OpenCL readers and checks the return code, the
// fields read and the values derived from them. A helper wraps a body in its tags, consumes the
// start tag and hands the parser over, because a record's parse begins just after its own start
// tag. Tests of cut-off input build their text directly, so that no end tag gets added. Further
// tests cover the list that gathers the records, with its CPU entry, size limit and duplicate
// check, then write a filled list and read it back for comparison.
template <typename RECORD>
int parse_record(RECORD& record, const std::string& start_tag, const std::string& body) {
    RECORDS_XML_TEXT text("<" + start_tag + ">" + body + "</" + start_tag + ">");
    // This is an EXPECT because the ASSERT macros return without a value and so cannot be used in
    // a function that returns int.
    EXPECT_TRUE(text.read_start_tag(start_tag.c_str()));
    return record.parse(text.parser());
}

// The text in extra follows the four clock and version fields inside the same element, so a case
// can add an OpenCL part or a ready-made speed without repeating the rest.
std::string nvidia_body(int major, int minor, int clock_rate, int processors,
                        const std::string& extra = "") {
    return "<major>" + std::to_string(major) + "</major><minor>" + std::to_string(minor) +
           "</minor><clockRate>" + std::to_string(clock_rate) +
           "</clockRate><multiProcessorCount>" + std::to_string(processors) +
           "</multiProcessorCount>" + extra;
}

// Shared by the NVIDIA and ATI cases, which expect different factors for the same device: 8 * 1000
// * 16 * 1e6 = 1.28e11 for NVIDIA and 8 * 1000 * 80 * 1e6 = 6.4e11 for ATI.
const char* const opencl_8_units =
    "<coproc_opencl><max_compute_units>8</max_compute_units>"
    "<max_clock_frequency>1000</max_clock_frequency></coproc_opencl>";

// The speed is clock (kHz times 1000) * processors * cores per processor * operations per clock,
// where the last two depend on the version pair. A zero clock falls back to the OpenCL figures if
// there are any, and otherwise to 5e10, as does a zero processor count. A speed given in the input
// wins over all of these. The 1.3 case yields 1e9 * 2 * 8 * 3 = 4.8e10, which shows that 5e10 is a
// substitute and not a lower limit.
TEST(CoprocNvidia, ComputesThePeakSpeed) {
    const struct {
        std::string body;
        double expected;
    } cases[] = {
        {nvidia_body(2, 1, 1500000, 16), 1500000.0 * 1000 * 16 * 48 * 2},  // 2.304e12
        {nvidia_body(2, 0, 1000000, 4), 1e9 * 4 * 32 * 2},
        {nvidia_body(1, 3, 1000000, 2), 1e9 * 2 * 8 * 3},
        {nvidia_body(3, 5, 1000000, 2), 1e9 * 2 * 192 * 2},
        {nvidia_body(5, 2, 1000000, 2), 1e9 * 2 * 128 * 2},
        {nvidia_body(2, 1, 0, 16, opencl_8_units), 8 * 1000 * 16 * 1e6},
        {nvidia_body(2, 1, 0, 16), 5e10},
        {nvidia_body(2, 1, 1500000, 0), 5e10},
        {nvidia_body(2, 1, 1500000, 16, "<peak_flops>7e11</peak_flops>"), 7e11},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        // A new record for each case keeps a speed derived earlier from being taken for one that
        // was given.
        COPROC_NVIDIA gpu;
        EXPECT_EQ(parse_record(gpu, "coproc_cuda", cases[i].body), 0) << "case " << i;
        EXPECT_DOUBLE_EQ(gpu.peak_flops, cases[i].expected) << "case " << i;
    }
}

// Covers repeated elements, short number lists, an unknown element that must be skipped, and a
// field that keeps its default when the input lacks it.
TEST(CoprocNvidia, ReadsItsFieldsAndDerivesAvailableMemory) {
    COPROC_NVIDIA gpu;
    ASSERT_EQ(parse_record(
                  gpu, "coproc_cuda",
                  "<count>2</count><name>GeForce</name><totalGlobalMem>1073741824</totalGlobalMem>"
                  "<maxThreadsDim>1024 512 64</maxThreadsDim><maxGridSize>65535</maxGridSize>"
                  "<pci_info><bus_id>3</bus_id><device_id>1</device_id></pci_info>"
                  "<pci_info><bus_id>4</bus_id></pci_info><unknown>9</unknown>"),
              0);
    EXPECT_STREQ(gpu.type, "NVIDIA");
    EXPECT_EQ(gpu.count, 2);
    // The input has no such element, so -1 is what an unset delay looks like after parsing.
    EXPECT_EQ(gpu.estimated_delay, -1);
    // No available_ram was given, so the total of 1073741824 bytes (1 GiB) is taken over.
    EXPECT_EQ(gpu.available_ram, 1073741824.0);
    EXPECT_EQ(gpu.maxThreadsDim[1], 512);
    EXPECT_EQ(gpu.maxThreadsDim[2], 64);
    EXPECT_EQ(gpu.maxGridSize[0], 65535);
    // Only one number was supplied for maxGridSize, so the remaining positions must read as zero.
    EXPECT_EQ(gpu.maxGridSize[1], 0);
    // Each pci_info element adds one entry, in input order, instead of replacing the one before.
    ASSERT_EQ(gpu.pci_info_count, 2);
    EXPECT_EQ(gpu.pci_infos[0].bus_id, 3);
    EXPECT_EQ(gpu.pci_infos[0].device_id, 1);
    EXPECT_EQ(gpu.pci_infos[1].bus_id, 4);

    // Here the given amount comes before the total, and it must survive: the derived value is only
    // used when none was read.
    COPROC_NVIDIA given;
    ASSERT_EQ(parse_record(given, "coproc_cuda",
                           "<available_ram>5</available_ram><totalGlobalMem>9</totalGlobalMem>"),
              0);
    EXPECT_EQ(given.available_ram, 5);
}

// Of 70 entries numbered 0 to 69 the first 64 are kept. The surplus must be consumed without being
// stored and without failing the record.
TEST(CoprocNvidia, KeepsAtMost64PciEntries) {
    std::string body;
    for (int i = 0; i < 70; i++)
        body += "<pci_info><bus_id>" + std::to_string(i) + "</bus_id></pci_info>";
    COPROC_NVIDIA gpu;
    // The count comes after the surplus entries, so reading 3 proves that the parser is still in
    // step once the array is full.
    ASSERT_EQ(parse_record(gpu, "coproc_cuda", body + "<count>3</count>"), 0);
    EXPECT_EQ(gpu.pci_info_count, 64);
    EXPECT_EQ(gpu.pci_infos[63].bus_id, 63);
    EXPECT_EQ(gpu.count, 3);
}

// The version number is major * 10000000 + minor * 10000 + release, so 1.4.1720 becomes 10000000 +
// 40000 + 1720 = 10041720. It needs all three parts: 1.4 alone gives 0, while text after the third
// part does no harm. Speed comes from SIMD count * wavefront size * clock in MHz * 5, then from
// OpenCL, then from the 5e10 default. Memory is localRAM in MiB turned into bytes, unless
// available_ram was given.
TEST(CoprocAti, DerivesVersionSpeedAndMemory) {
    const struct {
        std::string body;
        int version_num;
        double peak_flops;
        double available_ram;
    } cases[] = {
        {"<CALVersion>1.4.1720</CALVersion><numberOfSIMD>32</numberOfSIMD><wavefrontSize>64</wavefrontSize>"
         "<engineClock>925</engineClock><localRAM>3072</localRAM>",
         10041720, 32.0 * 64 * 925 * 5 * 1e6, 3072.0 * 1048576},
        {"<CALVersion>1.4</CALVersion>" + std::string(opencl_8_units), 0, 8 * 1000 * 80 * 1e6, 0},
        {"<CALVersion>2.0.88 beta</CALVersion>", 20000088, 5e10, 0},
        {"<peak_flops>1e12</peak_flops><available_ram>77</available_ram><localRAM>1</localRAM>", 0,
         1e12, 77},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        COPROC_ATI gpu;
        EXPECT_EQ(parse_record(gpu, "coproc_ati", cases[i].body), 0) << "case " << i;
        EXPECT_STREQ(gpu.type, "ATI") << "case " << i;
        EXPECT_EQ(gpu.version_num, cases[i].version_num) << "case " << i;
        EXPECT_DOUBLE_EQ(gpu.peak_flops, cases[i].peak_flops) << "case " << i;
        EXPECT_EQ(gpu.available_ram, cases[i].available_ram) << "case " << i;
    }
}

// The element holds a number and not a flag, so 4 must count as true. The second element is an
// empty tag whose mere presence sets the field.
TEST(CoprocAti, DoublePrecisionIsAnyNonZeroNumber) {
    COPROC_ATI gpu;
    ASSERT_EQ(
        parse_record(gpu, "coproc_ati", "<doublePrecision>4</doublePrecision><amdrt_detected/>"),
        0);
    EXPECT_TRUE(gpu.doublePrecision);
    EXPECT_TRUE(gpu.amdrt_detected);
}

// This record has no clock or memory fields of its own here, so both values come from the nested
// OpenCL part: 40 units * 1200 MHz * 8 * 1e6 = 3.84e11, and the global memory size as it stands.
TEST(CoprocIntel, DerivesSpeedAndMemoryFromOpenCl) {
    COPROC_INTEL gpu;
    ASSERT_EQ(parse_record(gpu, "coproc_intel_gpu",
                           "<name>HD</name><coproc_opencl><max_compute_units>40</max_compute_units>"
                           "<max_clock_frequency>1200</max_clock_frequency>"
                           "<global_mem_size>1610612736</global_mem_size></coproc_opencl>"),
              0);
    EXPECT_STREQ(gpu.type, "intel_gpu");
    EXPECT_DOUBLE_EQ(gpu.peak_flops, 40 * 1200 * 8 * 1e6);
    EXPECT_EQ(gpu.available_ram, 1610612736.0);

    COPROC_INTEL bare;
    ASSERT_EQ(parse_record(bare, "coproc_intel_gpu", ""), 0);
    // With no OpenCL part the speed falls back to 4.5e10, which differs from the 5e10 used for
    // NVIDIA and ATI.
    EXPECT_EQ(bare.peak_flops, 4.5e10);
}

// The text ends inside the nested OpenCL element, and the outer record has to pass that failure on
// instead of returning success with half a device.
TEST(CoprocVendor, OpenClPartCutOffFailsTheVendorRecord) {
    RECORDS_XML_TEXT text("<coproc_cuda><count>1</count><coproc_opencl><name>x</name>");
    ASSERT_TRUE(text.read_start_tag("coproc_cuda"));
    COPROC_NVIDIA gpu;
    EXPECT_EQ(gpu.parse(text.parser()), ERR_XML_PARSE);
}

// The device version is major * 100 + minor, so 1.2 gives 102. The driver revision is the decimal
// number in parentheses times 100: 1445.5 gives 144550, and 2.1.8 gives 210 because the third part
// is dropped. Words in the parentheses give 0.
TEST(OpenClDevice, DerivesVersionNumbers) {
    const struct {
        const char* version;
        int version_int;
        int driver_revision;
    } cases[] = {
        {"OpenCL 1.2 (1445.5)", 102, 144550},
        {"OpenCL 1.1 (2.1.8)", 101, 210},
        {"OpenCL 2.0", 200, 0},
        {"OpenCL 1.2 (Build 45)", 102, 0},
        {"Vendor text (3.25)", 77, 325},  // version number left as it was
        {"", 77, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        OPENCL_DEVICE_PROP prop;
        // The value 77 is a marker: it shows whether parsing set the version number or left it
        // untouched, which a zero start could not.
        prop.opencl_device_version_int = 77;
        std::string xml = std::string("<coproc_opencl><opencl_device_version>") + cases[i].version +
                          "</opencl_device_version></coproc_opencl>";
        RECORDS_XML_TEXT text(xml);
        ASSERT_TRUE(text.read_start_tag("coproc_opencl"));
        // The caller names the end tag because the same record type is read from two differently
        // named elements; the next test uses the other one.
        EXPECT_EQ(prop.parse(text.parser(), "/coproc_opencl"), 0) << "case " << i;
        EXPECT_EQ(prop.opencl_device_version_int, cases[i].version_int) << "case " << i;
        EXPECT_EQ(prop.opencl_driver_revision, cases[i].driver_revision) << "case " << i;
    }
}

// The input is 2 to the 32nd plus 1, so dropping the upper bits leaves 1. A conversion that
// clamped would give another result.
TEST(OpenClDevice, KeepsTheLow32BitsOfTheVendorId) {
    RECORDS_XML_TEXT text("<opencl_cpu_info><vendor_id>4294967297</vendor_id></opencl_cpu_info>");
    ASSERT_TRUE(text.read_start_tag("opencl_cpu_info"));
    OPENCL_DEVICE_PROP prop;
    ASSERT_EQ(prop.parse(text.parser(), "/opencl_cpu_info"), 0);
    EXPECT_EQ(prop.vendor_id, 1u);
}

// A missing vendor and an empty one are treated alike, and both fail the record even though its
// end tag was reached and the device part is readable.
TEST(OpenClCpuProp, NeedsAPlatformVendor) {
    const struct {
        const char* body;
        int result;
    } cases[] = {
        {"<platform_vendor>Apple</platform_vendor><opencl_cpu_info><name>cpu</name></opencl_cpu_info>",
         0},
        {"<opencl_cpu_info><name>cpu</name></opencl_cpu_info>", ERR_XML_PARSE},
        {"<platform_vendor></platform_vendor>", ERR_XML_PARSE},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        OPENCL_CPU_PROP prop;
        EXPECT_EQ(parse_record(prop, "opencl_cpu_prop", cases[i].body), cases[i].result)
            << "case " << i;
    }
}

// Device numbers are separated by whitespace, and the double blank before 5 must not produce an
// extra entry.
TEST(Coproc, GenericEntryNeedsATypeAndReadsDeviceNumbers) {
    COPROC c;
    ASSERT_EQ(parse_record(c, "coproc",
                           "<type>miner</type><count>3</count><device_nums>0 2  5</device_nums>"),
              0);
    EXPECT_STREQ(c.type, "miner");
    EXPECT_EQ(c.device_nums[0], 0);
    EXPECT_EQ(c.device_nums[1], 2);
    EXPECT_EQ(c.device_nums[2], 5);
    COPROC untyped;
    // The element is complete, so the error here comes from the missing type and not from cut-off
    // input.
    EXPECT_EQ(parse_record(untyped, "coproc", "<count>3</count>"), ERR_XML_PARSE);
}

// An entry without a type is reported and left out, but the rest of the list is still read and the
// overall result stays 0.
TEST(Coprocs, ListsWhatWasReadAndReportsUntypedEntries) {
    COPROCS list;
    // Capturing has to begin before the parse, since the message is written while the list is
    // being read.
    testing::internal::CaptureStderr();
    int result = parse_record(list, "coprocs",
                              "<coproc_cuda><count>1</count></coproc_cuda>"
                              "<coproc><count>2</count></coproc>"
                              "<coproc_ati><count>1</count></coproc_ati>"
                              "<coproc_intel_gpu><count>1</count></coproc_intel_gpu>"
                              "<coproc><type>fpga</type></coproc>");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to parse <coproc>: -112\n");
    EXPECT_EQ(result, 0);
    // Five entries come from the CPU entry that the list supplies itself plus the four typed
    // elements; the untyped one takes no place.
    ASSERT_EQ(list.entry_count, 5);
    const char* types[] = {"CPU", "NVIDIA", "ATI", "intel_gpu", "fpga"};
    for (int i = 0; i < 5; i++) EXPECT_STREQ(list.coprocs[i].type, types[i]) << "entry " << i;
    // The general list entry must carry the derived speed too, not only the detailed NVIDIA
    // record.
    EXPECT_EQ(list.coprocs[1].peak_flops, list.nvidia.peak_flops);
}

// The CPU entry uses one of the eight places, so t0 to t6 fill the other seven and t7 to t9 are
// dropped without failing the parse.
TEST(Coprocs, ListsAtMostEightEntries) {
    std::string body;
    for (int i = 0; i < 10; i++) body += "<coproc><type>t" + std::to_string(i) + "</type></coproc>";
    COPROCS list;
    ASSERT_EQ(parse_record(list, "coprocs", body), 0);
    ASSERT_EQ(list.entry_count, 8);
    EXPECT_STREQ(list.coprocs[0].type, "CPU");
    EXPECT_STREQ(list.coprocs[7].type, "t6");
}

TEST(Coprocs, AddRefusesAFullListAndRepeatedTypes) {
    COPROCS list;
    COPROC c;
    std::strcpy(c.type, "NVIDIA");
    // A new list already holds an entry at position 0, so this one lands behind it and the second
    // call with the same type is caught.
    EXPECT_EQ(list.add(c), 0);
    EXPECT_EQ(list.add(c), ERR_DUPLICATE_ENTRY);
    std::strcpy(c.type, "CPU");
    EXPECT_EQ(list.add(c), 0);  // only entry 0 is exempt from the check
    for (int i = 0; list.entry_count < MAX_RSC; i++) {
        std::snprintf(c.type, sizeof c.type, "x%d", i);
        ASSERT_EQ(list.add(c), 0);
    }
    // The type is new to the list, so the refusal can only come from the lack of space.
    std::strcpy(c.type, "one more");
    EXPECT_EQ(list.add(c), ERR_BUFFER_OVERFLOW);
}

// Every record inside is complete; only the end tag of the list itself is absent, and that alone
// must fail the parse.
TEST(Coprocs, CutOffInputFails) {
    RECORDS_XML_TEXT text("<coprocs><coproc_cuda><count>1</count></coproc_cuda>");
    ASSERT_TRUE(text.read_start_tag("coprocs"));
    COPROCS list;
    EXPECT_EQ(list.parse(text.parser()), ERR_XML_PARSE);
}

// Two spellings lead to number 1, and an unlisted name gives -1. In the other direction there are
// separate names for XML and for display, and numbers outside the table on either side give a
// fixed text.
TEST(Coprocs, NameTables) {
    EXPECT_EQ(coproc_type_name_to_num("CUDA"), 1);
    EXPECT_EQ(coproc_type_name_to_num("NVIDIA"), 1);
    EXPECT_EQ(coproc_type_name_to_num("ATI"), 2);
    EXPECT_EQ(coproc_type_name_to_num("intel_gpu"), 3);
    EXPECT_EQ(coproc_type_name_to_num("CPU"), -1);
    EXPECT_STREQ(proc_type_name_xml(3), "intel_gpu");
    EXPECT_STREQ(proc_type_name(2), "AMD/ATI GPU");
    EXPECT_STREQ(proc_type_name(4), "unknown");
    EXPECT_STREQ(proc_type_name_xml(-1), "unknown");
}

// The input is chosen to strain the writer: a name that needs escaping, a 64-bit maximum that a
// double could not hold exactly, arrays, nested OpenCL data and a generic entry with device
// numbers.
TEST(Coprocs, WrittenListReadsBackEqual) {
    COPROCS list;
    ASSERT_EQ(
        parse_record(
            list, "coprocs",
            "<coproc_cuda><count>2</count><have_cuda/><name>G &amp; T</name>" +
                nvidia_body(3, 0, 1100000, 8) +
                "<maxThreadsDim>1 2 3</maxThreadsDim><pci_info><bus_id>9</bus_id></pci_info>"
                "<coproc_opencl><name>G</name><extensions>a b</extensions>"
                "<opencl_device_version>OpenCL 1.2 (1.5)</opencl_device_version>"
                "<global_mem_size>18446744073709551615</global_mem_size></coproc_opencl></coproc_cuda>"
                "<coproc_ati><count>1</count><CALVersion>1.4.1720</CALVersion><numberOfSIMD>20</numberOfSIMD>"
                "<wavefrontSize>64</wavefrontSize><engineClock>850</engineClock><doublePrecision>1</doublePrecision>"
                "</coproc_ati>"
                "<coproc_intel_gpu><count>1</count><version>1.2</version></coproc_intel_gpu>"
                "<coproc><type>fpga</type><count>2</count><device_nums>4 7</device_nums></coproc>"),
        0);
    std::string xml = records_written_text([&](MIOFILE& out) { list.write_xml(out); });
    RECORDS_XML_TEXT text(xml);
    // The writer emits the enclosing element itself, so its output can be parsed without wrapping.
    ASSERT_TRUE(text.read_start_tag("coprocs")) << xml;
    COPROCS back;
    ASSERT_EQ(back.parse(text.parser()), 0) << xml;
    RECORD_DIFF diff;
    // Both lists have been through the same reader, so derived values are compared as well as
    // those that stood in the input.
    diff_fields(list, back, diff);
    EXPECT_TRUE(diff.empty()) << diff.summary() << "\n" << xml;
}

}  // namespace
