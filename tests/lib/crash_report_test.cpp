// Tests of the crash report: the whole report of a real fault in a child
// process, and its sections (registers, time, system, images) one by one.
#include "lib/crash_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "lib/diagnostics.h"
#include "tests/support/diag_child.h"
#include "tests/support/temp_dir.h"

namespace {

// An inaccessible page: writing to it faults without tripping a sanitizer.
volatile int* inaccessible_page() {
    // Maps one page with no access rights. Failure is turned into a null pointer so that the
    // caller can tell it from a usable address; the mapping is not released, as the child that
    // asks for it is expected to die.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : static_cast<volatile int*>(page);
}

// It must stay a separate function: the test looks for its name in the backtrace and for the
// instruction pointer within its code. The volatile target keeps the store from being removed.
__attribute__((noinline)) void crash_report_fault_here(volatile int* target) { *target = 7; }

// Kept out of line so that the worker's stack has a frame with this name for the test to find.
__attribute__((noinline)) void report_from_worker() {
    PrintBacktrace();
    asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}

std::string exe_path() {
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. A failed
    // call yields an empty string.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// What `write` puts on a descriptor.
template <typename WRITE>
std::string captured(WRITE write) {
    // The report writers take a raw descriptor, so a file in a temporary directory collects their
    // output, and it is read back before the directory object goes out of scope.
    TEMP_DIR dir;
    const std::string path = dir.file("out");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // An EXPECT, since a function returning a string cannot use the ASSERT macros.
    EXPECT_GE(fd, 0);
    write(fd);
    close(fd);
    return dir.read("out");
}

// "Www Mmm dd hh:mm:ss yyyy", the day blank-padded.
bool looks_like_asctime(const std::string& t) {
    // Checking the length first also keeps the index into the form within its 24 characters.
    if (t.size() != 24) return false;
    // In the form, A stands for a letter, 9 for a digit and _ for a blank or a digit; other
    // characters must match exactly. So "Thu Jan  1 00:00:00 1970" fits.
    const char* form = "AAA AAA _9 99:99:99 9999";
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char f = form[i];
        const char c = t[i];
        // The casts matter because the character class functions are undefined for negative char
        // values.
        const bool ok = (f == 'A' && std::isalpha(static_cast<unsigned char>(c))) ||
                        (f == '9' && std::isdigit(static_cast<unsigned char>(c))) ||
                        (f == '_' && (c == ' ' || std::isdigit(static_cast<unsigned char>(c)))) ||
                        (f == c);
        if (!ok) return false;
    }
    return true;
}

// Checks that `parts` occur in `text` in this order.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
    std::size_t at = 0;
    for (const std::string& part : parts) {
        std::size_t found = text.find(part, at);
        // A failed ASSERT leaves only this helper; the calling test goes on with its later checks.
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: \"" << part << "\"\n"
                                            << text;
        // The next search starts behind this match, so parts cannot overlap, and a text that
        // occurs only earlier in the report counts as missing.
        at = found + part.size();
    }
}

// The child installs the handlers, then makes a real fault. Its return codes 1, 3 and 2 mean that
// set-up failed, that no page was available, or that the store did not fault; 193 is the code with
// which the signal handler ends the process.
TEST(CrashReportTest, ReportOfASegmentationFault) {
    TEMP_DIR slot;
    CHILD_RESULT r = diag_run_child(slot.path(), [] {
        if (ganto_init_diagnostics(551) != 0) return 1;
        volatile int* target = inaccessible_page();
        if (!target) return 3;
        crash_report_fault_here(target);
        return 2;
    });
    ASSERT_TRUE(r.exit_code() == 193) << r.describe();
    const std::string report = slot.read("stderr.txt");
    utsname uts{};
    ASSERT_EQ(uname(&uts), 0);
    const std::string path = exe_path();
    // Adding 1 to the position of the last slash gives the start of the file name. Without a
    // slash, npos + 1 wraps to 0 and the whole path is taken.
    const std::string name = path.substr(path.rfind('/') + 1);
    expect_in_order(report,
                    {
                        "SIGSEGV: segmentation violation\n",
                        "\nCrashed executable name: " + name + "\n",
                        "built using GANTO library version 7.5.0\n",
                        std::string("Machine type ") + uts.machine + " (64-bit executable)\n",
                        "System version: ",
                        // The faulting frame, named with its source file and line.
                        "crash_report_fault_here(int volatile*) at ",
                        "crash_report_test.cpp:",
                        "Thread 0 crashed with X86 Thread State (64-bit):\n",
                        " rip: 0x",
                        "Binary Images Description:\n",
                        " " + path + "\n",
                        "\nExiting...\n",
                    });
    // The time follows the system line, as asctime writes it, then an empty line.
    const std::size_t system_line = report.find("System version: ");
    // Searching for the line end from the system line and stepping over it gives the start of the
    // time line, whatever the system text says.
    const std::size_t time_line = report.find('\n', system_line) + 1;
    EXPECT_TRUE(looks_like_asctime(report.substr(time_line, 24))) << report.substr(time_line, 24);
    // The first newline ends the time itself and the second one makes the empty line.
    EXPECT_EQ(report.substr(time_line + 24, 2), "\n\n");

    // The registers are those of the fault: rip lies in the faulting function.
    const std::size_t rip = report.find(" rip: 0x");
    ASSERT_NE(rip, std::string::npos);
    // The label searched for is 8 characters long including 0x, and the 16 hexadecimal digits of
    // the register follow it.
    const unsigned long long at = std::stoull(report.substr(rip + 8, 16), nullptr, 16);
    // The address taken here is valid for the child as well, because a forked process keeps the
    // memory layout of its parent.
    const auto start = reinterpret_cast<unsigned long long>(&crash_report_fault_here);
    EXPECT_GE(at, start);
    // The bound of 256 bytes is a generous size for a function that does a single store; the exact
    // offset depends on the build.
    EXPECT_LT(at, start + 256);
}

