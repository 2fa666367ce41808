// The wrapper's configuration: command line, job description and the
// log-line prefix.
#include "vmcradle/job_description.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "tests/support/vbox_sim_env.h"
#include "vmcradle/command_line.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The slot is the working directory, where the reader looks for vbox_job.xml. config is kept
// between calls of parse(), so a test that parses more than once has to reset the fields it
// checks; log holds only the output of the last call.
class JobFileTest : public testing::Test {
protected:
    int parse(const std::string& xml) {
        slot.write("vbox_job.xml", xml);
        // Capturing starts after the file is written and ends right after the reader returns, so
        // log contains nothing but the reader's lines.
        CaptureStderr();
        int retval = parse_job_file(config);
        log = GetCapturedStderr();
        return retval;
    }

    // Why a job description that is there could not be opened.
    std::string open_refusal() {
        std::string problem;
        CaptureStderr();
        // EXPECT is used because ASSERT needs a function returning void. The code is the same for
        // a missing file, a directory and an unreadable file; only the returned text tells them
        // apart.
        EXPECT_EQ(ERR_FOPEN, parse_job_file(config, problem));
        log = GetCapturedStderr();
        return problem;
    }

    VBOX_TEMP_SLOT slot;
    VBOX_JOB_CONFIG config;
    VBOX_VM vm{config};
    std::string log;
};

TEST_F(JobFileTest, EmptyRootKeepsEveryDefault) {
    ASSERT_EQ(0, parse("<vbox_job>\n</vbox_job>\n"));
    EXPECT_EQ("ide", config.vm_disk_controller_type);
    EXPECT_EQ("PIIX4", config.vm_disk_controller_model);
    EXPECT_EQ(600, config.minimum_checkpoint_interval);
    EXPECT_EQ(0, config.job_duration);
    EXPECT_FALSE(config.enable_cern_dataformat || config.enable_network ||
                 config.enable_shared_directory || config.enable_floppyio ||
                 config.enable_cache_disk || config.enable_isocontextualization ||
                 config.enable_remotedesktop);
    EXPECT_EQ(0, config.pf_guest_port);
    EXPECT_EQ(0, config.pf_host_port);
    EXPECT_TRUE(config.port_forwards.empty());
    EXPECT_TRUE(config.copy_to_shared.empty());
    EXPECT_TRUE(config.trickle_trigger_files.empty());
    EXPECT_TRUE(config.completion_trigger_file.empty());
    // No element of the job description sets this field, so its value comes from the default
    // alone.
    EXPECT_TRUE(config.headless);
    EXPECT_EQ("", log);
}

