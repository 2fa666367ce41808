// Shared memory between client and job: channel protocol, the two ways of
// attaching, and the attach at start-up.
#include "api/shmem.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "api/app_ipc.h"
#include "lib/error_numbers.h"
#include "tests/support/runtime_fixture.h"

namespace {

// Checks the single-message channel on its own first, then the memory it lives in. The channel
// tests play both peers on one local object, writing full and text directly where a peer could
// leave odd bytes. The mapped-file and System V tests attach the same memory twice within one
// process, so a message sent through one address must be readable through the other. The last two
// go through attach_client_shm(), which sets the global app_client_shm or leaves it null.
class ChannelTest : public ::testing::Test {
protected:
    // Zeroed, so full is 0 and every test starts with an empty channel.
    MSG_CHANNEL channel_{};
    char buf_[MSG_CHANNEL_BUF_SIZE];
};

TEST_F(ChannelTest, MessageIsTakenOnceAndEmptiesTheSlot) {
    ASSERT_TRUE(channel_.send_msg("<heartbeat/>"));
    ASSERT_TRUE(channel_.get_msg(buf_));
    EXPECT_STREQ(buf_, "<heartbeat/>");
    // get_msg() clears the flag itself, which is what lets the sender write again.
    EXPECT_EQ(channel_.full, 0);
    EXPECT_FALSE(channel_.get_msg(buf_));
}

TEST_F(ChannelTest, EmptyChannelLeavesBufferAlone) {
    std::strcpy(buf_, "untouched");
    EXPECT_FALSE(channel_.get_msg(buf_));
    EXPECT_STREQ(buf_, "untouched");
}

TEST_F(ChannelTest, FullChannelRefusesAndKeepsWaitingMessage) {
    ASSERT_TRUE(channel_.send_msg("first"));
    EXPECT_FALSE(channel_.send_msg("second"));
    ASSERT_TRUE(channel_.get_msg(buf_));
    EXPECT_STREQ(buf_, "first");
}

TEST_F(ChannelTest, AnyNonZeroFullByteCountsAsFull) {
    // The last two values are negative where char is signed, so a test for full > 0 or full == 1
    // would take a waiting message for an empty slot.
    const char values[] = {1, 2, 0x7f, static_cast<char>(0x80), static_cast<char>(0xff)};
    for (std::size_t i = 0; i < sizeof(values); ++i) {
        channel_.full = values[i];
        std::strcpy(channel_.text, "waiting");
        EXPECT_FALSE(channel_.send_msg("new")) << "row " << i;
        ASSERT_TRUE(channel_.get_msg(buf_)) << "row " << i;
        EXPECT_STREQ(buf_, "waiting") << "row " << i;
    }
}

TEST_F(ChannelTest, LongMessageIsCutTo1022Characters) {
    // Longer than a channel can hold: the send still succeeds and the tail is dropped silently.
    std::string long_msg(2000, 'x');
    ASSERT_TRUE(channel_.send_msg(long_msg.c_str()));
    ASSERT_TRUE(channel_.get_msg(buf_));
    EXPECT_EQ(std::string(buf_), long_msg.substr(0, 1022));
}

TEST_F(ChannelTest, UnterminatedTextFromPeerIsCutTo1022Characters) {
    // Leaves no zero byte in the text, so the reader has to set its own limit and terminator
    // instead of trusting the sender's.
    std::memset(channel_.text, 'y', sizeof(channel_.text));
    channel_.full = 1;
    ASSERT_TRUE(channel_.get_msg(buf_));
    EXPECT_EQ(std::strlen(buf_), 1022u);
}

TEST_F(ChannelTest, OverwriteReplacesWaitingMessage) {
    ASSERT_TRUE(channel_.send_msg("old"));
    // Unlike send_msg(), this ignores the full flag, so the waiting message is lost.
    channel_.send_msg_overwrite("new");
    ASSERT_TRUE(channel_.get_msg(buf_));
    EXPECT_STREQ(buf_, "new");
}

TEST(ShmemMmap, RefusesMissingEmptyAndShortFiles) {
    CURRENT_TEMP_DIR slot;
    slot.write("empty", "");
    slot.write("short", std::string(100, '\0'));
    const struct {
        const char* path;
        std::size_t min_size;
    } cases[] = {{"missing", 1}, {"empty", 1}, {"short", sizeof(SHM_SEGMENT)}};
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // Starts as a non-null value, so the check below proves that a failed attach sets the
        // pointer to null instead of leaving it alone.
        void* addr = reinterpret_cast<void*>(1);
        EXPECT_EQ(attach_shmem_mmap(cases[i].path, &addr, cases[i].min_size), ERR_SHMGET)
            << "row " << i;
        EXPECT_EQ(addr, nullptr) << "row " << i;
    }
    // Attaching must not create the file; that is left to create_shmem_mmap().
    EXPECT_FALSE(slot.exists("missing"));
}

