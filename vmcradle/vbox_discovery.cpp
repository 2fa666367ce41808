// Finding VirtualBox: its per-user home, version and guest-additions image,
// the extension pack, and whether it answers sensibly at all.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/app_init_data.h"
#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/xml_parser.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"

namespace {

bool contains(const std::string& text, const char* marker) {
    return text.find(marker) != std::string::npos;
}

// VirtualBox's per-user home for this process; in sandbox mode (or without a
// HOME) a directory beside the project, exported for every later VBoxManage.
std::string choose_vbox_home(const APP_INIT_DATA& init_data) {
    std::string home;
    const char* user_home = getenv("VBOX_USER_HOME");
    const char* home_env = getenv("HOME");
    // A VBOX_USER_HOME already in the environment takes precedence over the directory under HOME.
    if (user_home) {
        home = user_home;
    } else if (home_env) {
        home = std::string(home_env) + "/.VirtualBox";
    }
    // This replaces whatever was picked above, even a VBOX_USER_HOME that was set, when the
    // sandbox is in use or HOME is missing.
    if (init_data.using_sandbox || !home_env) {
        home = std::string(init_data.project_dir) + "/../virtualbox";
        if (!ganto_file_exists(home.c_str())) (void)ganto_mkdir(home.c_str());
        // Child processes inherit the variable, which is how later VBoxManage runs reach the same
        // home. A failure is only logged, and the path is returned all the same.
        if (setenv("VBOX_USER_HOME", home.c_str(), 1)) {
            vmcradle_log("Failed to modify the VBOX_USER_HOME path.\n");
        }
    }
    return home;
}

// Whether `line` begins as a release number does: digits, a dot, digits,
// a dot, a digit ("7.0.14r161095", "6.1.38_Ubuntur153438").
bool has_version_form(const std::string& line) {
    std::size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        const std::size_t digits = at;
        while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
        if (at == digits) return false;
        if (part < 2) {
            if (at >= line.size() || line[at] != '.') return false;
            ++at;
        }
    }
    return true;
}

// The version line of `--version`: on Linux the launcher may print a
// WARNING block (the kernel module is not loaded ...) before it. Without a
// line of that form, the first line that is not blank.
std::string version_line(const std::string& output) {
    std::string first;
    std::string::size_type start = 0;
    while (start < output.size()) {
        std::string::size_type end = output.find('\n', start);
        std::string line =
            output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        strip_whitespace(line);
        if (has_version_form(line)) return line;
        if (first.empty()) first = line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return first;
}

}  // namespace

int VBOX_VM::initialize() {
    APP_INIT_DATA init_data;
    ganto_get_init_data_p(&init_data);
    environment_.install_dir.clear();
    environment_.home_dir = choose_vbox_home(init_data);
    int retval = get_version_information(environment_.version);
    if (retval) return retval;
    return get_guest_additions(environment_.guest_additions_iso);
}

int VBOX_VM::get_install_directory(std::string& dir) {
    dir.clear();
    return 0;
}

int VBOX_VM::get_version_information(std::string& version) {
    std::string command = "--version ";
    std::string output;
    int retval = vbm_popen(command, output, vbm_change("version check"));
    version = version_line(output);
    return retval;
}

int VBOX_VM::get_guest_additions(std::string& path) {
    static const char LABEL[] = "Default Guest Additions ISO:";
    std::string command = "list systemproperties";
    std::string output;
    int retval = vbm_popen(command, output, vbm_change("guest additions"));
    std::string::size_type start = output.find(LABEL);
    // Without the label the result is ERR_NOT_FOUND, whatever the command returned, and `path`
    // keeps its former value.
    if (start == std::string::npos) return ERR_NOT_FOUND;
    // sizeof counts the terminating NUL, hence the 1 taken off to land just behind the colon.
    start += sizeof(LABEL) - 1;
    std::string::size_type end = output.find('\n', start);
    path = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    strip_whitespace(path);
    if (path.empty()) return ERR_NOT_FOUND;
    return retval;
}

// The current directory in a buffer that grows as needed, so that a slot
// path of any length is read whole.
bool VBOX_VM::get_slot_directory(std::string& dir) {
    dir.clear();
    // Nine sizes are tried, doubling from 256 to 65536 bytes; a path that does not fit the last
    // one leaves `dir` empty and the result false.
    for (std::size_t size = 256; size <= 65536; size *= 2) {
        std::string buf(size, '\0');
        if (getcwd(&buf[0], size)) {
            // Assigning through c_str() stops at the first NUL, which drops the unused rest of the
            // buffer.
            dir = buf.c_str();
            break;
        }
        // ERANGE alone means the buffer was too small; a larger one would not cure another error.
        if (errno != ERANGE) break;
    }
    return !dir.empty();
}

bool VBOX_VM::is_virtualbox_version_newer(int major, int minor, int release) {
    int vbox_major = 0, vbox_minor = 0, vbox_release = 0;
    if (sscanf(environment_.version.c_str(), "%d.%d.%d", &vbox_major, &vbox_minor, &vbox_release) !=
        3) {
        return false;
    }
    if (vbox_major != major) return vbox_major > major;
    if (vbox_minor != minor) return vbox_minor > minor;
    return vbox_release > release;
}

bool VBOX_VM::is_extpack_installed() {
    std::string command = "list extpacks";
    std::string output;
    int retval = vbm_popen(command, output, vbm_quiet("extpack detection"));
    // Both texts must appear in a successful listing. A failed query counts as not installed, and
    // add_remote_desktop() then carries on without remote desktop.
    return retval == 0 && contains(output, "Oracle VM VirtualBox Extension Pack") &&
           contains(output, "VBoxVRDP");
}

bool VBOX_VM::is_system_ready(std::string& message) {
    std::string command = "list hostinfo ";
    std::string output;
    bool ready = vbm_popen(command, output, vbm_change("host info")) == 0;
    if (output.empty()) {
        vmcradle_log(
            "WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).\n");
        message = "Communication with VM Hypervisor failed. (Possibly Out of Memory).";
        ready = false;
    }
    if (!contains(output, "Processor count:")) {
        vmcradle_log("WARNING: Communication with VM Hypervisor failed.\n");
        message = "Communication with VM Hypervisor failed.";
        ready = false;
    }
    // Tested last and regardless of the earlier results, so that its more specific message
    // replaces a general one set above.
    if (contains(output, "WARNING: The vboxdrv kernel module is not loaded.")) {
        vmcradle_log("WARNING: The vboxdrv kernel module is not loaded.\n");
        vmcradle_log("WARNING: Please update/recompile VirtualBox kernel drivers.\n");
        message = "Please update/recompile VirtualBox kernel drivers.";
        ready = false;
    }
    return ready;
}