TEST_F(JobFileTest, FullDescriptionFillsEveryField) {
    // The flags appear in three forms: an empty element and the value 1 both turn an option on,
    // and the value 0 turns it off. The rest covers an escaped character, repeated elements and a
    // nested rule.
    ASSERT_EQ(0, parse("<?xml version=\"1.0\"?>\n<vbox_job>\n"
                       "  <os_name>Linux26_64</os_name>\n"
                       "  <memory_size_mb>2048</memory_size_mb>\n"
                       "  <vm_disk_controller_type>sata</vm_disk_controller_type>\n"
                       "  <vm_disk_controller_model>AHCI</vm_disk_controller_model>\n"
                       "  <job_duration>3600.5</job_duration>\n"
                       "  <minimum_checkpoint_interval>900</minimum_checkpoint_interval>\n"
                       "  <fraction_done_filename>progress</fraction_done_filename>\n"
                       "  <enable_cern_dataformat/>\n"
                       "  <enable_network>1</enable_network>\n"
                       "  <enable_shared_directory/>\n"
                       "  <enable_floppyio/>\n"
                       "  <enable_cache_disk>1</enable_cache_disk>\n"
                       "  <enable_isocontextualization/>\n"
                       "  <enable_remotedesktop>0</enable_remotedesktop>\n"
                       "  <pf_guest_port>80</pf_guest_port>\n"
                       "  <pf_host_port>8080</pf_host_port>\n"
                       "  <copy_to_shared>a.txt</copy_to_shared>\n"
                       "  <copy_to_shared>b &amp; c.txt</copy_to_shared>\n"
                       "  <trickle_trigger_file>trickle_1</trickle_trigger_file>\n"
                       "  <completion_trigger_file>first</completion_trigger_file>\n"
                       "  <completion_trigger_file>done</completion_trigger_file>\n"
                       "  <port_forward><host_port>2222</host_port><guest_port>22</guest_port>"
                       "<is_remote/></port_forward>\n"
                       "</vbox_job>\n"));
    EXPECT_EQ("Linux26_64", config.os_name);
    // The memory size is kept as text, unlike the durations and ports.
    EXPECT_EQ("2048", config.memory_size_mb);
    EXPECT_EQ("sata", config.vm_disk_controller_type);
    EXPECT_EQ("AHCI", config.vm_disk_controller_model);
    EXPECT_EQ(3600.5, config.job_duration);
    EXPECT_EQ(900, config.minimum_checkpoint_interval);
    EXPECT_EQ("progress", config.fraction_done_filename);
    EXPECT_TRUE(config.enable_cern_dataformat);
    EXPECT_TRUE(config.enable_network);
    EXPECT_TRUE(config.enable_shared_directory);
    EXPECT_TRUE(config.enable_floppyio);
    EXPECT_TRUE(config.enable_cache_disk);
    EXPECT_TRUE(config.enable_isocontextualization);
    // The element is present with the value 0, so presence alone does not switch an option on.
    EXPECT_FALSE(config.enable_remotedesktop);
    EXPECT_EQ(80, config.pf_guest_port);
    EXPECT_EQ(8080, config.pf_host_port);
    // Each occurrence adds an entry in file order, and &amp; arrives decoded.
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b & c.txt"}), config.copy_to_shared);
    EXPECT_EQ((std::vector<std::string>{"trickle_1"}), config.trickle_trigger_files);
    // This element names a single file, so of several occurrences the last one wins, unlike the
    // lists above.
    EXPECT_EQ("done", config.completion_trigger_file);
    ASSERT_EQ(1u, config.port_forwards.size());
    EXPECT_EQ(2222, config.port_forwards[0].host_port);
    EXPECT_EQ(22, config.port_forwards[0].guest_port);
    EXPECT_TRUE(config.port_forwards[0].is_remote);
    EXPECT_EQ("", log);
}

TEST_F(JobFileTest, PortForwardWithNportsAddsConsecutiveRules) {
    // The count comes before the ports here and after them in the next test, so the order of the
    // children must not matter.
    ASSERT_EQ(0, parse("<vbox_job><port_forward><nports>3</nports><host_port>5000</host_port>"
                       "<guest_port>80</guest_port></port_forward></vbox_job>"));
    ASSERT_EQ(3u, config.port_forwards.size());
    for (int i = 0; i < 3; ++i) {
        // Both ports advance together: 5000 to 80, 5001 to 81 and 5002 to 82.
        EXPECT_EQ(5000 + i, config.port_forwards[i].host_port) << "rule " << i;
        EXPECT_EQ(80 + i, config.port_forwards[i].guest_port) << "rule " << i;
        EXPECT_FALSE(config.port_forwards[i].is_remote) << "rule " << i;
    }
}

TEST_F(JobFileTest, PortForwardRunStopsAtTheLastTcpPort) {
    ASSERT_EQ(0, parse("<vbox_job><port_forward><host_port>65530</host_port>"
                       "<guest_port>10</guest_port><nports>2000000000</nports>"
                       "</port_forward></vbox_job>"));
    // Ports 65530 to 65535 make six rules, and the last guest port is 10 + 5 = 15. Stopping at the
    // highest host port also keeps the huge count from filling memory.
    ASSERT_EQ(6u, config.port_forwards.size());
    EXPECT_EQ(65535, config.port_forwards.back().host_port);
    EXPECT_EQ(15, config.port_forwards.back().guest_port);
}

