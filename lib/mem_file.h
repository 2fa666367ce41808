// Memory file: collects a whole file's text in memory and writes it to its
// stream in one piece, followed by a sync to disk.
#ifndef LIB_MEM_FILE_H
#define LIB_MEM_FILE_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

class MFILE {
public:
    char* buf;   // malloc'd, NUL-terminated after every append; owned
    int len;     // bytes held in buf
    FILE* file;  // owned once opened

    MFILE();
    // Closes the stream if it is still open, writing out what is held.
    ~MFILE();
    MFILE(const MFILE&) = delete;
    MFILE& operator=(const MFILE&) = delete;
    MFILE(MFILE&& other) noexcept;
    MFILE& operator=(MFILE&& other) noexcept;

    // Opens the stream: 0, or ERR_FOPEN. Allocates buf again if it was given away.
    [[nodiscard]] int open(const char* path, const char* mode);

    // Append text; printf/vprintf return the characters added, or -1 (and add
    // nothing) when the text needs more than 99999 characters. Running out
    // of memory ends the process with status 1.
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int vprintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    size_t write(const void* data, size_t size, size_t nitems);
    char _putchar(char c);
    int puts(const char* text);

    // Writes the held text to the stream (len becomes 0 in any case), flushes
    // and syncs it: 0, ERR_FWRITE (short write or no stream), ERR_FFLUSH (flush) or ERR_FSYNC
    // (sync).
    [[nodiscard]] int flush();
    // Flushes and closes the stream if open, frees buf; returns 0.
    int close();
    // The stream's position, -1 without a stream.
    long tell() const;
    // Hands buf and len to the caller, who frees buf with free(); buf becomes
    // null and len 0.
    void get_buf(char*& out, int& out_len);

private:
    [[nodiscard]] bool grow(size_t n);
    void append(const char* data, size_t n);
    void release();
};

#endif
