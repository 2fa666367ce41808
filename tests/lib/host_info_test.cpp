// Host description: element rules, the static-items mode, the OpenCL CPU
// entry limit, cut-off input and the writer's round trip.
#include "lib/host_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/error_numbers.h"
#include "tests/support/record_diff.h"
#include "tests/support/records_xml.h"

namespace {

// Feeds small XML bodies to HOST_INFO and checks which fields they fill, then writes records out
// and reads them back. Most tests go through parse_host, which wraps a body in the host_info
// element, reads the start tag and hands the parser on, returning the result code together with
// the record so that a failed parse can be examined too. The writer tests reverse the path: a
// parsed record is written to text, parsed into a fresh record and compared field by field. The
// benchmark functions use their own stream and are tested separately.
struct PARSED_HOST {
    int result = 0;
    std::unique_ptr<HOST_INFO> host = std::make_unique<HOST_INFO>();
};

// The start tag is consumed here because parse expects the parser to stand just inside the
// element. An empty closing string makes the input end early, as a truncated file would.
PARSED_HOST parse_host(const std::string& body, bool static_items_only = false,
                       const char* closing = "</host_info>") {
    PARSED_HOST out;
    RECORDS_XML_TEXT text("<host_info>" + body + closing);
    EXPECT_TRUE(text.read_start_tag("host_info"));
    out.result = out.host->parse(text.parser(), static_items_only);
    return out;
}

// The vendor goes into the XML unchanged, so special characters must already be escaped by the
// caller, as in "Y &amp; Z".
std::string cpu_prop(const std::string& vendor) {
    return "<opencl_cpu_prop><platform_vendor>" + vendor +
           "</platform_vendor><opencl_cpu_info><name>cpu</name></opencl_cpu_info></opencl_cpu_prop>";
}

TEST(HostInfoParse, AppliesTheElementRules) {
    const struct {
        const char* element;
        // A plain function pointer is enough because none of the lambdas below captures anything.
        bool (*check)(const HOST_INFO&);
    } cases[] = {
        {"<p_fpops>-3.5e9</p_fpops>", [](const HOST_INFO& h) { return h.p_fpops == 3.5e9; }},
        {"<p_iops>-2</p_iops>", [](const HOST_INFO& h) { return h.p_iops == 2; }},
        {"<p_membw>5e8</p_membw>", [](const HOST_INFO& h) { return h.p_membw == 5e8; }},
        {"<p_features>FPU SSE2 VMX</p_features>",
         [](const HOST_INFO& h) { return std::string(h.p_features) == "fpu sse2 vmx"; }},
        {"<p_features>  Svm Lm NX  </p_features>",
         [](const HOST_INFO& h) { return std::string(h.p_features) == "svm lm nx"; }},
        {"<p_vm_extensions_disabled/>",
         [](const HOST_INFO& h) { return h.p_vm_extensions_disabled; }},
        {"<m_nbytes>17179869184</m_nbytes>",
         [](const HOST_INFO& h) { return h.m_nbytes == 17179869184.0; }},
        {"<os_name>Darwin &amp; friends</os_name>",
         [](const HOST_INFO& h) { return std::string(h.os_name) == "Darwin & friends"; }},
        {"<virtualbox_version>4.3.12</virtualbox_version>",
         [](const HOST_INFO& h) { return std::string(h.virtualbox_version) == "4.3.12"; }},
        // Written-only fields are not read back.
        {"<product_name>MacPro</product_name><mac_address>aa:bb</mac_address>",
         [](const HOST_INFO& h) { return !h.product_name[0] && !h.mac_address[0]; }},
        // A text longer than its field leaves the field alone; reading goes on.
        {"<p_vendor>"
         "0123456789012345678901234567890123456789012345678901234567890123456789"
         "0123456789012345678901234567890123456789012345678901234567890123456789"
         "0123456789012345678901234567890123456789012345678901234567890123456789"
         "0123456789012345678901234567890123456789012345678901234567890123456789"
         "</p_vendor><p_ncpus>4</p_ncpus>",
         [](const HOST_INFO& h) { return !h.p_vendor[0] && h.p_ncpus == 4; }},
        {"<host_cpid>0123456789012345678901234567890123456789012345678901234567890123456789</host_cpid>",
         [](const HOST_INFO& h) { return !h.host_cpid[0]; }},
        {"<gadget>1</gadget><timezone>-18000</timezone>",
         [](const HOST_INFO& h) { return h.timezone == -18000; }},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        // Each case gets a new record, so a field that an element must leave alone can be compared
        // with its empty starting value.
        PARSED_HOST r = parse_host(cases[i].element);
        EXPECT_EQ(r.result, 0) << "case " << i << ": " << cases[i].element;
        EXPECT_TRUE(cases[i].check(*r.host)) << "case " << i << ": " << cases[i].element;
    }
}

TEST(HostInfoParse, StaticItemsOnlyReadsBenchmarksAndIdentity) {
    // Wanted and unwanted elements are mixed on purpose: p_ncpus comes after the coprocessors, so
    // its value of 0 shows that it was skipped and not just overlooked by an early stop.
    PARSED_HOST r = parse_host(
        "<p_iops>7e9</p_iops><host_cpid>abc</host_cpid><os_name>Darwin</os_name>"
        "<coprocs><coproc_ati><count>1</count></coproc_ati></coprocs><p_ncpus>8</p_ncpus>",
        true);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.host->p_iops, 7e9);
    EXPECT_STREQ(r.host->host_cpid, "abc");
    EXPECT_STREQ(r.host->os_name, "");
    EXPECT_EQ(r.host->p_ncpus, 0);
    // Coprocessors are still read in this mode, although the operating system name and the
    // processor count are not.
    EXPECT_EQ(r.host->coprocs.entry_count, 1);
}

