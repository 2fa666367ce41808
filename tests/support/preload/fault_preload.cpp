// Preloaded into a program under test (LD_PRELOAD): a thread of its own
// waits for the file named in FAULT_FILE_ENV and then faults inside the
// program as its contents say: "segv" (a write through a null pointer),
// "bus" (a read of a mapped page past the end of its file) or "assert" (a
// failed assert). The program's own handlers meet a real fault of its own.
#undef NDEBUG
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cstring>

#include "tests/support/fault_injection.h"

namespace {

// A plain array: the constructor below may run before any dynamic
// initialisation of this library.
char fault_file[4096];

void bus_fault() {
    char path[] = "/tmp/fault-preload-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || ftruncate(fd, 4096) != 0) return;
    unlink(path);
    auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    if (page == MAP_FAILED || ftruncate(fd, 0) != 0) return;
    (void)page[0];
}

void* wait_and_fault(void*) {
    char what[16] = "";
    for (;;) {
        const int fd = open(fault_file, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const ssize_t n = read(fd, what, sizeof what - 1);
            close(fd);
            if (n > 0) break;
        }
        usleep(50 * 1000);
    }
    if (std::strncmp(what, "segv", 4) == 0) *static_cast<volatile int*>(nullptr) = 1;
    if (std::strncmp(what, "bus", 3) == 0) bus_fault();
    if (std::strncmp(what, "assert", 6) == 0) assert(what[0] == '\0' && "injected fault");
    return nullptr;
}

__attribute__((constructor)) void start_fault_thread() {
    const char* file = getenv(FAULT_FILE_ENV);
    if (!file || !*file) return;
    if (std::strlen(file) >= sizeof fault_file) return;
    std::strcpy(fault_file, file);
    // The program's children run without it.
    unsetenv(FAULT_FILE_ENV);
    unsetenv("LD_PRELOAD");
    pthread_t thread;
    if (pthread_create(&thread, nullptr, wait_and_fault, nullptr) == 0) pthread_detach(thread);
}

}  // namespace
