// Helpers shared by the fuzz entry functions: the input as a stdio stream or
// as a NUL-terminated text, and a small reader of input bytes.
#ifndef FUZZ_FUZZ_SUPPORT_H
#define FUZZ_FUZZ_SUPPORT_H

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/filesys_handles.h"

namespace fuzz_support {

// A read-only stdio stream over a private copy of the bytes; NUL bytes are
// part of the stream, as they are in a file.
class MEMORY_STREAM {
public:
    MEMORY_STREAM(const uint8_t* data, size_t size)
        : bytes_(data, data + size), stream_(open(bytes_)) {}
    MEMORY_STREAM(const MEMORY_STREAM&) = delete;
    MEMORY_STREAM& operator=(const MEMORY_STREAM&) = delete;

    FILE* get() const { return stream_.get(); }

private:
    static FILE* open(std::vector<char>& bytes) {
        static char none;
        return fmemopen(bytes.empty() ? &none : bytes.data(), bytes.size(), "rb");
    }
    std::vector<char> bytes_;
    SCOPED_FILE stream_;
};

// The bytes as a text: everything up to the first NUL.
inline std::string as_text(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    return text.c_str();
}

// Takes bytes from the front of the input; 0 once it is used up.
class BYTE_READER {
public:
    BYTE_READER(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t next() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    const uint8_t* rest() const { return data_; }
    size_t rest_size() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

// Writes the bytes to `path`, replacing it; false when that fails.
inline bool write_file(const char* path, const uint8_t* data, size_t size) {
    SCOPED_FILE f(std::fopen(path, "wb"));
    if (!f) return false;
    if (size && std::fwrite(data, 1, size, f.get()) != size) return false;
    return std::fclose(f.release()) == 0;
}

// Ends a fuzzing run when an entry function reports a broken invariant, so
// that the fuzzer keeps the input.
inline void abort_on_failure(const char* failure) {
    if (!failure) return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", failure);
    std::abort();
}

// The private directory of a fuzzing process, emptied and removed at exit.
inline std::string& private_directory() {
    static std::string path;
    return path;
}

inline void remove_private_directory() {
    const std::string& dir = private_directory();
    if (dir.empty()) return;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

// Makes a fresh temporary directory the current directory, for entry
// functions that read and write files of the slot.
inline void enter_private_directory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vmcradle-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()) || chdir(buf.data()) != 0) {
        std::perror("fuzz: private directory");
        std::abort();
    }
    private_directory() = buf.data();
    std::atexit(remove_private_directory);
}

}  // namespace fuzz_support

#endif