TEST(HostInfoParse, CountsOnlyGoodOpenClCpuEntriesUpToFour) {
    // In the first case the empty middle entry is dropped and leaves no hole: A is at index 0, B
    // at index 1 and the count is 2. In the second, five good entries meet the limit of four, so E
    // is discarded and D stays last.
    const struct {
        std::string body;
        int count;
        const char* last_vendor;
    } cases[] = {
        {cpu_prop("A") + "<opencl_cpu_prop><opencl_cpu_info></opencl_cpu_info></opencl_cpu_prop>" +
             cpu_prop("B"),
         2, "B"},
        {cpu_prop("A") + cpu_prop("B") + cpu_prop("C") + cpu_prop("D") + cpu_prop("E") +
             "<p_ncpus>2</p_ncpus>",
         4, "D"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        PARSED_HOST r = parse_host(cases[i].body);
        EXPECT_EQ(r.result, 0) << "case " << i;
        // Has to be an ASSERT: the next check uses count - 1 as an index, and a smaller count
        // would make it look at an entry that was not filled.
        ASSERT_EQ(r.host->opencl_cpu_prop_count, cases[i].count) << "case " << i;
        EXPECT_STREQ(r.host->opencl_cpu_prop[cases[i].count - 1].platform_vendor,
                     cases[i].last_vendor)
            << "case " << i;
    }
    // The processor count follows the surplus fifth entry, so this shows that a full table does
    // not stop the parsing.
    EXPECT_EQ(parse_host(cases[1].body).host->p_ncpus, 2);
}

TEST(HostInfoParse, CutOffInputFailsAndKeepsWhatWasRead) {
    // The text breaks off inside p_model, with neither that element nor host_info closed.
    PARSED_HOST r =
        parse_host("<p_ncpus>8</p_ncpus><os_name>Darwin</os_name><p_model>x", false, "");
    EXPECT_EQ(r.result, ERR_XML_PARSE);
    // Elements completed before the break keep their values, so after an error the record may be
    // partly filled; a caller that needs an empty one must clear it.
    EXPECT_EQ(r.host->p_ncpus, 8);
    EXPECT_STREQ(r.host->os_name, "Darwin");
}

TEST(HostInfoClear, EmptiesTheFieldsAndTheOpenClCount) {
    PARSED_HOST r = parse_host("<p_ncpus>8</p_ncpus><p_features>SSE</p_features>" + cpu_prop("A"));
    // The record is filled first, with a number, a text and an OpenCL entry, so that each kind of
    // field has something to lose.
    r.host->clear_host_info();
    EXPECT_EQ(r.host->p_ncpus, 0);
    EXPECT_STREQ(r.host->p_features, "");
    EXPECT_EQ(r.host->opencl_cpu_prop_count, 0);
}

TEST(HostInfoWrite, ReadsBackIntoAnEqualRecord) {
    // Nearly all values differ from one another, so two swapped fields would show. The model and
    // the second vendor hold characters that need escaping, and p_calculated has a fraction that
    // whole-number output would lose.
    PARSED_HOST r = parse_host(
        "<timezone>3600</timezone><domain_name>h.local</domain_name><ip_addr>10.0.0.2</ip_addr>"
        "<host_cpid>c1</host_cpid><p_ncpus>4</p_ncpus><p_vendor>AuthenticAMD</p_vendor>"
        "<p_model>Ryzen &lt;7&gt;</p_model><p_features>SSE SVM</p_features><p_fpops>4.25e9</p_fpops>"
        "<p_iops>1.1e10</p_iops><p_membw>3e9</p_membw><p_calculated>1700000000.5</p_calculated>"
        "<m_nbytes>8589934592</m_nbytes><m_cache>524288</m_cache><m_swap>1e9</m_swap>"
        "<d_total>5e11</d_total><d_free>1.23456789e11</d_free><os_name>Linux</os_name>"
        "<os_version>6.1</os_version><virtualbox_version>7.0.14</virtualbox_version>"
        "<coprocs><coproc_cuda><count>1</count><clockRate>1000</clockRate></coproc_cuda></coprocs>" +
        cpu_prop("X") + cpu_prop("Y &amp; Z"));
    ASSERT_EQ(r.result, 0);
    // Both flags are true because the input holds network identity and coprocessors; leaving
    // either out would make the records differ.
    std::string xml = records_written_text([&](MIOFILE& out) { r.host->write(out, true, true); });
    RECORDS_XML_TEXT text(xml);
    ASSERT_TRUE(text.read_start_tag("host_info")) << xml;
    auto back = std::make_unique<HOST_INFO>();
    ASSERT_EQ(back->parse(text.parser(), false), 0) << xml;
    RECORD_DIFF diff;
    // Collects the differing fields instead of stopping at the first, so one failure message can
    // name them together with the XML.
    diff_fields(*r.host, *back, diff);
    EXPECT_TRUE(diff.empty()) << diff.summary() << "\n" << xml;
}

TEST(HostInfoWrite, LeavesOutNetworkIdentityAndCoprocessorsWhenAsked) {
    PARSED_HOST r =
        parse_host("<domain_name>h.local</domain_name><ip_addr>10.0.0.2</ip_addr>" + cpu_prop("X"));
    // With both flags false the OpenCL CPU entries go as well, not just the coprocs element. The
    // input contains one so that its absence means something.
    std::string xml = records_written_text([&](MIOFILE& out) { r.host->write(out, false, false); });
    EXPECT_EQ(xml.find("h.local"), std::string::npos);
    EXPECT_EQ(xml.find("10.0.0.2"), std::string::npos);
    EXPECT_EQ(xml.find("opencl_cpu_prop"), std::string::npos);
    EXPECT_EQ(xml.find("coprocs"), std::string::npos);
}

TEST(HostInfoBenchmarks, WrittenBenchmarksReadBack) {
    HOST_INFO host;
    host.p_fpops = 3.5e9;
    host.p_iops = 1.25e10;
    host.p_membw = 1e9;
    host.p_calculated = 1700000000;
    host.m_cache = 262144;
    RECORDS_TEMP_STREAM stream;
    host.write_cpu_benchmarks(stream.get());
    std::string text = stream.contents();
    // Drops the first line, because parse_cpu_benchmarks expects to start after the opening tag.
    // If there were no newline, find would give npos, npos + 1 wraps to 0 and the whole text would
    // be kept.
    RECORDS_TEMP_STREAM input(text.substr(text.find('\n') + 1));
    HOST_INFO back;
    EXPECT_EQ(back.parse_cpu_benchmarks(input.get()), 0);
    EXPECT_EQ(back.p_fpops, 3.5e9);
    EXPECT_EQ(back.p_iops, 1.25e10);
    EXPECT_EQ(back.p_membw, 1e9);
    EXPECT_EQ(back.p_calculated, 1700000000);
    EXPECT_EQ(back.m_cache, 262144);
    // A good value without the closing tag is still an error: end of file is not accepted as the
    // end of the benchmarks.
    RECORDS_TEMP_STREAM unfinished("<p_fpops>1</p_fpops>\n");
    EXPECT_EQ(back.parse_cpu_benchmarks(unfinished.get()), ERR_XML_PARSE);
}

}  // namespace
