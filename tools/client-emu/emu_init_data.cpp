// Building and writing the init data of the emulated client.
#include "tools/client-emu/emu_init_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "lib/filesys_handles.h"

namespace {

// Copies `value` into a record's text field, or says that it does not fit.
template <std::size_t N>
bool set_text(char (&field)[N], const std::string& value, const char* option, std::string& error) {
    // One character of the field is kept for the terminator, so a field of 8 takes at most 7
    // characters. A text that is too long is refused, not cut, and the field stays as it was.
    if (value.size() >= N) {
        error = std::string("--") + option + ": at most " + std::to_string(N - 1) + " characters";
        return false;
    }
    std::memcpy(field, value.c_str(), value.size() + 1);
    return true;
}

// A host value cut to its field; the host's own texts are not the user's.
template <std::size_t N>
void set_host_text(char (&field)[N], const std::string& value) {
    // Cuts to N - 1 characters, so a long CPU feature list loses its tail and the last feature
    // kept may be incomplete.
    std::size_t n = std::min(value.size(), N - 1);
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

// Scans /proc/cpuinfo for the first line that starts with `key` and returns the text after the
// colon without its leading blanks. With several processors listed, the first entry wins. A
// missing file, key or value gives an empty string, not an error.
std::string cpuinfo_value(const std::string& key) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // This is a prefix test: "model name" does not match the shorter "model" line, but a key
        // of "model" would also match "model name".
        if (line.compare(0, key.size(), key) != 0) continue;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::size_t start = line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? "" : line.substr(start);
    }
    return "";
}

// Sets the values that hold when neither a base file nor an option gives others. It expects a
// cleared record, since fields it does not name are left alone. The strcpy calls do not check for
// room, so a longer default name must still fit its field.
void set_defaults(APP_INIT_DATA& aid) {
    aid.major_version = 7;
    aid.minor_version = 20;
    aid.release = 2;
    std::strcpy(aid.app_name, "vmcradle");
    std::strcpy(aid.wu_name, "emu_job");
    std::strcpy(aid.result_name, "emu_job_0");
    aid.ncpus = 1;
    aid.fraction_done_start = 0;
    aid.fraction_done_end = 1;
    describe_host(aid.host_info);
}

// Parses the file into the record that already holds the defaults. SCOPED_FILE owns the stream on
// each return path.
int read_base_file(const std::string& path, APP_INIT_DATA& aid, std::string& error) {
    SCOPED_FILE in(std::fopen(path.c_str(), "r"));
    if (!in) {
        error = "cannot read init data file " + path + ": " + std::strerror(errno);
        return -1;
    }
    if (parse_init_data_file(in.get(), aid) != 0) {
        error = "cannot parse init data file " + path;
        return -1;
    }
    return 0;
}

// Takes the credential from the first line of a file, so that the command line carries only a
// path. Lines after the first are ignored.
int read_authenticator(const std::string& path, APP_INIT_DATA& aid, std::string& error) {
    std::ifstream in(path);
    std::string line;
    // An empty file fails here as well, because getline then has nothing to read.
    if (!in || !std::getline(in, line)) {
        error = "cannot read authenticator file " + path;
        return -1;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Carriage returns and blanks at the end are gone by now, so a file with CRLF line ends gives
    // the same credential and they do not count against the field's size.
    return set_text(aid.authenticator, line, "authenticator-file", error) ? 0 : -1;
}

bool apply_texts(const INIT_DATA_SETTINGS& s, APP_INIT_DATA& aid, std::string& error) {
    struct TEXT {
        const std::optional<std::string>& value;
        char* field;
        std::size_t size;
        const char* option;
    };
    const TEXT texts[] = {
        {s.result_name, aid.result_name, sizeof aid.result_name, "result-name"},
        {s.wu_name, aid.wu_name, sizeof aid.wu_name, "wu-name"},
        {s.app_name, aid.app_name, sizeof aid.app_name, "app-name"},
        {s.project_dir, aid.project_dir, sizeof aid.project_dir, "project-dir"},
        {s.user_name, aid.user_name, sizeof aid.user_name, "user-name"},
        {s.team_name, aid.team_name, sizeof aid.team_name, "team-name"},
        {s.p_features, aid.host_info.p_features, sizeof aid.host_info.p_features, "p-features"},
    };
    for (const TEXT& t : texts) {
        if (!t.value) continue;
        if (t.value->size() >= t.size) {
            error = std::string("--") + t.option + ": at most " + std::to_string(t.size - 1) +
                    " characters";
            return false;
        }
        std::memcpy(t.field, t.value->c_str(), t.value->size() + 1);
    }
    return true;
}

// Leaves the field alone when the option was not given; the cast lets the type of the setting
// differ from that of the field.
template <typename T, typename U>
void apply(const std::optional<T>& value, U& field) {
    if (value) field = static_cast<U>(*value);
}

void apply_numbers(const INIT_DATA_SETTINGS& s, APP_INIT_DATA& aid) {
    apply(s.slot_number, aid.slot);
    apply(s.userid, aid.userid);
    apply(s.teamid, aid.teamid);
    apply(s.hostid, aid.hostid);
    apply(s.ncpus, aid.ncpus);
    apply(s.checkpoint_period, aid.checkpoint_period);
    apply(s.user_total_credit, aid.user_total_credit);
    apply(s.host_total_credit, aid.host_total_credit);
    apply(s.wu_cpu_time, aid.wu_cpu_time);
    apply(s.starting_elapsed_time, aid.starting_elapsed_time);
    apply(s.cpu_usage_limit, aid.global_prefs.cpu_usage_limit);
    apply(s.max_bytes_sec_up, aid.global_prefs.max_bytes_sec_up);
    apply(s.max_bytes_sec_down, aid.global_prefs.max_bytes_sec_down);
    apply(s.daily_xfer_limit_mb, aid.global_prefs.daily_xfer_limit_mb);
    // The three parts are replaced together, so a version from the command line never mixes with
    // one from the base file.
    if (s.client_version) {
        aid.major_version = (*s.client_version)[0];
        aid.minor_version = (*s.client_version)[1];
        aid.release = (*s.client_version)[2];
    }
    // The two flags can only switch a setting on; without them the value from the base file or the
    // cleared record stays.
    if (s.using_sandbox) aid.using_sandbox = true;
    if (s.vbox_window) aid.vbox_window = true;
}

}  // namespace

