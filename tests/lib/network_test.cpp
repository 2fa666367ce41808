// Free-port selection and socket creation.
#include "lib/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/error_numbers.h"
#include "lib/filesys_handles.h"
#include "tests/support/child_run.h"

namespace {

// Binds a fresh socket to `address`:`port`; true when that worked.
bool can_bind(in_addr_t address, int port) {
    SCOPED_FD s(socket(AF_INET, SOCK_STREAM, 0));
    if (!s.valid()) return false;
    int on = 1;
    setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(address);
    return bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

TEST(GantoGetPort, GivesABindablePort) {
    const struct {
        bool is_remote;
        in_addr_t address;
    } cases[] = {{false, INADDR_LOOPBACK}, {true, INADDR_ANY}};
    for (const auto& c : cases) {
        int port = -1;
        ASSERT_EQ(ganto_get_port(c.is_remote, port), 0) << "remote " << c.is_remote;
        EXPECT_GT(port, 1023) << "remote " << c.is_remote;
        EXPECT_LE(port, 65535) << "remote " << c.is_remote;
        EXPECT_TRUE(can_bind(c.address, port)) << "remote " << c.is_remote << " port " << port;
    }
}

TEST(GantoSocket, GivesACloseOnExecStreamSocket) {
    int fd = -1;
    ASSERT_EQ(ganto_socket(fd, AF_INET), 0);
    SCOPED_FD owner(fd);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    int type = 0;
    socklen_t len = sizeof(type);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len), 0);
    EXPECT_EQ(type, SOCK_STREAM);
}

// With no descriptor left to the process no socket can be made; the port
// given by the caller must survive. Run in a child to keep the limit there.
TEST(GantoGetPort, NoSocketGivesSocketErrorAndLeavesPortAlone) {
    CHILD_SPEC spec;
    spec.body = [] {
        rlimit none{0, 0};
        setrlimit(RLIMIT_NOFILE, &none);
        int port = 4242;
        int fd = 77;
        const bool socket_refused = ganto_socket(fd, AF_INET) == ERR_SOCKET && fd == 77;
        const bool port_refused = ganto_get_port(false, port) == ERR_SOCKET && port == 4242;
        return socket_refused && port_refused ? 0 : 1;
    };
    CHILD_RESULT child = run_child(spec);
    EXPECT_EQ(child.exit_code(), 0) << child.describe();
}

}  // namespace
