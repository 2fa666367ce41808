// Assembles the crash report: what crashed, on which system and when, the
// backtrace, the crashed thread's registers and the loaded images. Nothing
// here allocates or uses stdio at crash time.
#include "lib/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "lib/crash_backtrace.h"
#include "lib/crash_text.h"
#include "lib/error_numbers.h"
#include "lib/filesys_handles.h"

namespace {

// Writes the crash report to descriptor 2, section by section, from fixed buffers on the stack, so
// the sections already written survive if a later one faults. crash_report_prepare does the work
// that has to come early: it loads the unwinder and stores the UTC offset that
// write_report_heading reads. print_crash_report then runs the sections in a fixed order: heading,
// backtrace, registers, images. Each section gets its descriptor as an argument and depends on no
// earlier one.
constexpr int REPORT_FD = 2;
// Seconds to add to UTC. It is 0 until crash_report_prepare stores a value, so an unprepared
// report shows UTC.
std::atomic<long> local_utc_offset{0};

// Reads at most `size` - 1 bytes of a small file; the text is terminated.
bool read_text_file(const char* path, char* out, std::size_t size) {
    // Terminated up front, so a failed open still leaves an empty string; write_report_heading
    // uses the buffer without checking the second read.
    out[0] = '\0';
    SCOPED_FD fd(retry_on_eintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid()) return false;
    std::size_t len = 0;
    // A read may return less than asked, so this repeats until end of file, an error or a full
    // buffer. A size of 1024 takes at most 1023 bytes, and the rest of a longer file is dropped.
    while (len + 1 < size) {
        ssize_t n = retry_on_eintr([&] { return ::read(fd.get(), out + len, size - 1 - len); });
        if (n <= 0) break;
        len += static_cast<std::size_t>(n);
    }
    out[len] = '\0';
    return len > 0;
}

// The value of `key` ("NAME=") at the start of a line of an os-release text,
// without surrounding quotes. False when the key is absent.
bool os_release_value(const char* text, const char* key, char* out, std::size_t size) {
    const std::size_t key_len = std::strlen(key);
    for (const char* line = text; *line;) {
        const char* end = std::strchr(line, '\n');
        if (!end) end = line + std::strlen(line);
        // Only a key at the first byte of a line matches, so NAME= is not found inside
        // PRETTY_NAME=.
        if (static_cast<std::size_t>(end - line) >= key_len &&
            std::strncmp(line, key, key_len) == 0) {
            const char* v = line + key_len;
            const char* v_end = end;
            if (v < v_end && (*v == '"' || *v == '\'')) {
                ++v;
                // A value that is one lone quote is empty by now; without the first test its quote
                // would be removed twice and the length below would go negative.
                if (v < v_end && (v_end[-1] == '"' || v_end[-1] == '\'')) --v_end;
            }
            std::size_t n = static_cast<std::size_t>(v_end - v);
            // A long value is cut to fit. `size` must be at least 1.
            if (n >= size) n = size - 1;
            std::memcpy(out, v, n);
            out[n] = '\0';
            return true;
        }
        line = *end ? end + 1 : end;
    }
    return false;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(long long days, long long& year, unsigned& month, unsigned& day) {
    // Moves day 0 to 0000-03-01. With years that start in March the leap day comes last, so one
    // formula gives all month starts.
    days += 719468;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so a negative count is
    // lowered first to round down: -1 becomes -146097 and gives era -1, which keeps doe within 0
    // to 146096.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365. For 1970-01-01, days is 719468, era 4, doe
    // 135080, yoe 369 and doy 306.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and each run of five from March or August has 153 days. Doy
    // 306 gives mp 10, day 1 and month 1; January belongs to the March year before, so 1969
    // becomes 1970 below.
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// A whole text of decimal digits (strtol is not safe in a signal handler).
bool parse_decimal(const char* text, long& value) {
    value = 0;
    if (!*text) return false;
    for (; *text; ++text) {
        // On failure `value` keeps the digits read so far, so callers must test the result first.
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + (*text - '0');
    }
    return true;
}

// Index of the calling thread among the process's threads, by thread id.
std::size_t calling_thread_index() {
    // Record layout of the raw getdents64 call, used because opendir allocates. The name runs on
    // past its one declared byte, within d_reclen.
    struct linux_dirent64 {
        unsigned long long d_ino;
        long long d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[1];
    };
    const long self = ::syscall(SYS_gettid);
    SCOPED_FD dir(retry_on_eintr(
        [] { return ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!dir.valid()) return 0;
    // Counts the threads with a smaller id, so directory order does not matter: among threads 100,
    // 104 and 109, thread 104 has index 1.
    std::size_t index = 0;
    alignas(8) char buf[4096];
    for (;;) {
        long n = ::syscall(SYS_getdents64, dir.get(), buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            auto* d = reinterpret_cast<linux_dirent64*>(buf + off);
            long tid = 0;
            // The entries "." and ".." fail parse_decimal and are not counted.
            if (parse_decimal(d->d_name, tid) && tid < self) ++index;
            off += d->d_reclen;
        }
    }
    return index;
}

void write_report_heading(int fd) {
    CRASH_TEXT<4096> text;
    char name[256];
    char path[4096];
    if (GetNameOfAndPathToThisProcess(name, sizeof name, path, sizeof path) == 0) {
        text.add("\nCrashed executable name: ").add(name).add("\n");
    }
    text.add("built using GANTO library version ").add(CRASH_REPORT_LIBRARY_VERSION).add("\n");
    utsname uts{};
    const bool have_uname = ::uname(&uts) == 0;
    if (have_uname) {
        text.add("Machine type ").add(uts.machine).add(" (");
        text.add_unsigned(sizeof(void*) * 8).add("-bit executable)\n");
    }
    // Flushed before the calls below, which write straight to the descriptor and would otherwise
    // come out first.
    text.flush_to(fd);

    char os_release[1024];
    if (!read_text_file("/etc/os-release", os_release, sizeof os_release)) {
        read_text_file("/usr/lib/os-release", os_release, sizeof os_release);
    }
    crash_report_write_system_version(fd, os_release, have_uname ? uts.release : "");
    crash_report_write_time(fd, ::time(nullptr), local_utc_offset.load());
    crash_write_str(fd, "\n");
}

struct IMAGE_WALK {
    int fd;
    char exe_path[4096];
};

int write_image_lines(dl_phdr_info* info, size_t, void* data) {
    auto* walk = static_cast<IMAGE_WALK*>(data);
    // The loader gives the main program an empty name, so its path from /proc/self/exe is used.
    const char* path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : walk->exe_path;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        // Return addresses lie in executable segments, so only those are listed; an image with
        // several gets several lines.
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
        const unsigned long long start = info->dlpi_addr + ph.p_vaddr;
        // The longest line is 18 + 3 + 18 + 1 + 4095 + 1 = 4136 characters with a full exe_path,
        // so it fits.
        CRASH_TEXT<4200> line;
        line.add_hex_alt(start, 18).add(" - ").add_hex_alt(start + ph.p_memsz, 18);
        line.add(" ").add(path).add("\n");
        line.flush_to(walk->fd);
    }
    // A non-zero result would end the walk at this image.
    return 0;
}

}  // namespace

void crash_report_prepare() {
    // The first backtrace loads the unwinder; doing it now keeps the
    // loader out of the crash path.
    void* frames[4];
    (void)backtrace(frames, 4);
    // localtime_r may take locks and read time zone files, so it runs here and not in a handler.
    // The stored offset does not follow a later clock change until the next call.
    time_t now = ::time(nullptr);
    tm local{};
    if (localtime_r(&now, &local)) local_utc_offset.store(local.tm_gmtoff);
}

int GetNameOfAndPathToThisProcess(char* name, int name_size, char* path, int path_size) {
    if (name_size <= 0 || path_size <= 0) return ERR_NOT_FOUND;
    name[0] = '\0';
    path[0] = '\0';
    char buf[4096];
    // readlink adds no terminator, so one byte is kept free for it.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ERR_NOT_FOUND;
    buf[n] = '\0';
    // The name is taken from the whole link text, so it is right even when `path` is too small for
    // the full path.
    const char* base = std::strrchr(buf, '/');
    base = base ? base + 1 : buf;
    std::size_t path_len =
        std::min(static_cast<std::size_t>(n), static_cast<std::size_t>(path_size - 1));
    std::memcpy(path, buf, path_len);
    path[path_len] = '\0';
    std::size_t name_len = std::min(std::strlen(base), static_cast<std::size_t>(name_size - 1));
    std::memcpy(name, base, name_len);
    name[name_len] = '\0';
    return 0;
}

char* BT_PersistentFGets(char* buf, int size, FILE* f) {
    if (size <= 0) return nullptr;
    int len = 0;
    while (len < size - 1) {
        // Cleared so that the EINTR test sees only an error from this read.
        errno = 0;
        int c = std::fgetc(f);
        if (c == EOF) {
            if (std::ferror(f) && errno == EINTR) {
                std::clearerr(f);
                continue;
            }
            break;
        }
        buf[len++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[len] = '\0';
    // Text before end of file or an error still counts as a line. A size of 1 has room for the
    // terminator alone and gives null.
    return len > 0 ? buf : nullptr;
}

void crash_report_write_system_version(int fd, const char* os_release, const char* kernel) {
    CRASH_TEXT<1024> text;
    char pretty[256];
    char name[256];
    char version[256];
    if (os_release_value(os_release, "PRETTY_NAME=", pretty, sizeof pretty)) {
        text.add("System version: ").add(pretty);
    } else if (os_release_value(os_release, "NAME=", name, sizeof name)) {
        text.add("System version: ").add(name);
        if (os_release_value(os_release, "VERSION_ID=", version, sizeof version)) {
            text.add(" ").add(version);
        }
    }
    // The kernel is added only after a system name; otherwise the line stays empty.
    if (text.size() > 0 && kernel && *kernel) text.add(" kernel ").add(kernel);
    text.add("\n");
    text.flush_to(fd);
}

void crash_report_write_time(int fd, time_t t, long utc_offset) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long long local = static_cast<long long>(t) + utc_offset;
    long long days = local / 86400;
    long long secs = local % 86400;
    // The remainder takes the sign of the dividend, so times before 1970 borrow a day: -1 gives
    // day -1 and second 86399, or 23:59:59 on 31 December 1969.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    long long year = 0;
    unsigned month = 1, day = 1;
    civil_from_days(days, year, month, day);
    // Adding 11 keeps the sum positive, as the remainder is at least -6. Day 0 gives 11 % 7 = 4,
    // Thu; day -1 gives 10 % 7 = 3, Wed.
    const long long weekday = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday
    CRASH_TEXT<64> text;
    text.add(kDays[weekday]).add(" ").add(kMonths[month - 1]);
    // Width 3 includes the blank after the month: day 5 gets two blanks, day 15 one.
    text.add_padded(day, 3, ' ').add(" ");
    text.add_padded(static_cast<unsigned long long>(secs / 3600), 2, '0').add(":");
    text.add_padded(static_cast<unsigned long long>(secs / 60 % 60), 2, '0').add(":");
    text.add_padded(static_cast<unsigned long long>(secs % 60), 2, '0').add(" ");
    text.add_signed(year).add("\n");
    text.flush_to(fd);
}

void crash_report_write_thread_state(int fd, std::size_t thread_index, const ucontext_t& context) {
    struct REGISTER {
        const char* name;
        unsigned long long value;
    };
    const greg_t* g = context.uc_mcontext.gregs;
    // One 64-bit slot packs three selectors: cs in bits 0 to 15, gs in 16 to 31 and fs in 32 to
    // 47.
    const auto csgsfs = static_cast<unsigned long long>(g[REG_CSGSFS]);
    auto reg = [g](int index) { return static_cast<unsigned long long>(g[index]); };
    const REGISTER registers[] = {
        {"rax", reg(REG_RAX)},   {"rbx", reg(REG_RBX)},           {"rcx", reg(REG_RCX)},
        {"rdx", reg(REG_RDX)},   {"rdi", reg(REG_RDI)},           {"rsi", reg(REG_RSI)},
        {"rbp", reg(REG_RBP)},   {"rsp", reg(REG_RSP)},           {"r8", reg(REG_R8)},
        {"r9", reg(REG_R9)},     {"r10", reg(REG_R10)},           {"r11", reg(REG_R11)},
        {"r12", reg(REG_R12)},   {"r13", reg(REG_R13)},           {"r14", reg(REG_R14)},
        {"r15", reg(REG_R15)},   {"rip", reg(REG_RIP)},           {"rfl", reg(REG_EFL)},
        {"cs", csgsfs & 0xffff}, {"fs", (csgsfs >> 32) & 0xffff}, {"gs", (csgsfs >> 16) & 0xffff},
    };
    CRASH_TEXT<2048> text;
    text.add("Thread ").add_unsigned(thread_index);
    text.add(" crashed with X86 Thread State (64-bit):\n");
    const std::size_t count = sizeof registers / sizeof registers[0];
    for (std::size_t i = 0; i < count; ++i) {
        text.add(" ").add_right(registers[i].name, 4).add(": ");
        text.add_hex_fixed(registers[i].value, 16);
        // Four registers to a row; the second test ends the short last row, which holds only the
        // 21st.
        if (i % 4 == 3 || i + 1 == count) text.add("\n");
    }
    text.add("\n");
    text.flush_to(fd);
}

void crash_report_write_images(int fd) {
    crash_write_str(fd, "Binary Images Description:\n");
    IMAGE_WALK walk{};
    walk.fd = fd;
    ssize_t n = ::readlink("/proc/self/exe", walk.exe_path, sizeof walk.exe_path - 1);
    // A failed readlink gives -1, which must not be used as an index; the path is then empty.
    walk.exe_path[n > 0 ? n : 0] = '\0';
    dl_iterate_phdr(write_image_lines, &walk);
    crash_write_str(fd, "\n");
}

void print_crash_report(const ucontext_t* signal_context) {
    ucontext_t own{};
    const ucontext_t* context = signal_context;
    // `own` lives in this frame, so the pointer stays valid for the whole report. If getcontext
    // fails, the context stays null and the register section is left out.
    if (!context && getcontext(&own) == 0) context = &own;
    write_report_heading(REPORT_FD);
    crash_write_backtrace(REPORT_FD, context);
    crash_write_str(REPORT_FD, "\n");
    if (context) crash_report_write_thread_state(REPORT_FD, calling_thread_index(), *context);
    crash_report_write_images(REPORT_FD);
}

void PrintBacktrace() { print_crash_report(nullptr); }
