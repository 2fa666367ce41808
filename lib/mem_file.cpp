// Memory file: text is appended to a heap buffer grown to the exact size
// needed and written to the stream only by flush.
#include "lib/mem_file.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"

namespace {

// Applies until the first append: grow reallocates to the exact length needed, which may be
// smaller than this.
constexpr size_t INITIAL_SIZE = 65536;
// Formatted texts must fit a work area of this size; longer ones are refused.
constexpr int FORMAT_BUFSIZE = 100000;

// Writers using a memory file cannot recover from running out of memory.
[[noreturn]] void out_of_memory() { std::exit(1); }

}  // namespace

// A failed allocation is tolerated here, because grow passes the null pointer to realloc, which
// then allocates afresh.
MFILE::MFILE() : buf(static_cast<char*>(std::malloc(INITIAL_SIZE))), len(0), file(nullptr) {
    if (buf) buf[0] = 0;
}

MFILE::~MFILE() {
    // An owner that is dropped without close() still writes out its text.
    close();
}

// The source is left without buffer or stream, so its destructor neither frees nor closes what now
// belongs here.
MFILE::MFILE(MFILE&& other) noexcept : buf(other.buf), len(other.len), file(other.file) {
    other.buf = nullptr;
    other.len = 0;
    other.file = nullptr;
}

MFILE& MFILE::operator=(MFILE&& other) noexcept {
    if (this != &other) {
        // Writes out and frees what this object held. It leaves null, 0 and null behind, and the
        // swaps hand that empty state to the other object.
        close();
        std::swap(buf, other.buf);
        std::swap(len, other.len);
        std::swap(file, other.file);
    }
    return *this;
}

int MFILE::open(const char* path, const char* mode) {
    // Text held for an earlier stream goes to that stream. Text collected while no stream was open
    // stays in buf and goes to the new one.
    if (file) {
        (void)flush();
        std::fclose(file);
        file = nullptr;
    }
    file = ganto_fopen(path, mode);
    if (!file) return ERR_FOPEN;
    if (!buf) {
        buf = static_cast<char*>(std::malloc(INITIAL_SIZE));
        if (buf) buf[0] = 0;
        len = 0;
    }
    return 0;
}

// Grows buf to hold n more bytes plus the NUL; false when memory runs out.
bool MFILE::grow(size_t n) {
    // Keeps len + n + 1 within INT_MAX, because len is an int. Comparing n with the room left
    // avoids a sum that could overflow.
    if (n > static_cast<size_t>(INT_MAX - 1 - len)) return false;
    char* grown = static_cast<char*>(std::realloc(buf, len + n + 1));
    // After a failed realloc the old block is still valid and still owned through buf.
    if (!grown) return false;
    buf = grown;
    return true;
}

// The caller must have called grow(n) first; there is no check here. The old NUL is overwritten
// and a new one set after the added bytes.
void MFILE::append(const char* data, size_t n) {
    std::memcpy(buf + len, data, n);
    len += static_cast<int>(n);
    buf[len] = 0;
}

int MFILE::vprintf(const char* format, va_list args) {
    // Measuring uses up a va_list, so it works on a copy and args stays fresh for the real
    // formatting.
    va_list measure;
    va_copy(measure, args);
    int k = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // k does not count the NUL: 99999 passes and 100000 is refused, before buf is touched.
    if (k < 0 || k >= FORMAT_BUFSIZE) {
        std::fprintf(stderr, "ERROR: buffer too small in MFILE::vprintf()\n");
        std::fprintf(stderr, "ERROR: format: %s\n", format);
        std::fprintf(stderr, "ERROR: k=%d, BUFSIZE=%d\n", k, FORMAT_BUFSIZE);
        return -1;
    }
    if (!grow(static_cast<size_t>(k))) {
        std::fprintf(stderr, "ERROR: realloc() failed in MFILE::vprintf(); len %d n %d\n", len, k);
        out_of_memory();
    }
    std::vsnprintf(buf + len, static_cast<size_t>(k) + 1, format, args);
    len += k;
    return k;
}

int MFILE::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vprintf(format, args);
    va_end(args);
    return n;
}

size_t MFILE::write(const void* data, size_t size, size_t nitems) {
    // Dividing finds a product that would overflow size_t before it is computed; the test for 0
    // avoids dividing by zero.
    bool fits = size == 0 || nitems <= SIZE_MAX / size;
    if (!fits || !grow(size * nitems)) {
        std::fprintf(stderr,
                     "ERROR: realloc() failed in MFILE::write(); len %d size %lu nitems %lu\n", len,
                     static_cast<unsigned long>(size), static_cast<unsigned long>(nitems));
        out_of_memory();
    }
    append(static_cast<const char*>(data), size * nitems);
    return nitems;
}

char MFILE::_putchar(char c) {
    if (!grow(1)) {
        std::fprintf(stderr, "ERROR: realloc() failed in MFILE::_putchar(); len %d\n", len);
        out_of_memory();
    }
    append(&c, 1);
    return c;
}

int MFILE::puts(const char* text) {
    size_t n = std::strlen(text);
    if (!grow(n)) {
        std::fprintf(stderr, "ERROR: realloc() failed in MFILE::puts() len %d n %d\n", len,
                     static_cast<int>(n));
        out_of_memory();
    }
    append(text, n);
    return static_cast<int>(n);
}

int MFILE::flush() {
    // Without a stream the held text stays in the buffer.
    if (!file) return ERR_FWRITE;
    size_t n = static_cast<size_t>(len);
    size_t written = n ? std::fwrite(buf, 1, n, file) : 0;
    // The buffer is emptied before the result is checked, so a failed write is not repeated by a
    // later flush or close.
    len = 0;
    if (buf) buf[0] = 0;
    if (written != n) return ERR_FWRITE;
    // fflush must precede fsync: it moves stdio's buffer to the kernel, and fsync can sync just
    // what has arrived there.
    if (std::fflush(file) != 0) return ERR_FFLUSH;
    int fd = fileno(file);
    if (retry_on_eintr([fd] { return ::fsync(fd); }) != 0) return ERR_FSYNC;
    return 0;
}

// The flush result is dropped, so a caller that must know whether the text reached the disk calls
// flush first. A second close finds no stream and a null buffer, and does nothing.
int MFILE::close() {
    if (file) {
        (void)flush();
        std::fclose(file);
        file = nullptr;
    }
    release();
    return 0;
}

// Text still held in buf is not counted until it is flushed.
long MFILE::tell() const { return file ? std::ftell(file) : -1; }

void MFILE::get_buf(char*& out, int& out_len) {
    out = buf;
    out_len = len;
    // Gives up ownership, so release will not free the caller's buffer; a later append allocates a
    // new one through grow.
    buf = nullptr;
    len = 0;
}

void MFILE::release() {
    std::free(buf);
    buf = nullptr;
    len = 0;
}
