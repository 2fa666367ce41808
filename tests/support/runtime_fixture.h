// Test helpers for the client runtime: a test client on the slot's mapped shared memory, and a
// fixture that drives the runtime tick by tick with the process exit replaced.
#ifndef TESTS_SUPPORT_RUNTIME_FIXTURE_H
#define TESTS_SUPPORT_RUNTIME_FIXTURE_H

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/app_ipc.h"
#include "api/ganto_api.h"
#include "api/shmem.h"
#include "tests/support/temp_dir.h"

// The client's side: creates "ganto_mmap_file" (8192 bytes, all channels
// empty) in the current directory and maps it a second time.
class RUNTIME_TEST_CLIENT {
public:
    RUNTIME_TEST_CLIENT();
    SHM_SEGMENT& segment() const { return *static_cast<SHM_SEGMENT*>(region_.get()); }
    // Places a message for the job; false while the previous one waits.
    bool send(MSG_CHANNEL& channel, const std::string& msg) const;
    // Takes the job's message from a channel, if one waits.
    std::optional<std::string> take(MSG_CHANNEL& channel) const;

private:
    SHMEM_REGION region_;
};

// An init data document that selects the mapped file, with `elements` added.
std::string runtime_init_data(const std::string& elements = "");

// The options the wrapper runs with: owns the slot, watches the client and
// takes control requests.
GANTO_OPTIONS runtime_wrapper_options();

// Resets the runtime, replaces the process exit by a recorder and keeps the
// standard-stream logs where the test runner put them.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The general start-up (no timer thread): 0 or its error.
    int start(const GANTO_OPTIONS& opts);
    // Runs `n` timer ticks; false as soon as one says the thread must end.
    bool tick(int n);
    // Starts with `opts` as a job runs under a client: init data that selects
    // the mapped file, with `elements` added; attached (not standalone).
    void start_attached(const GANTO_OPTIONS& opts = runtime_wrapper_options(),
                        const std::string& elements = "");
    // One second of timer ticks, with a heartbeat so that `client` stays alive.
    void attached_second(const RUNTIME_TEST_CLIENT& client);

    // How often the process exit was taken, and the last status.
    static int exit_count();
    static int exit_status();

    CURRENT_TEMP_DIR slot_;
};

#endif
