// Running the client emulator in tests: a fixture with a private slot that
// runs the emulator (alone or with the test binary as the job) and reads its
// report, and helpers over a parsed report.
#ifndef TESTS_SUPPORT_CLIENT_EMU_RUN_H
#define TESTS_SUPPORT_CLIENT_EMU_RUN_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_run.h"
#include "tests/support/client_emu_child.h"
#include "tests/support/e2e_json.h"
#include "tests/support/temp_dir.h"

// The `channel` of every message of a run, in order.
std::vector<std::string> client_emu_channels(const JSON_VALUE& run);
// Whether some event text of a run contains `text`.
bool client_emu_has_event(const JSON_VALUE& run, const std::string& text);

#ifdef VMCRADLE_BIN_DIR
class ClientEmuTest : public ::testing::Test {
protected:
    std::string slot() const { return dir_.file("slot"); }
    std::string report_path() const { return dir_.file("report.json"); }

    // The emulator on its own.
    CHILD_RESULT run_emu(const std::vector<std::string>& args, const std::string& input = "",
                         const std::vector<std::string>& env = {}) const {
        CHILD_SPEC spec;
        spec.argv = {VMCRADLE_BIN_DIR "/client-emu"};
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.environment = environment_with(env);
        spec.input = input;
        spec.time_limit = 120;
        return run_child(spec);
    }

    // The emulator with this binary as the job in `mode`, a private slot, a
    // report and a safety timeout, which `args` may replace.
    CHILD_RESULT run_job(const std::string& mode, std::vector<std::string> args,
                         std::vector<std::string> env = {}, const std::string& input = "") {
        std::vector<std::string> all = {
            "--slot",    slot(), "--report",  report_path(),
            "--timeout", "60",   "--wrapper", client_emu_child_program()};
        all.insert(all.end(), args.begin(), args.end());
        env.push_back(std::string(CLIENT_EMU_CHILD_ENV) + "=" + mode);
        env.push_back("GTEST_FILTER=*");
        CHILD_RESULT result = run_emu(all, input, env);
        load_report();
        return result;
    }

    void load_report() {
        std::string error;
        report_ok_ = parse_json(dir_.read("report.json"), report_, error);
        if (!report_ok_) ADD_FAILURE() << "report: " << error;
    }

    // Lines the child job noted.
    std::vector<std::string> child_seen() const {
        std::vector<std::string> lines;
        std::string text = dir_.read("slot/" + std::string(CLIENT_EMU_CHILD_LOG));
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    TEMP_DIR dir_;
    JSON_VALUE report_;
    bool report_ok_ = false;
};
#endif

#endif
