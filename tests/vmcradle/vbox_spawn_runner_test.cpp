// The product's command runner with real processes: the argument vector a
// command line is run as, both output streams and the exit status, the
// time limit and the group kill, the end of a run whose program left
// something running, the environment, and what is never run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "tests/support/vbox_sim_env.h"
#include "vmcradle/vbox.h"

using testing::HasSubstr;

namespace {

// A stand-in VBoxManage that prints each of its arguments on a line of its
// own: the argument vector the command line was run as.
class ArgumentVectorTest : public testing::Test {
protected:
    ArgumentVectorTest() {
        std::string bin = slot.slot_file("bin");
        slot.write("bin/VBoxManage",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
        ::chmod(slot.slot_file("bin/VBoxManage").c_str(), 0755);
        setenv("PATH", (bin + ":" + saved_path.old_value()).c_str(), 1);
    }

    VBOX_TEMP_SLOT slot;
    VBOX_VM vm;
    SAVED_ENV_VAR saved_path{"PATH"};
};

TEST_F(ArgumentVectorTest, HostileValuesArriveAsOneLiteralArgumentEach) {
    const std::string description = "job\"; touch pwned1; echo \"$(touch pwned2)`touch pwned3`";
    const std::string path = slot.slot() + "/a b/'x';touch pwned4 \\ $HOME";
    const std::string count = "2; touch pwned5";
    std::string command = "modifyvm " + vbm_quote(description) + " --medium " + vbm_quote(path) +
                          " --cpus " + vbm_word(count) + " ";
    std::string output;
    ASSERT_EQ(0, vm.vbm_popen(command, output, vbm_once("injection")));
    EXPECT_EQ("[-q]\n[modifyvm]\n[" + description + "]\n[--medium]\n[" + path + "]\n[--cpus]\n[" +
                  count + "]\n",
              output);
    for (const char* name : {"pwned1", "pwned2", "pwned3", "pwned4", "pwned5"}) {
        EXPECT_FALSE(slot.exists(name)) << name;
    }
}

// The traced text and the argument vector run come from the same line: each
// value, in either quoting, arrives as exactly its bytes while the trace and
// the replay file show the quoted line.
TEST_F(ArgumentVectorTest, TracedTextAndArgumentsAgreeForEveryValue) {
    const std::string values[] = {
        "",
        " ",
        "a b",
        "it's",
        "a\"b",
        "$(touch pwned1)",
        "`touch pwned2`",
        "x; touch pwned3",
        "l1\nl2",
        "\\",
        "a\\",
        "*",
        "~",
        "#c",
        "--",
        "$HOME",
        "'\"'\"",
    };
    for (const std::string& value : values) {
        std::string command = "modifyvm " + vbm_quote(value) + " --cpus " + vbm_word(value) + " ";
        const std::string line = "VBoxManage -q " + command;
        std::string output;
        ASSERT_EQ(0, vm.vbm_popen(command, output, vbm_once("agreement"))) << line;
        EXPECT_EQ(line, command);
        EXPECT_EQ("[-q]\n[modifyvm]\n[" + value + "]\n[--cpus]\n" +
                      (value.empty() ? "" : "[" + value + "]\n"),
                  output)
            << line;
        const std::string replay = slot.read("vbox_replay.txt");
        EXPECT_EQ(line + "\n",
                  replay.substr(replay.size() - std::min(replay.size(), line.size() + 1)));
        EXPECT_NE(std::string::npos,
                  slot.read("vbox_trace.txt")
                      .find("\nCommand: " + line + "\nExit Code: 0\nOutput:\n" + output + "\n"))
            << line;
    }
    for (const char* name : {"pwned1", "pwned2", "pwned3"}) EXPECT_FALSE(slot.exists(name)) << name;
}

// The spawn runner itself, with real processes and short time limits.
class SpawnRunnerTest : public testing::Test {
protected:
    int run(const std::string& command, unsigned int timeout = 45) {
        output.clear();
        return runner.run(command, timeout, output, exit_status);
    }
    static bool process_gone(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        std::string::size_type state = line.rfind(')');
        return state != std::string::npos && line.compare(state + 1, 3, " Z ") == 0;
    }
    static bool eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 200; ++i) {
            if (condition()) return true;
            ::usleep(10000);
        }
        return condition();
    }

    VBOX_TEMP_SLOT slot;
    SPAWN_COMMAND_RUNNER runner;
    std::string output;
    int exit_status = -1;
};

