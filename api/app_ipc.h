// The block of shared memory between the client and the job: eight single-slot
// message channels and the job's handle on the attached block.
#ifndef API_APP_IPC_H
#define API_APP_IPC_H

#include <cstddef>

// Longest message a channel carries; longer texts are cut to this length.
constexpr std::size_t MSG_CHANNEL_TEXT_MAX = 1022;
// Size of the caller's buffer for MSG_CHANNEL::get_msg.
constexpr std::size_t MSG_CHANNEL_BUF_SIZE = MSG_CHANNEL_TEXT_MAX + 1;

// One mailbox, written by one process and read by the other. `full` is only
// touched through atomic loads and stores: the writer publishes the text with
// a release store, the reader takes it with an acquire load.
struct MSG_CHANNEL {
    char full;
    char text[1023];

    // Copies a waiting message into buf (at least MSG_CHANNEL_BUF_SIZE bytes)
    // and empties the slot; false, with buf untouched, when nothing waits.
    [[nodiscard]] bool get_msg(char* buf);
    // Places msg in an empty slot; false, changing nothing, when the reader
    // has not taken the previous message yet.
    [[nodiscard]] bool send_msg(const char* msg);
    // Places msg whether or not the slot was full.
    void send_msg_overwrite(const char* msg);
    // True while a message waits in the slot.
    [[nodiscard]] bool has_msg() const;
};

// The client's block: 8192 bytes, the channels in this order.
struct SHM_SEGMENT {
    MSG_CHANNEL ctl_in;        // control requests from the client
    MSG_CHANNEL ctl_out;       // reserved
    MSG_CHANNEL gfx_in;        // reserved
    MSG_CHANNEL gfx_out;       // web-graphics and remote-desktop addresses
    MSG_CHANNEL heartbeat_in;  // the client's heartbeat
    MSG_CHANNEL status_out;    // status reports
    MSG_CHANNEL trickle_out;   // trickle-up and upload notices
    MSG_CHANNEL trickle_in;    // trickle-down and upload-status notices
};

static_assert(sizeof(MSG_CHANNEL) == 1024, "a channel is 1024 bytes");
static_assert(sizeof(MSG_CHANNEL::text) == MSG_CHANNEL_BUF_SIZE,
              "a channel's text holds the longest message and its end");
static_assert(sizeof(SHM_SEGMENT) == 8192, "the segment is 8192 bytes");

// The job's handle on the attached block; the block itself is never detached.
struct APP_CLIENT_SHM {
    SHM_SEGMENT* segment = nullptr;

    // Empties every channel (the creator's operation).
    void reset_msgs();
};

// The runtime's handle: null in standalone mode.
extern APP_CLIENT_SHM* app_client_shm;

// Attaches the client's block as the init data's shm_key names it (-1: the
// file "ganto_mmap_file" in the slot, otherwise a System V key) and makes it
// the runtime's handle. On failure prints the standalone notice, leaves the
// handle null and returns false.
[[nodiscard]] bool attach_client_shm(int shm_key);

#endif
