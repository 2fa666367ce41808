// Facts about the real host: processors, memory and the kernel.
#include "tools/vboxsim/sim_host.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "tools/vboxsim/sim_fs.h"

namespace vboxsim {

namespace {

// Gathers processor, memory and kernel facts from sysconf, /proc and uname into one structure.
// Counts from sysconf come first as fallbacks, then the text of /proc/cpuinfo refines them line by
// line, and memory sizes and kernel names follow. A source that cannot be read leaves its fields
// at their defaults, so the caller always gets a usable structure.
std::string value_after_colon(const std::string& line) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) return std::string();
    size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
}

void read_cpuinfo(HOST_FACTS& facts) {
    std::string text;
    if (!read_file("/proc/cpuinfo", text)) return;
    std::istringstream lines(text);
    std::string line;
    // Holds one "physical/core" pair per real core, so hyper-threads that share a core count once:
    // two packages with core ids 0 to 3 give 8.
    std::set<std::string> cores;
    std::string physical = "0";
    while (std::getline(lines, line)) {
        if (line.compare(0, 10, "model name") == 0 && facts.cpu_description.empty()) {
            facts.cpu_description = value_after_colon(line);
        } else if (line.compare(0, 7, "cpu MHz") == 0 && facts.speed_mhz == 0) {
            facts.speed_mhz = std::atoi(value_after_colon(line).c_str());
        } else if (line.compare(0, 5, "flags") == 0 && !facts.hw_virtualization) {
            // The added spaces let the first and last flag match as whole words, and keep a longer
            // flag that merely contains "vmx" from matching.
            std::string flags = " " + value_after_colon(line) + " ";
            facts.hw_virtualization = flags.find(" vmx ") != std::string::npos ||
                                      flags.find(" svm ") != std::string::npos;
        } else if (line.compare(0, 11, "physical id") == 0) {
            // Kept for the "core id" line that follows in the same processor block, since core ids
            // repeat between packages.
            physical = value_after_colon(line);
        } else if (line.compare(0, 7, "core id") == 0) {
            cores.insert(physical + "/" + value_after_colon(line));
        }
    }
    if (!cores.empty()) facts.cores = static_cast<int>(cores.size());
}

// The figures are in kB, so "MemTotal: 16384000 kB" gives 16000; an absent key gives 0.
long long meminfo_mb(const std::string& text, const std::string& key) {
    size_t at = text.find(key + ":");
    if (at == std::string::npos) return 0;
    return std::atoll(text.c_str() + at + key.size() + 1) / 1024;
}

}  // namespace

HOST_FACTS read_host_facts() {
    HOST_FACTS facts;
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    long total = sysconf(_SC_NPROCESSORS_CONF);
    facts.processors_online = online > 0 ? static_cast<int>(online) : 1;
    facts.processors = total > 0 ? static_cast<int>(total) : facts.processors_online;
    // Must be set before cpuinfo is read, which replaces it only when core ids are listed.
    facts.cores = facts.processors;
    read_cpuinfo(facts);
    if (facts.cpu_description.empty()) facts.cpu_description = "Unknown CPU";
    std::string meminfo;
    if (read_file("/proc/meminfo", meminfo)) {
        facts.memory_mb = meminfo_mb(meminfo, "MemTotal");
        facts.memory_available_mb = meminfo_mb(meminfo, "MemAvailable");
    }
    struct utsname names;
    if (uname(&names) == 0) {
        facts.os_release = names.release;
        facts.os_version = names.version;
    }
    return facts;
}

}  // namespace vboxsim
