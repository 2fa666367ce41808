// Tests of the standard-error log set-up, the init data settings and the
// fatal-signal handlers. Anything that redirects a stream or ends the
// process runs in a forked child.
#include "lib/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "lib/error_numbers.h"
#include "tests/support/diag_child.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks how the diagnostics set up the log files, read their settings and react to signals. Tests
// that change streams or handlers run a lambda in a child inside a temporary slot directory; the
// child reports which step failed through its return code, and the parent then examines the exit
// status and the files left behind. The settings tests instead run in the test process, with a
// fixture that switches the working directory and finishes any earlier set-up, because a second
// init without a finish is refused. This constant is the flag value used where a test needs the
// full set-up.
constexpr int RUNTIME_FLAGS = 551;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool ends_with(const std::string& text, const std::string& tail) {
    // The size test has to come first, because the unsigned subtraction would wrap around for a
    // text shorter than the tail.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A write to an inaccessible page: a real fault that no sanitizer intercepts.
void write_to_inaccessible_page() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The volatile access keeps the store from being removed. If no page could be mapped the
    // function just returns, and the caller's next return code exposes it.
    if (page != MAP_FAILED) *static_cast<volatile int*>(page) = 1;
}

TEST(DiagnosticsLogTest, StderrAppendsUnbufferedToTheSlotLog) {
    TEMP_DIR slot;
    // Content from an earlier run makes the difference between appending and overwriting visible.
    slot.write("stderr.txt", "earlier run\n");
    CHILD_RESULT r = diag_run_child(slot.path(), [] {
        if (ganto_init_diagnostics(RUNTIME_FLAGS) != 0) return 1;
        if (!diagnostics_is_flag_set(0x1227)) return 2;
        std::fputs("this run\n", stderr);
        // Killed without any flushing: an unbuffered stream already wrote it.
        raise(SIGKILL);
        return 3;
    });
    // Only the kill gives a signal number. A child that failed a check would have exited with 1 or
    // 2 instead.
    ASSERT_TRUE(r.signal_number() != 0) << r.describe();
    EXPECT_EQ(slot.read("stderr.txt"), "earlier run\nthis run\n");
    // These flags neither archive the previous log nor touch stdout, so neither file may appear.
    EXPECT_FALSE(std::ifstream(slot.file("stderr.old")).good());
    EXPECT_FALSE(std::ifstream(slot.file("stdout.txt")).good());
}

TEST(DiagnosticsLogTest, SecondInitIsRefusedAndLeavesTheStreams) {
    TEMP_DIR slot;
    CHILD_RESULT r = diag_run_child(slot.path(), [] {
        if (ganto_init_diagnostics(RUNTIME_FLAGS) != 0) return 1;
        // The log names are relative, so after this change of directory a second init that
        // reopened its streams would create a file in the new place, and the parent could see it.
        if (mkdir("elsewhere", 0700) != 0 || chdir("elsewhere") != 0) return 2;
        if (ganto_init_diagnostics(RUNTIME_FLAGS) != ERR_INVALID_PARAM) return 3;
        std::fputs("still here\n", stderr);
        // The refused call must leave the first set-up in force, not merely return an error.
        return diagnostics_is_initialized() ? 0 : 4;
    });
    ASSERT_TRUE(r.exit_code() == 0) << r.describe();
    EXPECT_EQ(slot.read("stderr.txt"), "still here\n");
    EXPECT_FALSE(std::ifstream(slot.file("elsewhere/stderr.txt")).good());
}

// Finishing clears the initialized state, which is what lets the same process call init again
// without being refused.
TEST(DiagnosticsLogTest, FinishAllowsANewInit) {
    TEMP_DIR slot;
    CHILD_RESULT r = diag_run_child(slot.path(), [] {
        if (diagnostics_init(DIAG_READ_INIT_DATA, "stdout", "stderr") != 0) return 1;
        if (ganto_finish_diag() != 0 || diagnostics_is_initialized()) return 2;
        return diagnostics_init(DIAG_READ_INIT_DATA, "stdout", "stderr") == 0 ? 0 : 3;
    });
    EXPECT_TRUE(r.exit_code() == 0) << r.describe();
}

