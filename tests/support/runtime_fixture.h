// Test helpers for the client runtime: a private slot directory made the
// current directory, a test client on the slot's mapped shared memory, and a
// fixture that drives the runtime tick by tick with the process exit replaced.
#ifndef TESTS_SUPPORT_RUNTIME_FIXTURE_H
#define TESTS_SUPPORT_RUNTIME_FIXTURE_H

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "api/app_ipc.h"
#include "api/ganto_api.h"
#include "api/shmem.h"

// A fresh temporary directory that is the current directory for the
// object's lifetime; removed with its contents afterwards.
class RUNTIME_SLOT {
public:
    RUNTIME_SLOT();
    ~RUNTIME_SLOT();
    RUNTIME_SLOT(const RUNTIME_SLOT&) = delete;
    RUNTIME_SLOT& operator=(const RUNTIME_SLOT&) = delete;

    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& content) const;
    // The whole file; nullopt when it does not exist.
    std::optional<std::string> read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::string path_;
    std::string previous_dir_;
};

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

    // How often the process exit was taken, and the last status.
    static int exit_count();
    static int exit_status();

    RUNTIME_SLOT slot_;
};

#endif
