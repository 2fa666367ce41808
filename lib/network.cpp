// Socket helpers: choosing a free local TCP port.
#include "lib/network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include "lib/error_numbers.h"
#include "lib/filesys_handles.h"

int ganto_socket(int& fd, int family) {
    // SOCK_CLOEXEC marks the descriptor atomically, so a command started by
    // another thread in between cannot inherit it.
    int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        std::perror("socket");
        return ERR_SOCKET;
    }
    fd = s;
    return 0;
}

int ganto_get_port(bool is_remote, int& port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(0);
    addr.sin_addr.s_addr = htonl(is_remote ? INADDR_ANY : INADDR_LOOPBACK);

    int fd = -1;
    int retval = ganto_socket(fd, AF_INET);
    if (retval) return retval;
    SCOPED_FD sock(fd);

    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
        return ERR_BIND;
    }
    socklen_t len = sizeof(addr);
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
        return ERR_BIND;
    }
    port = ntohs(addr.sin_port);
    return 0;
}