// No diagnostics are set up here, so the report goes to the child's ordinary stderr. Exit code 0
// proves that the call returned and the worker could be joined. The worker appears as thread 1,
// unlike the main thread in the test above, which is thread 0.
TEST(CrashReportTest, PrintBacktraceReportsTheCallingThreadAndReturns) {
    CHILD_RESULT r = diag_run_child("", [] {
        // Done on the main thread before the worker exists, so the preparation is complete when
        // the report is asked for.
        crash_report_prepare();
        std::thread worker(report_from_worker);
        worker.join();
        return 0;
    });
    ASSERT_TRUE(r.exit_code() == 0) << r.describe();
    expect_in_order(r.err, {"built using GANTO library version 7.5.0\n", "report_from_worker() at ",
                            "Thread 1 crashed with X86 Thread State (64-bit):\n",
                            "Binary Images Description:\n"});
}

TEST(CrashReportTest, ThreadStateLayout) {
    ucontext_t context{};
    greg_t* g = context.uc_mcontext.gregs;
    // This is the order of printing, not the order of the register array. Numbering the values 1
    // to 16 makes a swapped pair visible: R8 is ninth and must show 9, R9 must show a.
    const int order[] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RDI, REG_RSI, REG_RBP, REG_RSP,
                         REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
    for (int i = 0; i < 16; ++i) g[order[i]] = i + 1;
    g[REG_RIP] = 0x401000;
    g[REG_EFL] = 0x246;
    // One 64-bit slot packs the segment registers in 16-bit fields: cs lowest, then gs, then fs.
    // The expected text therefore has cs 33, gs 5 and fs 7, with fs printed before gs.
    g[REG_CSGSFS] = 0x33 | (0x5LL << 16) | (0x7LL << 32);
    const std::string text =
        captured([&](int fd) { crash_report_write_thread_state(fd, 3, context); });
    EXPECT_EQ(
        text,
        "Thread 3 crashed with X86 Thread State (64-bit):\n"
        "  rax: 0x0000000000000001  rbx: 0x0000000000000002  rcx: 0x0000000000000003  rdx: 0x0000000000000004\n"
        "  rdi: 0x0000000000000005  rsi: 0x0000000000000006  rbp: 0x0000000000000007  rsp: 0x0000000000000008\n"
        "   r8: 0x0000000000000009   r9: 0x000000000000000a  r10: 0x000000000000000b  r11: 0x000000000000000c\n"
        "  r12: 0x000000000000000d  r13: 0x000000000000000e  r14: 0x000000000000000f  r15: 0x0000000000000010\n"
        "  rip: 0x0000000000401000  rfl: 0x0000000000000246   cs: 0x0000000000000033   fs: 0x0000000000000007\n"
        "   gs: 0x0000000000000005\n"
        "\n");
}

// The C library serves as the reference. The offset is added to the time before gmtime_r, so the
// result does not depend on the time zone of the machine running the test.
TEST(CrashReportTest, TimeIsWrittenAsAsctimeDoes) {
    struct CASE {
        time_t t;
        long offset;
    };
    // The cases include the leap day 29 February 2000, a negative offset, and a time before 1970.
    // With 86399 and offset 1 the sum is 86400, so the date must move on to 2 January. 4102444800
    // is the start of 2100 and does not fit in 32 signed bits.
    const CASE cases[] = {
        {0, 0},     {951782400, 0}, {1700000000, 3600},  {1700000000, -36000},
        {86399, 1}, {-1, 0},        {4102444800, 19800},
    };
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const time_t shifted = cases[i].t + cases[i].offset;
        tm parts{};
        char expected[64];
        // asctime_r ends its text with a newline, so the comparison covers the line end too.
        ASSERT_NE(gmtime_r(&shifted, &parts), nullptr);
        ASSERT_NE(asctime_r(&parts, expected), nullptr);
        EXPECT_EQ(
            captured([&](int fd) { crash_report_write_time(fd, cases[i].t, cases[i].offset); }),
            expected)
            << "case " << i;
    }
}