TEST_F(JobFileTest, PortForwardWithoutAPortIsDroppedAndReadingGoesOn) {
    const struct {
        const char* rule;
        const char* message;
    } cases[] = {
        {"<guest_port>22</guest_port>", "<port_forward>: the rule has no host_port; it is dropped"},
        {"<host_port>22</host_port>", "<port_forward>: the rule has no guest_port; it is dropped"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // Cleared because config survives from the previous case, whose os_name would otherwise
        // satisfy the check below.
        config.port_forwards.clear();
        config.os_name.clear();
        // The unknown label inside the rule and the os_name after it show that a faulty rule
        // neither hides other messages nor ends the reading.
        ASSERT_EQ(0, parse(std::string("<vbox_job><port_forward>") + cases[i].rule +
                           "<label>x</label></port_forward><os_name>Linux</os_name></vbox_job>"))
            << "case " << i;
        EXPECT_TRUE(config.port_forwards.empty()) << "case " << i;
        EXPECT_EQ("Linux", config.os_name) << "case " << i;
        EXPECT_THAT(log, HasSubstr(cases[i].message)) << "case " << i;
        EXPECT_THAT(log,
                    HasSubstr("parse_job_file(): line 1, <port_forward/label>: unknown element"))
            << "case " << i;
    }
}

// An unknown element is one line, its text and closing tag with it.
TEST_F(JobFileTest, UnknownElementWithTextLogsOneLine) {
    ASSERT_EQ(0, parse("<vbox_job>\n<foo>bar</foo></vbox_job>"));
    // The brackets are escaped because this text becomes part of a regular expression, where bare
    // ones would form a group.
    std::string prefix_pid = " \\(" + std::to_string(getpid()) + "\\): parse_job_file\\(\\): ";
    // MatchesRegex has to match the whole log, so a second line for the text or for the closing
    // tag would fail the test.
    EXPECT_THAT(log, testing::MatchesRegex("[0-9-]+ [0-9:]+" + prefix_pid +
                                           "line 2, <foo>: unknown element; ignored \\(.*\\)\n"));
}

// The page for maintainers and the fuzzer's dictionary name every element
// the reader knows, the page in the reader's order and nothing more.
TEST(JobFieldsTest, DocumentationAndFuzzDictionaryListEveryElement) {
    std::string page;
    ASSERT_EQ(0, read_file_string(VMCRADLE_SOURCE_DIR "/docs/job-description.md", page, 1 << 20));
    const std::size_t table = page.find("### Elements");
    // If the heading is missing, table is npos and this search from npos finds nothing either, so
    // the one assertion below covers both markers.
    const std::size_t end = page.find("Children of `port_forward`", table);
    ASSERT_NE(std::string::npos, end);
    std::vector<std::string> listed;
    std::istringstream rows(page.substr(table, end - table));
    for (std::string row; std::getline(rows, row);) {
        // A table row begins with three characters, a bar, a space and a backquote, so the name
        // starts at index 3 and runs to the next backquote. Header and separator rows lack the
        // backquote and are skipped.
        if (row.rfind("| `", 0) == 0) listed.push_back(row.substr(3, row.find('`', 3) - 3));
    }
    // Compares order and count as well as names, so a new element must be documented at the same
    // position it has in JOB_ELEMENTS.
    EXPECT_THAT(listed, testing::ElementsAreArray(JOB_ELEMENTS));
    std::string dictionary;
    ASSERT_EQ(
        0, read_file_string(VMCRADLE_SOURCE_DIR "/fuzz/dict/job_file.dict", dictionary, 1 << 20));
    for (const char* element : JOB_ELEMENTS) {
        // The quotes and the line end make this a whole entry; without them a short name could
        // match inside a longer one. Order and additional entries do not matter in the dictionary.
        EXPECT_THAT(dictionary, HasSubstr(std::string("\"") + element + "\"\n"));
    }
    // job_element() finds an element's name from the field it fills. The two may differ, as with
    // the plural trickle_trigger_files, and a field no element fills gives nullptr.
    EXPECT_STREQ("copy_to_shared", job_element(&VBOX_JOB_CONFIG::copy_to_shared));
    EXPECT_STREQ("trickle_trigger_file", job_element(&VBOX_JOB_CONFIG::trickle_trigger_files));
    EXPECT_EQ(nullptr, job_element(&VBOX_JOB_CONFIG::headless));
}

// "nan" or "inf" as the duration would end the job at its first tick, or
// never; such a value is refused, logged with its element, and reading
// goes on.
TEST_F(JobFileTest, NonFiniteDurationsAreRefusedByName) {
    // The C number functions accept all these spellings without an error, so a check for a failed
    // conversion alone would let them through.
    const char* const values[] = {"nan", "inf", "-inf", "NAN", "infinity"};
    for (const char* value : values) {
        for (const char* element : {"job_duration", "minimum_checkpoint_interval"}) {
            // An untouched config supplies the defaults, so the test does not repeat their values.
            // Both fields are set back to them for each value, since config lives through the
            // whole loop.
            VBOX_JOB_CONFIG fresh_config;
            VBOX_VM fresh{fresh_config};
            config.job_duration = fresh_config.job_duration;
            config.minimum_checkpoint_interval = fresh_config.minimum_checkpoint_interval;
            // A std::string, because two string literals or character pointers cannot be joined
            // with +.
            const std::string tag = element;
            ASSERT_EQ(0, parse("<vbox_job><" + tag + ">" + value + "</" + tag +
                               "><os_name>Linux</os_name></vbox_job>"))
                << element << " " << value;
            EXPECT_EQ(fresh_config.job_duration, config.job_duration) << element << " " << value;
            EXPECT_EQ(fresh_config.minimum_checkpoint_interval, config.minimum_checkpoint_interval)
                << element << " " << value;
            EXPECT_EQ("Linux", config.os_name) << element << " " << value;
            EXPECT_THAT(log,
                        HasSubstr("<" + tag + ">: '" + value + "' is not a finite number; ignored"))
                << value;
        }
    }
    // Very large but finite, so it is accepted: only values that are not finite are refused.
    ASSERT_EQ(0, parse("<vbox_job><job_duration>1e300</job_duration></vbox_job>"));
    EXPECT_EQ(1e300, config.job_duration);
}

// The problem names the file, the line and the element where reading
// stopped; the same text is logged.
TEST_F(JobFileTest, BrokenFilesGiveTheirCodesAndWhereReadingStopped) {
    const struct {
        const char* xml;
        int expected;
        const char* where;
    } cases[] = {
        {"<vbox_job>\n  <os_name>Linux</os_name>\n", ERR_XML_PARSE,
         "line 2, after <os_name>: the file ends before </vbox_job>"},
        {"<other_root></other_root>", ERR_XML_PARSE,
         "line 1: the document does not begin with <vbox_job>"},
        {"", ERR_XML_PARSE, "line 1: the document does not begin with <vbox_job>"},
        {"<vbox_job>\n<port_forward>\n<host_port>1</host_port>", ERR_XML_PARSE,
         "line 3, after <port_forward>: the file ends before </vbox_job>"},
        {"<vbox_job>\n<enable_network/>\n<os_name>", ERR_XML_PARSE,
         "line 3, after <os_name>: the file ends before </vbox_job>"},
        // Not well formed, though the reader gets through to </vbox_job> or to
        // the end: the element at fault and its line are named.
        {"<vbox_job>\n  <os_name>Linux26</os_name>\n  <memory_size_mb>256</memory_size>\n</vbox_job>\n",
         -112, "line 3: <memory_size_mb> is closed by </memory_size>"},
        {"<vbox_job>\n  <os_name>Linux26\n</vbox_job>\n", -112,
         "line 3: <os_name>, opened on line 2, is not closed before </vbox_job>"},
        {"<vbox_job>\n</vbox_job>\n<os_name>Linux26</os_name>\n", -112,
         "line 3: <os_name> after </vbox_job>: a document has one root element"},
        {"<vbox_job></vbox_job>\ntrailing words\n", -112, "line 2: text after </vbox_job>"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // A new string for each case, so a text left from the case before cannot pass for this
        // one's.
        std::string problem;
        slot.write("vbox_job.xml", cases[i].xml);
        CaptureStderr();
        EXPECT_EQ(cases[i].expected, parse_job_file(config, problem)) << "case " << i;
        log = GetCapturedStderr();
        // The path is the full one in the slot, although the reader opens the file by its bare
        // name.
        std::string expected = "can't parse the job description " + slot.slot_file("vbox_job.xml") +
                               ", " + cases[i].where;
        EXPECT_EQ(expected, problem) << "case " << i;
        // The leading function name and the closing line end show that the logged line is this
        // text and nothing more.
        EXPECT_THAT(log, HasSubstr(" parse_job_file(): " + expected + "\n")) << "case " << i;
    }
}

TEST_F(JobFileTest, OverlongItemIsNamedAsSuch) {
    std::string problem;
    slot.write("vbox_job.xml",
               "<vbox_job>\n<os_name>Linux</os_name>\n\n" + std::string(5000, 'x') + "\n");
    CaptureStderr();
    EXPECT_EQ(ERR_XML_PARSE, parse_job_file(config, problem));
    log = GetCapturedStderr();
    EXPECT_THAT(problem,
                HasSubstr("vbox_job.xml, line 4, after <os_name>: an item is too long to read"));
}

TEST_F(JobFileTest, MissingFileIsReported) {
    // The slot is left empty on purpose. The returned text is the fuller one, naming the directory
    // and what the program expects, while the log keeps a short line of its own.
    EXPECT_EQ("no job description vbox_job.xml in " + slot.slot() +
                  "; vmcradle runs in a job's slot directory",
              open_refusal());
    EXPECT_THAT(log, HasSubstr(" can't open job file vbox_job.xml\n"));
}

TEST_F(JobFileTest, DirectoryInPlaceOfTheFileIsNamedAsOne) {
    // On Linux a directory can be opened for reading and fails only when it is read, yet the
    // result has to be the same refusal to open that open_refusal() checks.
    ASSERT_EQ(0, mkdir(slot.slot_file("vbox_job.xml").c_str(), 0755));
    EXPECT_EQ(
        "can't open the job description " + slot.slot_file("vbox_job.xml") + ": Is a directory",
        open_refusal());
}

TEST_F(JobFileTest, UnreadableFileIsReportedWithTheReason) {
    // Root passes over the permission bits, so the file would open and the expected refusal would
    // not come.
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    slot.write("vbox_job.xml", "<vbox_job></vbox_job>\n");
    // The file has to be written first, since mode 0 would stop an ordinary user from writing it
    // as well.
    ASSERT_EQ(0, chmod(slot.slot_file("vbox_job.xml").c_str(), 0));
    EXPECT_EQ(
        "can't open the job description " + slot.slot_file("vbox_job.xml") + ": Permission denied",
        open_refusal());
}

TEST_F(JobFileTest, LinkFileIsFollowed) {
    slot.write("real_job.xml", "<vbox_job><os_name>Linked</os_name></vbox_job>\n");
    // Here vbox_job.xml holds only a soft_link element with the path of the real description, and
    // the reader must go on to that file.
    ASSERT_EQ(0, parse("<soft_link>" + slot.slot_file("real_job.xml") + "</soft_link>\n"));
    EXPECT_EQ("Linked", config.os_name);
}

TEST(CommandLineTest, OptionsAndTheirValues) {
    // A row gives the arguments and the state expected after them; trailing fields left out keep
    // the defaults below. An option at the end without a value counts as 0 and replaces an earlier
    // one: --nthreads 2 --nthreads gives 0. A word that follows an option is taken as its value
    // even when it looks like an option, so --trickle --help gives a period of 0 and shows no
    // help.
    const struct {
        std::vector<const char*> args;
        double trickle, nthreads;
        int vmimage;
        bool register_only;
        std::size_t refused = 0;  // values logged as no finite number
        bool help = false, version = false;
        // The scan leaves -1 when no usable offset is given. 0 is a valid offset and could not
        // serve as that mark.
        int checkpoint_offset = -1;  // -1: drawn at random
        // Separate from refused, because a bad offset has a message of its own and is not counted
        // as a number that is not finite.
        bool offset_refused = false;
    } cases[] = {
        {{}, 0, 0, 0, false},
        {{"--help"}, 0, 0, 0, false, 0, true},
        {{"-h", "--trickle", "5"}, 5, 0, 0, false, 0, true},
        {{"--version"}, 0, 0, 0, false, 0, false, true},
        // A value is never taken for an option.
        {{"--trickle", "--help", "--vmimage", "--version"}, 0, 0, 0, false},
        {{"--trickle", "3600", "--nthreads", "2.5", "--vmimage", "3", "--register_only"},
         3600,
         2.5,
         3,
         true},
        {{"--vmimage", "1", "--vmimage", "4"}, 0, 0, 4, false},
        {{"--unknown", "--nthreads", "4", "extra"}, 0, 4, 0, false},
        {{"--trickle"}, 0, 0, 0, false},
        {{"--nthreads", "2", "--nthreads"}, 0, 0, 0, false},
        {{"--vmimage"}, 0, 0, 0, false},
        {{"--nthreads", "nan", "--trickle", "inf"}, 0, 0, 0, false, 2},
        {{"--nthreads", "-inf", "--trickle", "NaN"}, 0, 0, 0, false, 2},
        {{"--nthreads", "1e300"}, 0, 1e300, 0, false},
        {{"--checkpoint_offset", "0"}, 0, 0, 0, false, 0, false, false, 0},
        {{"--checkpoint_offset", "599", "--vmimage", "2"}, 0, 0, 2, false, 0, false, false, 599},
        {{"--checkpoint_offset", "7", "--checkpoint_offset", "12"},
         0,
         0,
         0,
         false,
         0,
         false,
         false,
         12},
        {{"--checkpoint_offset"}, 0, 0, 0, false, 0, false, false, 0},
        // Outside the range of the random offset, or no whole number: the
        // random offset stays.
        {{"--checkpoint_offset", "600"}, 0, 0, 0, false, 0, false, false, -1, true},
        {{"--checkpoint_offset", "-1"}, 0, 0, 0, false, 0, false, false, -1, true},
        {{"--checkpoint_offset", "5s"}, 0, 0, 0, false, 0, false, false, -1, true},
        {{"--checkpoint_offset", "--help"}, 0, 0, 0, false, 0, false, false, -1, true},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // Builds what main() receives: the program's name first and a null pointer last. The casts
        // are needed because argv is not const.
        std::vector<char*> argv{const_cast<char*>("vmcradle")};
        for (const char* arg : cases[i].args) argv.push_back(const_cast<char*>(arg));
        argv.push_back(nullptr);
        // This is a global and would carry the value of one case into the next, unlike config and
        // args, which are new for each.
        trickle_period = 0;
        VBOX_JOB_CONFIG config;
        VBOX_VM vm{config};
        VMCRADLE_ARGS args;
        CaptureStderr();
        // The closing null pointer is not an argument, so the count is one less than the vector's
        // size.
        scan_command_line(static_cast<int>(argv.size()) - 1, argv.data(), config, args);
        std::string err = GetCapturedStderr();
        std::size_t refused = 0;
        // Counts the refusals: each match moves the position one character on before the next
        // search. Two bad values in one command line must give two messages, not one for the whole
        // line.
        for (std::size_t at = 0;
             (at = err.find("is not a finite number; ignored", at)) != std::string::npos; ++at) {
            ++refused;
        }
        EXPECT_EQ(cases[i].refused, refused) << "case " << i << ": " << err;
        EXPECT_EQ(cases[i].trickle, trickle_period) << "case " << i;
        EXPECT_EQ(cases[i].nthreads, args.nthreads) << "case " << i;
        EXPECT_EQ(cases[i].vmimage, args.vmimage) << "case " << i;
        EXPECT_EQ(cases[i].register_only, config.register_only) << "case " << i;
        EXPECT_EQ(cases[i].help, args.show_help) << "case " << i;
        EXPECT_EQ(cases[i].version, args.show_version) << "case " << i;
        EXPECT_EQ(cases[i].checkpoint_offset, args.checkpoint_offset) << "case " << i;
        // Both halves of the message are looked for because the refused value stands between them.
        // The comparison also fails when the message appears for an offset that is in range, such
        // as 0 or 599.
        EXPECT_EQ(cases[i].offset_refused,
                  err.find("--checkpoint_offset: '") != std::string::npos &&
                      err.find("' is not a whole number of seconds from 0 to 599; ignored") !=
                          std::string::npos)
            << "case " << i << ": " << err;
    }
}

TEST(MsgPrefixTest, DateTimeAndProcessId) {
    char buf[256];
    // Compares pointers, not text: the function must return the buffer it was given, so that a
    // call can stand directly inside a print statement.
    EXPECT_EQ(buf, vmcradle_msg_prefix(buf, sizeof(buf)));
    // The whole buffer has to match, so the prefix ends at the colon and any space after it is
    // left to the caller.
    EXPECT_THAT(buf,
                testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\(" +
                                      std::to_string(getpid()) + "\\):"));
}

}  // namespace
