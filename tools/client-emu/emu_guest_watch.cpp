// Following the slot's logs during a run.
#include "tools/client-emu/emu_guest_watch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lib/filesys_handles.h"

namespace {

constexpr double LOOK_SECONDS = 1;
constexpr std::size_t READ_MAX = 1 << 20;

// Lines of the wrapper's log that tell of a value or file it will not use.
constexpr const char* IGNORED_MARKERS[] = {
    "parse_job_file(): line ", "parse_job_file(): <",   "Refusing ",
    "failed to copy '",        "trickle trigger file ", "--checkpoint_offset",
};
// Of those, lines that tell of a trickle file kept, not dropped.
constexpr const char* KEPT_MARKERS[] = {" kept for the next "};

// The firmware's words for a disk it cannot boot (SeaBIOS; VirtualBox's BIOS).
constexpr const char* NO_BOOT_MARKERS[] = {"No bootable device", "No bootable medium"};
// The hypervisor's own cause of a failed start, in its log.
constexpr const char* START_CAUSE_MARKERS[] = {"QEMU: failed to start: ", "Power up failed"};

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The text after "YYYY-MM-DD HH:MM:SS (PID): ".
std::string after_prefix(const std::string& line) {
    std::size_t close = line.find("): ");
    if (close == std::string::npos || line.empty() || line[0] < '0' || line[0] > '9') return "";
    return line.substr(close + 3);
}

// The complete lines appended to `path` since `offset`; a file that shrank
// (a new log) is read from its start.
std::vector<std::string> new_lines(const std::string& path, long& offset, std::string& partial) {
    std::vector<std::string> lines;
    SCOPED_FILE file(std::fopen(path.c_str(), "r"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return lines;
    long size = std::ftell(file.get());
    if (size < offset) {
        offset = 0;
        partial.clear();
    }
    if (size == offset || std::fseek(file.get(), offset, SEEK_SET) != 0) return lines;
    std::string text(static_cast<std::size_t>(std::min<long>(size - offset, READ_MAX)), '\0');
    text.resize(std::fread(&text[0], 1, text.size(), file.get()));
    offset += static_cast<long>(text.size());
    partial += text;
    std::size_t start = 0;
    for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(partial.substr(start, end - start));
    }
    partial.erase(0, start);
    return lines;
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
}

long file_size(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

void add_once(std::vector<std::string>& list, const std::string& text) {
    for (const std::string& t : list) {
        if (t == text) return;
    }
    list.push_back(text);
}

}  // namespace

std::string ignored_value_text(const std::string& log_line) {
    std::string text = after_prefix(log_line);
    if (text.empty()) return "";
    for (const char* kept : KEPT_MARKERS) {
        if (contains(text, kept)) return "";
    }
    for (const char* marker : IGNORED_MARKERS) {
        if (text.compare(0, std::char_traits<char>::length(marker), marker) != 0) continue;
        if (std::string(marker) == "trickle trigger file " && !contains(text, "removing it")) {
            return "";
        }
        if (std::string(marker) == "--checkpoint_offset" && !contains(text, "ignored")) return "";
        return text;
    }
    return "";
}

void GUEST_WATCH::begin(const std::string& slot, RUN_RECORD& run, const RUN_RECORD* previous,
                        double life_sign_limit) {
    *this = GUEST_WATCH();
    slot_ = slot;
    log_offset_ = run.log_start;
    // VBox.log of an earlier run is read again only once the machine starts anew.
    vm_log_offset_ = file_size(slot + "/VBox.log");
    started_ = run.started;
    life_sign_limit_ = life_sign_limit;
    slot_names_ = names_in(slot);
    if (previous) {
        double at = previous->checkpoints.empty()
                        ? 0
                        : previous->checkpoints.back().time - previous->started;
        run.elapsed_base =
            previous->checkpoints.empty() ? previous->elapsed_base : previous->elapsed_base + at;
    }
}

bool GUEST_WATCH::shared_changed() const {
    for (const std::string& name : names_in(slot_ + "/shared")) {
        if (!slot_names_.count(name)) return true;
    }
    return false;
}

void GUEST_WATCH::read_wrapper_log(double now, RUN_RECORD& run, const TELL& tell) {
    for (const std::string& line : new_lines(slot_ + "/stderr.txt", log_offset_, log_partial_)) {
        std::string ignored = ignored_value_text(line);
        if (!ignored.empty()) add_once(run.warnings, ignored);
        std::string text = after_prefix(line);
        std::size_t seen = text.find(" seen: the job ends in ");
        if (text.compare(0, 24, "completion trigger file ") == 0 && seen != std::string::npos &&
            completion_ends_ < 0) {
            completion_ends_ = now + std::atof(text.c_str() + seen + 23);
            tell(text);
        }
    }
}

void GUEST_WATCH::read_machine_log(RUN_RECORD& run, const TELL& tell) {
    for (const std::string& line :
         new_lines(slot_ + "/VBox.log", vm_log_offset_, vm_log_partial_)) {
        std::size_t guest = line.find("Guest Log: ");
        if (guest != std::string::npos && line.find("Guest Log: BIOS: ") == std::string::npos) {
            alive_ = true;
        }
        for (const char* marker : NO_BOOT_MARKERS) {
            if (!contains(line, marker) || no_boot_) continue;
            no_boot_ = true;
            std::string said = line.substr(line.find(marker));
            std::string text = "the guest's firmware found no bootable device (\"" + said +
                               "\" in VBox.log): the disk image does not boot; check it with "
                               "client-emu --check";
            add_once(run.warnings, text);
            tell(text + "; aborting the job");
        }
        for (const char* marker : START_CAUSE_MARKERS) {
            std::size_t at = line.find(marker);
            if (at != std::string::npos) add_once(run.machine_causes, line.substr(at));
        }
    }
}

bool GUEST_WATCH::look(double now, RUN_RECORD& run, const TELL& tell) {
    if (now < next_look_) return false;
    next_look_ = now + LOOK_SECONDS;
    read_wrapper_log(now, run, tell);
    read_machine_log(run, tell);
    if (!alive_ && (run.last_status.fraction_done > 0 || shared_changed())) alive_ = true;
    if (!alive_ && !silence_told_ && life_sign_limit_ > 0 && now - started_ >= life_sign_limit_) {
        silence_told_ = true;
        char text[512];
        std::snprintf(text, sizeof text,
                      "no sign of life from the guest in %g s: no guest line in VBox.log, no "
                      "progress, nothing new in shared; look at VBox.log in the slot (firmware "
                      "and console lines), check the disk with client-emu --check, and see that "
                      "the guest mounts shared and writes its progress file",
                      life_sign_limit_);
        add_once(run.warnings, text);
        tell(text);
    }
    if (no_boot_ && !abort_asked_) {
        abort_asked_ = true;
        return true;
    }
    return false;
}

void GUEST_WATCH::finish(RUN_RECORD& run) {
    TELL quiet = [](const std::string&) {};
    read_wrapper_log(next_look_, run, quiet);
    read_machine_log(run, quiet);
}

std::string GUEST_WATCH::state(double now) const {
    if (completion_ends_ < 0) return "";
    double left = completion_ends_ - now;
    char text[64];
    std::snprintf(text, sizeof text, "completion file seen: ending in %.0f s", left > 0 ? left : 0);
    return text;
}
