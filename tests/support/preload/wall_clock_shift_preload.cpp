// Preloaded into a program under test (LD_PRELOAD): every reading of the
// wall clock comes out moved by the shift that the file named in
// WALL_SHIFT_FILE_ENV holds; the steady clock is left alone. The file is
// mapped once, so a shift the test writes later shows at the next reading.
// Built without sanitizers: it only adds a number to what the next
// definition (the sanitizer's interceptor, or the C library) returns.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "tests/support/wall_clock_shift.h"

namespace {

std::atomic<const std::int64_t*> shift_word{nullptr};

std::int64_t shift_seconds() {
    const std::int64_t* word = shift_word.load(std::memory_order_acquire);
    return word ? __atomic_load_n(word, __ATOMIC_RELAXED) : 0;
}

bool is_wall_clock(clockid_t id) {
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_TAI ||
           id == CLOCK_REALTIME_ALARM;
}

template <typename FUNCTION>
FUNCTION next_definition(const char* name) {
    return reinterpret_cast<FUNCTION>(dlsym(RTLD_NEXT, name));
}

using CLOCK_GETTIME = int (*)(clockid_t, timespec*);
using GETTIMEOFDAY = int (*)(timeval*, void*);
using TIME = time_t (*)(time_t*);

CLOCK_GETTIME real_clock_gettime() {
    static const CLOCK_GETTIME f = next_definition<CLOCK_GETTIME>("clock_gettime");
    return f;
}

GETTIMEOFDAY real_gettimeofday() {
    static const GETTIMEOFDAY f = next_definition<GETTIMEOFDAY>("gettimeofday");
    return f;
}

TIME real_time() {
    static const TIME f = next_definition<TIME>("time");
    return f;
}

__attribute__((constructor)) void map_shift_file() {
    if (const char* path = getenv(WALL_SHIFT_FILE_ENV)) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            void* mapped = mmap(nullptr, sizeof(std::int64_t), PROT_READ, MAP_SHARED, fd, 0);
            close(fd);
            if (mapped != MAP_FAILED) shift_word.store(static_cast<const std::int64_t*>(mapped));
        }
    }
    // The program's children run on the real time.
    unsetenv("LD_PRELOAD");
    unsetenv(WALL_SHIFT_FILE_ENV);
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t id, timespec* ts) noexcept {
    const int rc = real_clock_gettime()(id, ts);
    if (rc == 0 && is_wall_clock(id)) ts->tv_sec += shift_seconds();
    return rc;
}

int gettimeofday(timeval* __restrict tv, void* __restrict tz) noexcept {
    const int rc = real_gettimeofday()(tv, tz);
    if (rc == 0) tv->tv_sec += shift_seconds();
    return rc;
}

time_t time(time_t* out) noexcept {
    const time_t now = real_time()(nullptr) + shift_seconds();
    if (out) *out = now;
    return now;
}

}  // extern "C"
