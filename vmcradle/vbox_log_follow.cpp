// Recognising VirtualBox's state-change lines in every byte of the log.
#include "vmcradle/vbox_log_follow.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "lib/filesys_handles.h"
#include "vmcradle/vbox_log_copy.h"

namespace {

bool skip_digits(const std::string& line, std::size_t& at, std::size_t at_least) {
    const std::size_t start = at;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    return at - start >= at_least;
}

bool skip_char(const std::string& line, std::size_t& at, char c) {
    if (at >= line.size() || line[at] != c) return false;
    ++at;
    return true;
}

// The position right after "HH:MM:SS.fff[fff] " at the line's start, or npos.
std::size_t after_time_stamp(const std::string& line) {
    std::size_t at = 0;
    if (!skip_digits(line, at, 2) || !skip_char(line, at, ':') || !skip_digits(line, at, 2) ||
        !skip_char(line, at, ':') || !skip_digits(line, at, 2) || !skip_char(line, at, '.') ||
        !skip_digits(line, at, 3) || !skip_char(line, at, ' ')) {
        return std::string::npos;
    }
    return at;
}

bool starts_with_at(const std::string& line, std::size_t at, const char* words) {
    return line.compare(at, std::strlen(words), words) == 0;
}

// "'<NAME>'" at `at`, with at least one character inside; moves past it.
bool skip_quoted(const std::string& line, std::size_t& at) {
    if (!skip_char(line, at, '\'')) return false;
    const std::size_t close = line.find('\'', at);
    if (close == std::string::npos || close == at) return false;
    at = close + 1;
    return true;
}

bool is_console_change(const std::string& line, std::size_t at) {
    static const char WORDS[] = "Console: Machine state changed to ";
    if (!starts_with_at(line, at, WORDS)) return false;
    at += sizeof(WORDS) - 1;
    return skip_quoted(line, at) && at == line.size();
}

bool is_vmm_change(const std::string& line, std::size_t at) {
    static const char WORDS[] = "Changing the VM state from ";
    if (!starts_with_at(line, at, WORDS)) return false;
    at += sizeof(WORDS) - 1;
    if (!skip_quoted(line, at) || !starts_with_at(line, at, " to ")) return false;
    at += 4;
    if (!skip_quoted(line, at)) return false;
    return at == line.size() || (at + 1 == line.size() && line[at] == '.');
}

bool is_guru_meditation(const std::string& line, std::size_t at) {
    static const char WORDS[] = "!!         VCPU";
    if (!starts_with_at(line, at, WORDS)) return false;
    at += sizeof(WORDS) - 1;
    return skip_digits(line, at, 1) && starts_with_at(line, at, ": Guru Meditation");
}

}  // namespace

bool is_state_change_line(const std::string& text) {
    std::string line = text;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t at = after_time_stamp(line);
    if (at == std::string::npos) return false;
    return is_console_change(line, at) || is_vmm_change(line, at) || is_guru_meditation(line, at);
}

void LOG_LINE_READER::read(const VM_LOG_COPY_STATE& copy,
                           const std::function<void(const std::string&, bool)>& take) {
    if (!copy.valid || !copy.copy.valid()) return;
    if (!started_ || copy.device != device_ || copy.inode != inode_ || copy.copied_size < offset_) {
        started_ = true;
        device_ = copy.device;
        inode_ = copy.inode;
        offset_ = 0;
        partial_.clear();
    }
    char buffer[65536];
    while (offset_ < copy.copied_size) {
        const off_t wanted = std::min<off_t>(sizeof(buffer), copy.copied_size - offset_);
        const ssize_t n =
            retry_on_eintr([&] { return pread(copy.copy.get(), buffer, wanted, offset_); });
        if (n <= 0) break;
        offset_ += n;
        const char* end = buffer + n;
        for (const char* p = buffer; p < end;) {
            const char* line_feed = static_cast<const char*>(std::memchr(p, '\n', end - p));
            const char* piece_end = line_feed ? line_feed : end;
            // One byte past the limit shows that the line is longer.
            const std::size_t room = partial_.size() <= longest_kept_line_
                                         ? longest_kept_line_ + 1 - partial_.size()
                                         : 0;
            partial_.append(p, std::min<std::size_t>(room, piece_end - p));
            if (!line_feed) break;
            take(partial_, partial_.size() <= longest_kept_line_);
            partial_.clear();
            p = line_feed + 1;
        }
    }
}

int VBOX_LOG_FOLLOWER::follow(const VM_LOG_COPY_STATE& copy, std::string& last_change) {
    int changes = 0;
    lines_.read(copy, [&](const std::string& line, bool whole) {
        if (whole && is_state_change_line(line)) {
            ++changes;
            last_change = line;
        }
    });
    return changes;
}
