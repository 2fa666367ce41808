// Socket helpers: choosing a free local TCP port.
#ifndef LIB_NETWORK_H
#define LIB_NETWORK_H

// A close-on-exec stream socket of `family` into `fd`: 0, or ERR_SOCKET (after
// printing the system's error) when none can be created.
[[nodiscard]] int ganto_socket(int& fd, int family);

// A TCP port that was free a moment ago, bound on every interface when
// `is_remote`, on 127.0.0.1 otherwise: 0, ERR_SOCKET or ERR_BIND ("bind() failed").
// Not reserved: another process may take it before the caller uses it.
[[nodiscard]] int ganto_get_port(bool is_remote, int& port);

#endif
