// A fixed-size text buffer for code that runs inside a signal handler: no
// heap, no stdio, no locale; text past the capacity is dropped.
#ifndef LIB_CRASH_TEXT_H
#define LIB_CRASH_TEXT_H

#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "lib/filesys_handles.h"

// Writes all of `data` to `fd`, resuming after partial writes and signals.
// False when the descriptor refuses more.
inline bool crash_write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = retry_on_eintr([&] { return ::write(fd, data, len); });
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

inline void crash_write_str(int fd, const char* text) {
    crash_write_all(fd, text, std::strlen(text));
}

template <std::size_t CAPACITY>
class CRASH_TEXT {
public:
    CRASH_TEXT& add(const char* text) { return add(text, std::strlen(text)); }
    CRASH_TEXT& add(const char* text, std::size_t len) {
        for (std::size_t i = 0; i < len && len_ < CAPACITY; ++i) buf_[len_++] = text[i];
        return *this;
    }
    CRASH_TEXT& add_char(char c) { return add(&c, 1); }
    CRASH_TEXT& add_unsigned(unsigned long long value) { return add_number(value, 10, 0, '0'); }
    CRASH_TEXT& add_signed(long long value) {
        if (value < 0) {
            add_char('-');
            return add_unsigned(0ULL - static_cast<unsigned long long>(value));
        }
        return add_unsigned(static_cast<unsigned long long>(value));
    }
    // Decimal right-aligned in `width` with `pad` ("%3d" is pad ' ', "%.2d" '0').
    CRASH_TEXT& add_padded(unsigned long long value, int width, char pad) {
        return add_number(value, 10, width, pad);
    }
    // "0x" and `digits` lower-case hex digits, zero-filled ("0x%016llx").
    CRASH_TEXT& add_hex_fixed(unsigned long long value, int digits) {
        add("0x");
        return add_number(value, 16, digits, '0');
    }
    // As "%#*llx": "0x" and the digits (a bare "0" for zero), right-aligned
    // in `width` with blanks.
    CRASH_TEXT& add_hex_alt(unsigned long long value, int width) {
        char digits[24];
        int n = format_digits(value, 16, digits);
        int total = value == 0 ? 1 : n + 2;
        for (int i = total; i < width; ++i) add_char(' ');
        if (value == 0) return add_char('0');
        add("0x");
        return add(digits, static_cast<std::size_t>(n));
    }
    // Right-aligns `text` in `width` ("%4s").
    CRASH_TEXT& add_right(const char* text, int width) {
        for (int i = static_cast<int>(std::strlen(text)); i < width; ++i) add_char(' ');
        return add(text);
    }

    const char* data() const { return buf_; }
    std::size_t size() const { return len_; }
    void clear() { len_ = 0; }
    // Writes the text to `fd` and empties the buffer.
    void flush_to(int fd) {
        crash_write_all(fd, buf_, len_);
        len_ = 0;
    }

private:
    static int format_digits(unsigned long long value, unsigned base, char* out) {
        char rev[24];
        int n = 0;
        do {
            rev[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0);
        for (int i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
        return n;
    }
    CRASH_TEXT& add_number(unsigned long long value, unsigned base, int width, char pad) {
        char digits[24];
        int n = format_digits(value, base, digits);
        for (int i = n; i < width; ++i) add_char(pad);
        return add(digits, static_cast<std::size_t>(n));
    }

    char buf_[CAPACITY];
    std::size_t len_ = 0;
};

#endif