TEST(ShmemMmap, CreatorAndJobShareTheFile) {
    CURRENT_TEMP_DIR slot;
    slot.write("seg", "ab");  // shorter than asked: extended
    void* creator = nullptr;
    ASSERT_EQ(create_shmem_mmap("seg", 8192, &creator), 0);
    // From here the region object owns the mapping; the raw pointer is only borrowed.
    SHMEM_REGION owner = SHMEM_REGION::mapped(creator, 8192);
    EXPECT_EQ(slot.read("seg").size(), 8192u);
    APP_CLIENT_SHM creator_handle;
    creator_handle.segment = static_cast<SHM_SEGMENT*>(creator);
    creator_handle.reset_msgs();  // the old bytes "ab" made ctl_in look full

    void* job = nullptr;
    // The size passed here is a lower limit. The mapping covers the whole file, hence 8192 in the
    // region below.
    ASSERT_EQ(attach_shmem_mmap("seg", &job, sizeof(SHM_SEGMENT)), 0);
    SHMEM_REGION job_owner = SHMEM_REGION::mapped(job, 8192);
    ASSERT_TRUE(static_cast<SHM_SEGMENT*>(creator)->ctl_in.send_msg("<quit/>"));
    char buf[MSG_CHANNEL_BUF_SIZE];
    ASSERT_TRUE(static_cast<SHM_SEGMENT*>(job)->ctl_in.get_msg(buf));
    EXPECT_STREQ(buf, "<quit/>");
}

TEST(ShmemMmap, CreateRefusesZeroSize) {
    CURRENT_TEMP_DIR slot;
    void* addr = nullptr;
    // A mapping of length zero cannot exist, so the call fails instead of returning an address.
    EXPECT_EQ(create_shmem_mmap("seg", 0, &addr), ERR_SHMGET);
}

TEST(ShmemSystemV, AttachCreatedSegmentAndDestroyIt) {
    // The low 24 bits come from the process id, so test runs side by side use different segments.
    // Process 4660 (0x1234) gets 0x5a001234.
    const key_t key = static_cast<key_t>(0x5a000000 | (getpid() & 0xffffff));
    // Clears a segment left under this key. Finding none also counts as success.
    ASSERT_EQ(destroy_shmem(key), 0);
    void* creator = nullptr;
    ASSERT_EQ(create_shmem(key, sizeof(SHM_SEGMENT), 0, &creator), 0);
    SHMEM_REGION creator_owner = SHMEM_REGION::system_v(creator);
    void* job = nullptr;
    ASSERT_EQ(attach_shmem(key, &job, sizeof(SHM_SEGMENT)), 0);
    SHMEM_REGION job_owner = SHMEM_REGION::system_v(job);
    ASSERT_TRUE(static_cast<SHM_SEGMENT*>(creator)->heartbeat_in.send_msg("<heartbeat/>"));
    EXPECT_TRUE(static_cast<SHM_SEGMENT*>(job)->heartbeat_in.has_msg());

    void* too_small = nullptr;
    // The system refuses a segment smaller than the size asked for.
    EXPECT_EQ(attach_shmem(key, &too_small, 2 * sizeof(SHM_SEGMENT)), ERR_SHMGET);
    // Both attachments are still open here. The key is gone after the first call, and the second
    // one succeeds because nothing is left to destroy.
    EXPECT_EQ(destroy_shmem(key), 0);
    EXPECT_EQ(destroy_shmem(key), 0);
}

TEST(ShmemSystemV, MissingKeyFails) {
    // A different top byte from the test above keeps the two keys apart within one process.
    const key_t key = static_cast<key_t>(0x5b000000 | (getpid() & 0xffffff));
    ASSERT_EQ(destroy_shmem(key), 0);
    void* addr = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(attach_shmem(key, &addr), ERR_SHMGET);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("shmget in attach_shmem"),
              std::string::npos);
}

TEST(AttachClientShm, MappedFileBecomesTheHandle) {
    CURRENT_TEMP_DIR slot;
    // Must come after slot, so that its segment file is made in the temporary directory.
    RUNTIME_TEST_CLIENT client;
    ASSERT_TRUE(attach_client_shm(-1));
    ASSERT_NE(app_client_shm, nullptr);
    ASSERT_TRUE(client.send(client.segment().trickle_in, "<have_trickle_down/>"));
    EXPECT_TRUE(app_client_shm->segment->trickle_in.has_msg());
    // The handle is global and would otherwise stay set for the tests that follow.
    app_client_shm = nullptr;
}

TEST(AttachClientShm, FailureMeansStandaloneWithNoticeOfMinusOne) {
    CURRENT_TEMP_DIR slot;
    testing::internal::CaptureStderr();
    // No test client was made, so the directory holds no segment file to attach.
    EXPECT_FALSE(attach_client_shm(-1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(app_client_shm, nullptr);
    EXPECT_NE(err.find(" Can't set up shared mem: -1. Will run in standalone mode.\n"),
              std::string::npos)
        << err;
}

}  // namespace