// Appending to a log and overwriting it exclude each other, for stderr and for stdout alike. The
// flags must be checked before anything is opened or marked as initialized, or the corrected call
// would be refused as a repeated one.
TEST(DiagnosticsLogTest, ContradictoryFlagsAreRefusedWithoutEffect) {
    const int cases[] = {DIAG_REDIRECT_STDERR | DIAG_OVERWRITE_STDERR,
                         DIAG_REDIRECT_STDOUT | DIAG_OVERWRITE_STDOUT};
    for (int flags : cases) {
        TEMP_DIR slot;
        CHILD_RESULT r = diag_run_child(slot.path(), [flags] {
            if (diagnostics_init(flags, "stdout", "stderr") != ERR_INVALID_PARAM) return 1;
            if (diagnostics_is_initialized()) return 2;
            // A corrected call then succeeds.
            return diagnostics_init(DIAG_REDIRECT_STDERR, "stdout", "stderr") == 0 ? 0 : 3;
        });
        EXPECT_TRUE(r.exit_code() == 0) << "flags " << flags << ": " << r.describe();
        EXPECT_FALSE(std::ifstream(slot.file("stdout.txt")).good()) << "flags " << flags;
    }
}

TEST(DiagnosticsLogTest, ModesOfTheLogs) {
    struct CASE {
        int flags;
        const char* stderr_after;  // content of stderr.txt afterwards
        const char* stderr_old;    // content of stderr.old, or null if absent
        const char* stdout_after;  // content of stdout.txt afterwards
    };
    const CASE cases[] = {
        {DIAG_REDIRECT_STDERR, "old err\nnew err\n", nullptr, "old out\n"},
        {DIAG_OVERWRITE_STDERR, "new err\n", nullptr, "old out\n"},
        {DIAG_REDIRECT_STDERR | DIAG_ARCHIVE_STDERR, "old err\nnew err\n", "old err\n",
         "old out\n"},
        {DIAG_REDIRECT_STDOUT, "old err\n", nullptr, "old out\nnew out\n"},
        {DIAG_OVERWRITE_STDOUT, "old err\n", nullptr, "new out\n"},
    };
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const CASE& c = cases[i];
        TEMP_DIR slot;
        // Both logs exist beforehand in each case, so the stream that was not selected can be
        // shown to be unchanged.
        slot.write("stderr.txt", "old err\n");
        slot.write("stdout.txt", "old out\n");
        CHILD_RESULT r = diag_run_child(slot.path(), [&c] {
            if (diagnostics_init(c.flags, "stdout", "stderr") != 0) return 1;
            // Text goes only to the streams this case has redirected; the others still lead to the
            // child's original output.
            if (c.flags & (DIAG_REDIRECT_STDERR | DIAG_OVERWRITE_STDERR))
                std::fputs("new err\n", stderr);
            if (c.flags & (DIAG_REDIRECT_STDOUT | DIAG_OVERWRITE_STDOUT))
                std::fputs("new out\n", stdout);
            // The flush puts the text into the file before the parent compares it, however the
            // child ends and however stdout is buffered.
            std::fflush(stdout);
            return 0;
        });
        ASSERT_TRUE(r.exit_code() == 0) << "case " << i << ": " << r.describe();
        EXPECT_EQ(slot.read("stderr.txt"), c.stderr_after) << "case " << i;
        EXPECT_EQ(slot.read("stdout.txt"), c.stdout_after) << "case " << i;
        const bool has_old = std::ifstream(slot.file("stderr.old")).good();
        EXPECT_EQ(has_old, c.stderr_old != nullptr) << "case " << i;
        // The null check is needed because a string cannot be compared with a null pointer; null
        // in the table means that the file must be absent.
        if (c.stderr_old) {
            EXPECT_EQ(slot.read("stderr.old"), c.stderr_old) << "case " << i;
        }
    }
}