// Clears the record first, so a fact that cannot be found out keeps its cleared value instead of a
// stale one.
void describe_host(HOST_INFO& host) {
    host.clear_host_info();
    set_host_text(host.p_features, cpuinfo_value("flags"));
    set_host_text(host.p_vendor, cpuinfo_value("vendor_id"));
    set_host_text(host.p_model, cpuinfo_value("model name"));
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; the count then falls back to one CPU.
    host.p_ncpus = cpus > 0 ? static_cast<int>(cpus) : 1;
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    // The conversion to double comes before the product, so the number of bytes cannot overflow an
    // integer type.
    if (pages > 0 && page_size > 0) host.m_nbytes = static_cast<double>(pages) * page_size;
    struct utsname name;
    if (uname(&name) == 0) {
        set_host_text(host.os_name, name.sysname);
        set_host_text(host.os_version, name.release);
        set_host_text(host.domain_name, name.nodename);
    }
}

int build_init_data(const EMU_OPTIONS& options, APP_INIT_DATA& out, std::string& error) {
    out.clear();
    set_defaults(out);
    if (!options.init_data_file.empty() &&
        read_base_file(options.init_data_file, out, error) != 0) {
        return -1;
    }
    const INIT_DATA_SETTINGS& s = options.init;
    if (!apply_texts(s, out, error)) return -1;
    if (s.authenticator_file && read_authenticator(*s.authenticator_file, out, error) != 0)
        return -1;
    apply_numbers(s, out);
    // The client takes the checkpoint period from the user's disk interval.
    if (!s.checkpoint_period && options.init_data_file.empty()) {
        out.checkpoint_period = out.global_prefs.disk_interval;
    }
    out.shm_key = options.shm_key;
    return 0;
}

void apply_pref_changes(APP_INIT_DATA& aid, const std::vector<PREF_CHANGE>& changes) {
    for (const PREF_CHANGE& c : changes) {
        if (c.name == "cpu_usage_limit")
            aid.global_prefs.cpu_usage_limit = c.value;
        else if (c.name == "max_bytes_sec_up")
            aid.global_prefs.max_bytes_sec_up = c.value;
        else if (c.name == "max_bytes_sec_down")
            aid.global_prefs.max_bytes_sec_down = c.value;
        else if (c.name == "daily_xfer_limit_mb")
            aid.global_prefs.daily_xfer_limit_mb = c.value;
        else if (c.name == "checkpoint_period")
            aid.checkpoint_period = c.value;
    }
}

int write_slot_init_data(const std::string& slot, const APP_INIT_DATA& aid, std::string& error) {
    std::string path = slot + "/init_data.xml";
    std::string temp = path + ".new";
    (void)unlink(temp.c_str());
    SCOPED_FD fd(retry_on_eintr(
        [&] { return open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }));
    SCOPED_FILE out(fd.valid() ? fdopen(fd.get(), "w") : nullptr);
    if (out) (void)fd.release();
    bool written = out && write_init_data_file(out.get(), aid) == 0;
    bool closed = out && std::fclose(out.release()) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        (void)unlink(temp.c_str());
        return -1;
    }
    return 0;
}