TEST_F(SpawnRunnerTest, CapturesBothStreamsAndTheExitStatus) {
    const struct {
        const char* command;
        const char* output;
        int exit_status;
    } cases[] = {
        {"sh -c 'echo out; echo err >&2'", "out\nerr\n", 0},
        {"sh -c 'echo out; echo err >&2; exit 1'", "out\nerr\n", 1},
        {"sh -c 'exit 3'", "", 3},
        {"sh -c 'kill -KILL $$'", nullptr, 128 + SIGKILL},
        {"no-such-program-anywhere", "", 127},
        {"./not-executable", "", 126},
    };
    slot.write("not-executable", "#!/bin/sh\necho never\n");
    for (const auto& c : cases) {
        ASSERT_EQ(0, run(c.command)) << c.command;
        EXPECT_EQ(c.exit_status, exit_status) << c.command;
        if (c.output) {
            EXPECT_EQ(c.output, output) << c.command;
        }
    }
}

TEST_F(SpawnRunnerTest, TimeLimitKillsTheWholeGroupAndReapsIt) {
    const std::string pid_file = slot.slot_file("pid");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-182, run("sh -c 'sleep 60 & echo $! > " + pid_file + "; echo started; wait'", 1));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 10);
    EXPECT_EQ("started\n", output);
    pid_t grandchild = static_cast<pid_t>(std::atol(slot.read("pid").c_str()));
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild); })) << grandchild;
    errno = 0;
    EXPECT_EQ(-1, ::waitpid(-1, nullptr, WNOHANG)) << "a child was left unreaped";
    EXPECT_EQ(ECHILD, errno);
}

TEST_F(SpawnRunnerTest, NoTimeLimitWaitsForTheEnd) {
    ASSERT_EQ(0, run("sh -c 'sleep 1.2; echo late'", 0));
    EXPECT_EQ("late\n", output);
}

TEST_F(SpawnRunnerTest, EndsWithTheProgramEvenWhenSomethingItStartedKeepsTheOutput) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, run("sh -c '(sleep 3 &); echo done'", 45));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.5);
    EXPECT_EQ("done\n", output);
}

TEST_F(SpawnRunnerTest, RunsWithCLocaleAndNoLanguage) {
    SAVED_ENV_VAR saved_all("LC_ALL"), saved_language("LANGUAGE"), saved_lang("LANG");
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    setenv("LANGUAGE", "de:fr", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    ASSERT_EQ(0, run("sh -c 'echo \"$LC_ALL|${LANGUAGE-unset}|$LANG\"'"));
    EXPECT_EQ("C|unset|de_DE.UTF-8\n", output);
    EXPECT_STREQ("de_DE.UTF-8", getenv("LC_ALL")) << "the wrapper's own environment is kept";
}

TEST_F(SpawnRunnerTest, TestSettingShortensEveryLimitButNone) {
    SAVED_ENV_VAR saved(TEST_COMMAND_TIMEOUT_VARIABLE);
    setenv(TEST_COMMAND_TIMEOUT_VARIABLE, "1", 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-182, run("sleep 30", 45));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10);
    EXPECT_EQ(0, run("sleep 1.2", 0));
}

// No shell stands between the wrapper and the program; a line the shell
// would read as more than one plain command runs nothing at all.
TEST_F(SpawnRunnerTest, RunsTheProgramItselfAndNothingElse) {
    ASSERT_EQ(0, run("sh -c 'echo $PPID'"));
    EXPECT_EQ(std::to_string(::getpid()) + "\n", output);
    const std::string pwned = slot.slot_file("pwned");
    for (const std::string& line :
         {"sh -c true; touch " + pwned, "sh -c \"$(touch " + pwned + ")\"", "touch " + pwned + " &",
          "sh > " + pwned}) {
        errno = 0;
        EXPECT_EQ(-108, run(line)) << line;
        EXPECT_EQ(EINVAL, errno) << line;
        EXPECT_FALSE(slot.exists("pwned")) << line;
    }
}

// A program file without a "#!" line is a script, as the shell would run it.
TEST_F(SpawnRunnerTest, FileWithoutInterpreterLineRunsAsAScript) {
    slot.write("plain-script", "echo \"plain $1|$2\"\n");
    ASSERT_EQ(0, ::chmod(slot.slot_file("plain-script").c_str(), 0755));
    ASSERT_EQ(0, run("./plain-script 'a b' \"c\""));
    EXPECT_EQ("plain a b|c\n", output);
    EXPECT_EQ(0, exit_status);
}

}  // namespace