TEST(DiagnosticsLogTest, LogThatCannotBeOpenedKeepsTheOriginalStderr) {
    TEMP_DIR slot;
    // A directory with the name of the log makes opening it fail for any user, whereas permission
    // bits would not stop root.
    ASSERT_EQ(mkdir(slot.file("stderr.txt").c_str(), 0700), 0);
    CHILD_RESULT r = diag_run_child(slot.path(), [] {
        if (ganto_init_diagnostics(RUNTIME_FLAGS) != ERR_FOPEN) return 1;
        std::fputs("reported where it always went\n", stderr);
        return 0;
    });
    ASSERT_TRUE(r.exit_code() == 0) << r.describe();
    // The parent collects what reaches the child's original stderr, so this shows that the failed
    // attempt did not close or replace the stream.
    EXPECT_EQ(r.err, "reported where it always went\n");
}

TEST(DiagnosticsLogTest, TraceLinesAndLogRotation) {
    TEMP_DIR slot;
    CHILD_RESULT r = diag_run_child(slot.path(), [] {
        if (diagnostics_init(DIAG_REDIRECT_STDERR | DIAG_TRACE_TO_STDERR, "stdout", "stderr") != 0)
            return 1;
        // Only the ending and the opening bracket of a trace line are checked later, because the
        // text between the brackets varies from run to run.
        ganto_trace("first %d", 1);
        if (diagnostics_cycle_logs() != 0) return 2;  // below the 2 MiB maximum: kept
        // Ten bytes is less than even the fixed part of the trace line already written, so the
        // next call has to rotate the log.
        diagnostics_set_max_file_sizes(0, 10);
        if (diagnostics_cycle_logs() != 0) return 3;  // now rotated
        ganto_trace("second");
        return 0;
    });
    ASSERT_TRUE(r.exit_code() == 0) << r.describe();
    // After the rotation the first line is found in the old log alone, and new output goes to a
    // fresh file under the usual name.
    const std::string old_log = slot.read("stderr.old");
    const std::string log = slot.read("stderr.txt");
    EXPECT_TRUE(old_log.size() > 2 && old_log[0] == '[' && ends_with(old_log, "] TRACE: first 1\n"))
        << old_log;
    EXPECT_TRUE(log.size() > 2 && log[0] == '[' && ends_with(log, "] TRACE: second\n")) << log;
    EXPECT_FALSE(contains(log, "first")) << log;
}

// Runs in the test process, which is possible because reading the settings redirects no stream.
// init_data.xml is looked up in the current directory, so the fixture moves into its own directory
// for each test.
class DiagnosticsInitDataTest : public ::testing::Test {
protected:
    // Reads the settings of `init_data` without redirecting any stream.
    int read_settings(const std::string& init_data) {
        // The file must be in place before init, which reads it once. The finish that follows has
        // its result ignored, as there may be nothing to finish.
        slot_.write("init_data.xml", init_data);
        (void)diagnostics_finish();
        return diagnostics_init(DIAG_READ_INIT_DATA, "stdout", "stderr");
    }
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // Remembered so that TearDown can leave the temporary directory before the member that
        // owns it is destroyed.
        previous_dir_ = cwd;
        ASSERT_EQ(chdir(slot_.path().c_str()), 0);
    }
    void TearDown() override {
        (void)diagnostics_finish();
        ASSERT_EQ(chdir(previous_dir_.c_str()), 0);
    }

    TEMP_DIR slot_;
    std::string previous_dir_;
};

