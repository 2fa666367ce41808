// The runtime's two records: the services a job asks for, and the status
// through which the timer thread tells the main program what the client
// wants.
#ifndef API_RUNTIME_STATUS_H
#define API_RUNTIME_STATUS_H

#include <atomic>

// The services a job asks of the runtime; 0 is off, anything else on.
struct GANTO_OPTIONS {
    int reserved = 0;            // not read
    int owns_slot = 0;           // slot lock, "ganto_finish_called" on success
    int watch_client = 0;        // heartbeat and client-process watch
    int accept_control = 0;      // suspend/resume/quit/abort/reread requests
    int auto_status = 0;         // the timer thread sends status reports itself
    int runtime_acts = 0;        // the runtime carries requests out itself
    int forked_worker = 0;       // the job runs in a forked child
    int manage_descendants = 0;  // suspend/resume/kill descendant processes
};

// What the client has asked for, as seen by the timer thread. The timer
// thread writes the fields and the main program reads them (and consumes
// reread_requested) without a lock, so every field is an atomic word.
struct RUNTIME_STATUS {
    std::atomic<int> heartbeat_lost{0};
    std::atomic<int> suspended{0};
    std::atomic<int> quit_requested{0};
    std::atomic<int> reread_requested{0};
    std::atomic<int> abort_requested{0};
    std::atomic<double> wss{0};
    std::atomic<double> max_wss{0};
    std::atomic<int> net_suspended{0};

    RUNTIME_STATUS() = default;
    RUNTIME_STATUS(const RUNTIME_STATUS& other) { *this = other; }
    RUNTIME_STATUS& operator=(const RUNTIME_STATUS& other);
};

#endif
