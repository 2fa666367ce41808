// Fuzz entry for the timer thread's handling of the client's messages: the
// input fills the heartbeat, control and trickle-down channels (texts that
// need not be terminated) and the runtime runs timer ticks over them.
#ifndef FUZZ_CHANNEL_ENTRY_H
#define FUZZ_CHANNEL_ENTRY_H

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>

#include "api/app_ipc.h"
#include "api/job_runtime.h"
#include "api/reporting.h"
#include "api/runtime_state.h"
#include "api/timer_thread.h"
#include "fuzz/fuzz_support.h"

namespace fuzz_channels {

// Messages in the input are separated by this byte.
constexpr uint8_t MESSAGE_SEPARATOR = 0xFF;
constexpr int CHANNEL_COUNT = 3;

struct MODE {
    bool runtime_acts;
    bool watch_process;
    bool trickle_downs;
    bool auto_status;
    char filler;  // what fills a channel text after a short message
    int extra_ticks;
};

inline MODE read_mode(fuzz_support::BYTE_READER& in) {
    const uint8_t flags = in.next();
    const uint8_t ticks = in.next();
    return MODE{(flags & 1) != 0,
                (flags & 2) != 0,
                (flags & 4) != 0,
                (flags & 8) != 0,
                (flags & 16)   ? '<'
                : (flags & 32) ? 'x'
                               : '\0',
                ticks % 25};
}

// The wrapper's options, or with the runtime acting itself inside a
// critical section (so that an abort never writes a crash report here).
inline void set_up_runtime(const MODE& mode, SHM_SEGMENT& segment) {
    using namespace ganto_runtime;
    static APP_CLIENT_SHM handle;
    reset_runtime_state();
    options.watch_client = 1;
    options.accept_control = 1;
    options.auto_status = mode.auto_status ? 1 : 0;
    if (mode.runtime_acts) {
        options.runtime_acts = 1;
        checkpoint.in_critical_section = 1;
    }
    if (mode.watch_process) {
        client.client_pid = static_cast<int>(getpid());
        timer.interrupt_count = 95;  // the process probe runs on tick 100
    }
    std::memset(static_cast<void*>(&segment), 0, sizeof segment);
    handle.segment = &segment;
    app_client_shm = &handle;
    if (mode.trickle_downs) {
        char name[64];
        (void)ganto_receive_trickle_down(name, sizeof name);
    }
}

// Places `msg` in an empty channel, cut to the channel's 1023 bytes; the
// rest of the text is the filler, so that a long or filled text has no NUL.
inline void place(MSG_CHANNEL& channel, const std::string& msg, char filler) {
    std::memset(channel.text, filler, sizeof channel.text);
    std::memcpy(channel.text, msg.data(), std::min(msg.size(), sizeof channel.text));
    __atomic_store_n(&channel.full, 1, __ATOMIC_RELEASE);
}

inline const char* check_status() {
    const RUNTIME_STATUS& s = ganto_published_status();
    for (int flag : {s.heartbeat_lost.load(), s.suspended.load(), s.quit_requested.load(),
                     s.reread_requested.load(), s.abort_requested.load(), s.net_suspended.load()}) {
        if (flag != 0 && flag != 1) return "a status flag is neither 0 nor 1";
    }
    if (!std::isfinite(s.wss.load()) || !std::isfinite(s.max_wss.load())) {
        return "a working-set size is not finite";
    }
    return nullptr;
}

}  // namespace fuzz_channels

// Two bytes of mode, then messages separated by 0xFF, dealt in turn to the
// heartbeat, control and trickle-down channels; each tick refills every
// channel the runtime emptied.
inline const char* fuzz_channel_input(const uint8_t* data, size_t size) {
    using namespace fuzz_channels;
    static SHM_SEGMENT segment;
    fuzz_support::BYTE_READER in(data, size);
    const MODE mode = read_mode(in);
    std::deque<std::string> queues[CHANNEL_COUNT];
    std::string current;
    int channel_index = 0;
    for (size_t i = 0; i <= in.rest_size(); ++i) {
        if (i == in.rest_size() || in.rest()[i] == MESSAGE_SEPARATOR) {
            queues[channel_index++ % CHANNEL_COUNT].push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(in.rest()[i]);
        }
    }
    set_up_runtime(mode, segment);
    MSG_CHANNEL* channels[CHANNEL_COUNT] = {&segment.heartbeat_in, &segment.ctl_in,
                                            &segment.trickle_in};
    const char* failure = nullptr;
    for (int tick = 0; !failure; ++tick) {
        bool placed = false;
        for (int c = 0; c < CHANNEL_COUNT; ++c) {
            if (queues[c].empty() || channels[c]->has_msg()) continue;
            place(*channels[c], queues[c].front(), mode.filler);
            queues[c].pop_front();
            placed = true;
        }
        if (!placed && tick > mode.extra_ticks) break;
        if (!timer_thread_tick()) break;
        failure = check_status();
    }
    ganto_runtime::reset_runtime_state();
    app_client_shm = nullptr;
    return failure;
}

#endif