// The proxy text is built only when the proxy is enabled, as server, colon and port, with missing
// parts becoming an empty name and 0. A port may be hexadecimal: 0x1F90 is 4096 + 3840 + 144 =
// 8080. A number too large to represent becomes 0, and blanks around a directory are trimmed.
TEST_F(DiagnosticsInitDataTest, ProxyAndDirectories) {
    struct CASE {
        const char* lines;
        bool proxy_enabled;
        const char* proxy;
        const char* ganto_dir;
        const char* symstore;
    };
    const CASE cases[] = {
        {"<use_http_proxy/>\n<http_server_name>proxy.example</http_server_name>\n"
         "<http_server_port>3128</http_server_port>\n",
         true, "proxy.example:3128", "", ""},
        {"<use_http_proxy/>\n", true, ":0", "", ""},
        {"<http_server_name>proxy.example</http_server_name>\n", false, "", "", ""},
        {"<use_http_proxy/>\n<http_server_port>0x1F90</http_server_port>\n", true, ":8080", "", ""},
        {"<use_http_proxy/>\n<http_server_port>99999999999999999999</http_server_port>\n", true,
         ":0", "", ""},
        {"<ganto_dir> /var/lib/ganto </ganto_dir>\n<symstore>http://sym.example/</symstore>\n",
         false, "", "/var/lib/ganto", "http://sym.example/"},
        // Nothing after the end of the document is read.
        {"</app_init_data>\n<use_http_proxy/>\n", false, "", "", ""},
    };
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const CASE& c = cases[i];
        // The wrapper always adds an end tag, so the last case holds two of them and its proxy
        // line lies between the first and the second.
        ASSERT_EQ(read_settings(std::string("<app_init_data>\n") + c.lines + "</app_init_data>\n"),
                  0)
            << "case " << i;
        EXPECT_EQ(diagnostics_is_proxy_enabled(), c.proxy_enabled) << "case " << i;
        EXPECT_EQ(diagnostics_get_proxy(), c.proxy) << "case " << i;
        EXPECT_EQ(diagnostics_get_ganto_dir(), c.ganto_dir) << "case " << i;
        EXPECT_EQ(diagnostics_get_symstore(), c.symstore) << "case " << i;
        EXPECT_EQ(diagnostics_get_ganto_install_dir(), "") << "case " << i;
    }
}

// The fixture's directory is new and empty here, so init finds no file and must succeed with the
// proxy left off.
TEST_F(DiagnosticsInitDataTest, MissingInitDataIsNotAnError) {
    (void)diagnostics_finish();
    EXPECT_EQ(diagnostics_init(DIAG_READ_INIT_DATA, "stdout", "stderr"), 0);
    EXPECT_FALSE(diagnostics_is_proxy_enabled());
    EXPECT_EQ(diagnostics_get_proxy(), "");
}

// The first value given stays in force, and a later call is ignored without an error. The init
// data has no symstore element, so the setting starts out empty.
TEST_F(DiagnosticsInitDataTest, SymstoreIsSetOnlyWhileEmpty) {
    ASSERT_EQ(read_settings("<app_init_data>\n</app_init_data>\n"), 0);
    diagnostics_set_symstore("first");
    diagnostics_set_symstore("second");
    EXPECT_EQ(diagnostics_get_symstore(), "first");
}

// Each signal must produce its own line first, then the report, then the closing line, and end
// with 193 instead of death by the signal.
TEST(DiagnosticsSignalTest, FatalSignalsPrintTheirLineTheReportAndExit193) {
    struct CASE {
        int sig;
        const char* line;
    };
    const CASE cases[] = {
        {SIGSEGV, "SIGSEGV: segmentation violation\n"},
        {SIGABRT, "SIGABRT: abort called\n"},
        {SIGILL, "SIGILL: illegal instruction\n"},
        {SIGBUS, "SIGBUS: bus error\n"},
        {SIGSYS, "SIGSYS: system call given invalid argument\n"},
    };
    for (const CASE& c : cases) {
        TEMP_DIR slot;
        CHILD_RESULT r = diag_run_child(slot.path(), [&c] {
            if (ganto_init_diagnostics(RUNTIME_FLAGS) != 0) return 1;
            // The segmentation fault and the abort are brought about in the real way; the others
            // are only raised. Return code 2 is reached only if the handler came back.
            if (c.sig == SIGSEGV)
                write_to_inaccessible_page();
            else if (c.sig == SIGABRT)
                std::abort();
            else
                raise(c.sig);
            return 2;
        });
        EXPECT_TRUE(r.exit_code() == 193) << c.line << r.describe();
        const std::string log = slot.read("stderr.txt");
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // log begins with the line.
        EXPECT_EQ(log.rfind(c.line, 0), 0u) << log;
        EXPECT_TRUE(contains(log, "Binary Images Description:\n")) << log;
        EXPECT_TRUE(ends_with(log, "\nExiting...\n")) << log;
    }
}

