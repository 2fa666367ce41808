// The prefix of the runtime's lines in the job's log.
#ifndef API_MSG_PREFIX_H
#define API_MSG_PREFIX_H

#include <cstddef>

// "%H:%M:%S (pid):" into buf (bounded by size, always terminated); returns buf.
char* ganto_msg_prefix(char* buf, std::size_t size);

#endif
