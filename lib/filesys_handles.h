// Move-only owners of descriptors and stdio streams, and the one helper that
// repeats a system call interrupted by a signal.
#ifndef LIB_FILESYS_HANDLES_H
#define LIB_FILESYS_HANDLES_H

#include <cerrno>
#include <cstdio>
#include <memory>

// Repeats `call` while it fails with -1 and errno EINTR (the runtime's
// 0.1-second timer signal interrupts blocking calls) and returns its result.
template <typename Call>
auto retry_on_eintr(Call call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Owns one open file descriptor; closes it when destroyed.
class SCOPED_FD {
public:
    SCOPED_FD() = default;
    explicit SCOPED_FD(int fd) : fd_(fd) {}
    ~SCOPED_FD() { reset(); }
    SCOPED_FD(SCOPED_FD&& other) noexcept : fd_(other.release()) {}
    SCOPED_FD& operator=(SCOPED_FD&& other) noexcept;
    SCOPED_FD(const SCOPED_FD&) = delete;
    SCOPED_FD& operator=(const SCOPED_FD&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    [[nodiscard]] int release();
    // Closes the owned descriptor (if any) and takes `fd` instead.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

struct STDIO_CLOSER {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

// Owns one stdio stream; fclose when destroyed.
using SCOPED_FILE = std::unique_ptr<std::FILE, STDIO_CLOSER>;

#endif