// PRETTY_NAME is preferred even when NAME comes first; otherwise NAME is used, followed by
// VERSION_ID if present. Either kind of quote is removed, and an empty kernel text drops the
// kernel part. A key must match from the start of its line, so XPRETTY_NAME does not count, and
// with no name at all only a newline is written.
TEST(CrashReportTest, SystemVersionFromOsRelease) {
    struct CASE {
        const char* os_release;
        const char* kernel;
        const char* expected;
    };
    const CASE cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "6.1.0-18-amd64",
         "System version: Debian GNU/Linux 12 (bookworm) kernel 6.1.0-18-amd64\n"},
        {"NAME=Alpine\nVERSION_ID=3.19\n", "", "System version: Alpine 3.19\n"},
        {"NAME='Plain'\n", "5.4", "System version: Plain kernel 5.4\n"},
        {"ID=x\nXPRETTY_NAME=no\n", "6.1", "\n"},
        {"", "6.1", "\n"},
    };
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const CASE& c = cases[i];
        EXPECT_EQ(captured([&](int fd) {
                      crash_report_write_system_version(fd, c.os_release, c.kernel);
                  }),
                  c.expected)
            << "case " << i;
    }
}

TEST(CrashReportTest, ImagesListExecutableSegmentsWithTheirPaths) {
    const std::string text = captured([](int fd) { crash_report_write_images(fd); });
    std::istringstream lines(text);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "Binary Images Description:");
    // The address of a function in this program serves as a probe: one of the listed ranges has to
    // contain it.
    const auto here = reinterpret_cast<unsigned long long>(&crash_report_fault_here);
    bool found_self = false;
    bool found_libc = false;
    // An empty line ends the list, so the loop stops there and leaves anything after it unread.
    while (std::getline(lines, line) && !line.empty()) {
        // "%#18llx - %#18llx path": both addresses right-aligned in 18 columns.
        ASSERT_GT(line.size(), 40u) << line;
        // Columns 0 to 17 hold the start, 18 to 20 the separator, 21 to 38 the end, 39 a blank,
        // and the path begins at 40. The length check above makes these positions valid.
        ASSERT_EQ(line.substr(18, 3), " - ") << line;
        ASSERT_EQ(line[39], ' ') << line;
        const std::string start_text = line.substr(0, 18);
        const std::string end_text = line.substr(21, 18);
        ASSERT_NE(start_text.find("0x"), std::string::npos) << line;
        ASSERT_NE(end_text.find("0x"), std::string::npos) << line;
        // stoull skips the padding blanks and accepts the 0x prefix in base 16, so the column text
        // can be passed as it is.
        const unsigned long long start = std::stoull(start_text, nullptr, 16);
        const unsigned long long end = std::stoull(end_text, nullptr, 16);
        const std::string path = line.substr(40);
        EXPECT_LT(start, end) << line;
        // Path and range are both required, since the same file may be mapped in several places.
        // The end address is exclusive.
        if (path == exe_path() && here >= start && here < end) found_self = true;
        if (path.find("libc.so") != std::string::npos) found_libc = true;
    }
    EXPECT_TRUE(found_self) << text;
    EXPECT_TRUE(found_libc) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST(CrashReportTest, NameAndPathOfThisProcess) {
    const std::string path = exe_path();
    const std::string name = path.substr(path.rfind('/') + 1);
    char name_buf[256];
    char path_buf[4096];
    ASSERT_EQ(GetNameOfAndPathToThisProcess(name_buf, sizeof name_buf, path_buf, sizeof path_buf),
              0);
    EXPECT_EQ(name_buf, name);
    EXPECT_EQ(path_buf, path);

    // Buffers that are too small still give success: the text is cut to fit with its terminating
    // zero, so 4 bytes hold 3 characters and 5 bytes hold 4.
    char small_name[4];
    char small_path[5];
    ASSERT_EQ(
        GetNameOfAndPathToThisProcess(small_name, sizeof small_name, small_path, sizeof small_path),
        0);
    EXPECT_EQ(std::string(small_name), name.substr(0, 3));
    EXPECT_EQ(std::string(small_path), path.substr(0, 4));
}

TEST(CrashReportTest, PersistentFGetsReadsLineByLine) {
    char text[] = "one\ntwo\nabcdef";
    // The length leaves out the terminating zero, so the stream ends right after the final f, with
    // no newline.
    FILE* f = fmemopen(text, std::strlen(text), "r");
    ASSERT_NE(f, nullptr);
    char buf[64];
    ASSERT_NE(BT_PersistentFGets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "one\n");
    ASSERT_NE(BT_PersistentFGets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "two\n");
    ASSERT_NE(BT_PersistentFGets(buf, 4, f), nullptr);  // a full buffer ends the line
    EXPECT_STREQ(buf, "abc");
    // The rest of a line that was cut short is delivered by the next call. Reaching the end of the
    // stream after some characters still returns them; null comes only when nothing was left to
    // read.
    ASSERT_NE(BT_PersistentFGets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "def");
    EXPECT_EQ(BT_PersistentFGets(buf, sizeof buf, f), nullptr);
    fclose(f);
}

}  // namespace