TEST(DiagnosticsSignalTest, SigpipeIsSurvived) {
    TEMP_DIR slot;
    CHILD_RESULT r = diag_run_child(slot.path(), [] {
        if (ganto_init_diagnostics(RUNTIME_FLAGS) != 0) return 1;
        int ends[2];
        if (pipe(ends) != 0) return 2;
        // With the read end closed the pipe has no reader, so the write below raises the signal.
        close(ends[0]);
        errno = 0;
        // The write returns -1 with EPIPE only after the handler has returned, so this also proves
        // that the process was not ended.
        if (write(ends[1], "x", 1) != -1 || errno != EPIPE) return 3;
        std::fputs("carried on\n", stderr);
        return 0;
    });
    ASSERT_TRUE(r.exit_code() == 0) << r.describe();
    EXPECT_EQ(slot.read("stderr.txt"), "SIGPIPE: write on a pipe with no reader\ncarried on\n");
}

TEST(DiagnosticsSignalTest, HangupReturnsAndUnknownSignalsEndTheProcess) {
    TEMP_DIR slot;
    CHILD_RESULT r = diag_run_child(slot.path(), [] {
        if (ganto_init_diagnostics(RUNTIME_FLAGS) != 0) return 1;
        // The handler is set for this signal explicitly, so the test does not depend on init
        // installing it.
        if (ganto_set_signal_handler(SIGHUP, ganto_catch_signal) != 0) return 2;
        raise(SIGHUP);
        // Replaces the usual 193, so the exit code checked below shows that the setting is
        // honoured.
        set_signal_exit_code(77);
        // Calling the handler directly reaches the branch for signals it has no text for, without
        // having to install it for this one. SIGUSR1 is 10 here, which gives the number in the
        // expected line.
        ganto_catch_signal(SIGUSR1);
        return 3;
    });
    EXPECT_TRUE(r.exit_code() == 77) << r.describe();
    const std::string log = slot.read("stderr.txt");
    EXPECT_EQ(log.rfind("SIGHUP: terminal line hangup\nunknown signal 10\n", 0), 0u) << log;
    EXPECT_TRUE(ends_with(log, "\nExiting...\n")) << log;
}

TEST(DiagnosticsSignalTest, IgnoredSignalsAreLeftAloneUnlessForced) {
    TEMP_DIR slot;
    CHILD_RESULT r = diag_run_child(slot.path(), [] {
        // Has to come before the installation, which looks at the current action and leaves an
        // ignored signal as it is.
        std::signal(SIGPIPE, SIG_IGN);
        if (ganto_install_signal_handlers() != 0) return 1;
        struct sigaction action {};
        // A null new action makes sigaction report the current one without changing it.
        sigaction(SIGPIPE, nullptr, &action);
        if (action.sa_handler != SIG_IGN) return 2;
        sigaction(SIGSEGV, nullptr, &action);
        // This flag means that the handler is called with the signal details and the context of
        // the fault, not with the number alone.
        if (!(action.sa_flags & SA_SIGINFO)) return 3;
        // The forcing variant skips the check for ignored signals, so the same signal now gets the
        // handler.
        if (ganto_set_signal_handler_force(SIGPIPE, ganto_catch_signal) != 0) return 4;
        sigaction(SIGPIPE, nullptr, &action);
        return action.sa_handler == ganto_catch_signal ? 0 : 5;
    });
    EXPECT_TRUE(r.exit_code() == 0) << r.describe();
}

// Runs in the test process itself, so the first check relies on no earlier test having set the
// flag.
TEST(DiagnosticsStateTest, AbortedViaGui) {
    EXPECT_FALSE(diagnostics_is_aborted_via_gui());
    EXPECT_EQ(diagnostics_set_aborted_via_gui(), 0);
    EXPECT_TRUE(diagnostics_is_aborted_via_gui());
}

}  // namespace
