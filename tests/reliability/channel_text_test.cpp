// Channel texts of the full 1023 bytes without a terminating NUL, as a
// faulty or hostile client may leave them: the timer thread reads at most
// 1022 characters of each and never past the channel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/job_runtime.h"
#include "api/reporting.h"
#include "api/runtime_state.h"
#include "api/timer_thread.h"
#include "tests/support/runtime_fixture.h"

namespace {

using namespace ganto_runtime;

// `tail` placed so that it ends at byte `end` (exclusive) of a text filled
// with 'x' to all 1023 bytes.
std::string unterminated(const std::string& tail, size_t end) {
    std::string text(sizeof(MSG_CHANNEL::text), 'x');
    text.replace(end - tail.size(), tail.size(), tail);
    return text;
}

class ChannelTextTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start_attached());
    }
    // Writes all 1023 bytes of the text, no NUL, and marks the channel full.
    void place(MSG_CHANNEL& channel, const std::string& text) {
        ASSERT_EQ(sizeof channel.text, text.size());
        std::memcpy(channel.text, text.data(), text.size());
        __atomic_store_n(&channel.full, 1, __ATOMIC_RELEASE);
    }

    RUNTIME_TEST_CLIENT client_;
};

TEST_F(ChannelTextTest, HeartbeatIsReadUpToItsLastReadableCharacter) {
    const struct {
        const char* what;
        std::string text;
        bool heartbeat;
        double wss;
    } cases[] = {
        {"element ends at the last character read", unterminated("<heartbeat/>", 1022), true, 0},
        {"element's last byte is the 1023rd", unterminated("<heartbeat/>", 1023), false, 0},
        {"number runs to the end of the text", unterminated("<heartbeat/><wss>123456789", 1023),
         true, 12345678},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        ganto_test_seam::set_heartbeat_deadline(0);
        ganto_test_seam::publish(&RUNTIME_STATUS::wss, 0);
        place(client_.segment().heartbeat_in, cases[i].text);
        ASSERT_TRUE(tick(1));
        EXPECT_FALSE(client_.segment().heartbeat_in.has_msg()) << "row " << i;
        EXPECT_EQ(cases[i].heartbeat, timer.heartbeat_giveup_count == timer.interrupt_count + 300)
            << "row " << i << ": " << cases[i].what;
        EXPECT_EQ(cases[i].wss, ganto_published_status().wss.load())
            << "row " << i << ": " << cases[i].what;
    }
}

TEST_F(ChannelTextTest, ControlRequestIsReadUpToItsLastReadableCharacter) {
    place(client_.segment().ctl_in, unterminated("<suspend/>", 1023));
    ASSERT_TRUE(tick(1));
    EXPECT_EQ(0, ganto_published_status().suspended.load())
        << "a request cut by the limit was taken";
    place(client_.segment().ctl_in, unterminated("<suspend/>", 1022));
    ASSERT_TRUE(tick(1));
    EXPECT_EQ(1, ganto_published_status().suspended.load());
    place(client_.segment().ctl_in, std::string(1023, '<'));
    ASSERT_TRUE(tick(1));
    EXPECT_EQ(1, ganto_published_status().suspended.load());
    EXPECT_EQ(0, ganto_published_status().quit_requested.load());
}

// The trickle-down channel is the segment's last: a read past its text
// would leave the block.
TEST_F(ChannelTextTest, TrickleDownChannelAtTheEndOfTheBlock) {
    char name[64];
    (void)ganto_receive_trickle_down(name, sizeof name);
    place(client_.segment().trickle_in, unterminated("<upload_file_status/>", 1023));
    ASSERT_TRUE(tick(1));
    EXPECT_FALSE(client_.segment().trickle_in.has_msg());
    EXPECT_TRUE(upload_file_statuses().empty());
}

}  // namespace
