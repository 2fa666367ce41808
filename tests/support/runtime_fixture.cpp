// Test helpers for the client runtime.
#include "tests/support/runtime_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/job_runtime.h"
#include "api/runtime_start.h"
#include "api/runtime_state.h"
#include "api/timer_thread.h"
#include "lib/diagnostics.h"

namespace {

// The exit hook is a plain function without a context argument, so its record lives at file level
// and SetUp must clear it for each test.
int recorded_exits = 0;
int recorded_status = -1;

// Unlike a real exit this returns, so the code that asked to exit carries on running within the
// test.
void record_exit(int status) {
    ++recorded_exits;
    recorded_status = status;
}

}  // namespace

RUNTIME_TEST_CLIENT::RUNTIME_TEST_CLIENT() {
    void* addr = nullptr;
    if (create_shmem_mmap("ganto_mmap_file", sizeof(SHM_SEGMENT), &addr) != 0) std::abort();
    region_ = SHMEM_REGION::mapped(addr, sizeof(SHM_SEGMENT));
}

bool RUNTIME_TEST_CLIENT::send(MSG_CHANNEL& channel, const std::string& msg) const {
    return channel.send_msg(msg.c_str());
}

// An empty optional means no message was waiting, which keeps that case apart from a message with
// empty text.
std::optional<std::string> RUNTIME_TEST_CLIENT::take(MSG_CHANNEL& channel) const {
    char buf[MSG_CHANNEL_BUF_SIZE];
    if (!channel.get_msg(buf)) return std::nullopt;
    return std::string(buf);
}

// The elements are placed inside the root, behind the key, and should end with their own newline
// to keep one element per line.
std::string runtime_init_data(const std::string& elements) {
    return "<app_init_data>\n<shm_key>-1</shm_key>\n" + elements + "</app_init_data>\n";
}

GANTO_OPTIONS runtime_wrapper_options() {
    GANTO_OPTIONS opts;
    opts.owns_slot = 1;
    opts.watch_client = 1;
    opts.accept_control = 1;
    return opts;
}

void RuntimeTest::SetUp() {
    ganto_runtime::reset_runtime_state();
    recorded_exits = 0;
    recorded_status = -1;
    ganto_set_exit_function(record_exit);
    // Initialised diagnostics without redirection keep stderr on the runner.
    if (!diagnostics_is_initialized()) (void)diagnostics_init(0, "stdout", "stderr");
}

void RuntimeTest::TearDown() {
    // The thread is stopped before the state is reset, so that no tick runs against state being
    // cleared.
    stop_timer_thread();
    ganto_runtime::reset_runtime_state();
    app_client_shm = nullptr;
    ganto_set_exit_function(nullptr);
}

int RuntimeTest::start(const GANTO_OPTIONS& opts) {
    return ganto_runtime::runtime_general_init(opts);
}

// Stops at the first tick that returns false, leaving the remaining ones unrun; n of 0 gives true.
bool RuntimeTest::tick(int n) {
    for (int i = 0; i < n; ++i) {
        if (!timer_thread_tick()) return false;
    }
    return true;
}

void RuntimeTest::start_attached(const GANTO_OPTIONS& opts, const std::string& elements) {
    slot_.write("init_data.xml", runtime_init_data(elements));
    ASSERT_EQ(start(opts), 0);
    ASSERT_FALSE(ganto_is_standalone());
}

void RuntimeTest::attached_second(const RUNTIME_TEST_CLIENT& client) {
    (void)client.send(client.segment().heartbeat_in, "<heartbeat/>");
    ASSERT_TRUE(tick(10));
}

int RuntimeTest::exit_count() { return recorded_exits; }
int RuntimeTest::exit_status() { return recorded_status; }
