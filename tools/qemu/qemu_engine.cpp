// Starting QEMU machines and keeping their disk overlays and snapshots.
#include "tools/qemu/qemu_engine.h"

#include <cerrno>
#include <cstdlib>

#include "tools/qemu/image/disk_format.h"
#include "tools/qemu/memory_state.h"
#include "tools/qemu/qemu_paths.h"
#include "tools/qemu/qemu_supervisor.h"
#include "tools/qemu/qemu_tools.h"
#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_fs.h"

namespace vboxqemu {

namespace {

using vboxsim::ATTACHMENT;
using vboxsim::CONTEXT;
using vboxsim::MACHINE_CONFIG;

// Implements vboxsim's machine engine with QEMU: it checks and prepares a machine, launches its
// supervisor, and handles the snapshots of a machine that is not running. Each hard disk works on
// a qcow2 overlay that qemu-img makes once; snapshots live inside these overlays, tagged with the
// snapshot's uuid. check_start has to come before launch, because it creates the overlays that
// QEMU is told to open. The engine class has no fields: what it must remember is on disk, in the
// overlays, the resume note and the accelerator cache.
const double IMAGE_TOOL_SECONDS = 60;

std::string accelerator_cache(const CONTEXT& ctx) {
    return vboxsim::join_path(ctx.home, "vboxsim/qemu/accelerator");
}

// Reports the error and returns the failing exit code, so that check_start can pass it on
// directly; 0 there means the machine may start.
int start_refused(const CONTEXT& ctx, const std::string& message, uint32_t code) {
    vboxsim::API_ERROR error{message, code, "Console", "IConsole", "", "", 0};
    error.callee = false;
    error.context_line = false;
    vboxsim::report_api_error(ctx, error);
    return vboxsim::EXIT_FAILED;
}

// Changes ASCII letters only, whatever the locale, so the other bytes of a UTF-8 name stay as they
// are.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// Success needs both a finished run and exit status 0. Otherwise `problem` gets the tool's own
// output without its final newlines, or a fixed text when it printed nothing or did not finish.
bool run_image_tool(const std::vector<std::string>& arguments, std::string& problem) {
    PROGRAM_RESULT r = run_program(arguments, IMAGE_TOOL_SECONDS);
    if (r.ran && r.exit_status == 0) return true;
    std::string output = r.output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    problem =
        r.ran ? (output.empty() ? "qemu-img failed" : output) : "qemu-img did not finish in time";
    return false;
}

// An overlay over the medium; a machine that keeps its memory gets a copy
// instead where the medium's format would keep QEMU from saving memory.
std::vector<std::string> overlay_command(const std::string& qemu_img, const MACHINE_CONFIG& m,
                                         const std::string& medium, const std::string& overlay) {
    // For a machine that keeps memory, disk.vdi is converted whole into a qcow2 file of its own,
    // while disk.qcow2 gets a thin overlay. A thin overlay stores only what differs from the
    // medium, so the medium must stay unchanged and in place as long as the overlay is used. -F
    // states the medium's format so that QEMU need not guess it.
    std::string format = image_format(medium);
    if (machine_keeps_memory(m) && format_blocks_memory(format)) {
        return {qemu_img, "convert", "-q", "-f", format, "-O", "qcow2", medium, overlay};
    }
    return {qemu_img, "create", "-q", "-f", "qcow2", "-b", medium, "-F", format, overlay};
}

// Every hard disk gets a qcow2 overlay over its medium, made on first use:
// the medium itself (a VDI, say) cannot hold snapshots.
bool ensure_overlays(const MACHINE_CONFIG& m, std::string& problem) {
    std::string qemu_img = find_qemu_img();
    for (const ATTACHMENT& a : m.attachments) {
        if (a.type != "hdd") continue;
        std::string overlay = overlay_path(m, a);
        // An existing overlay holds the guest's writes and its snapshots; making it again would
        // lose them.
        if (is_file_follow_symlinks(overlay.c_str())) continue;
        if (qemu_img.empty()) {
            problem = "qemu-img";
            return false;
        }
        if (!vboxsim::make_directories(m.snapshot_folder())) {
            problem = "cannot make " + m.snapshot_folder();
            return false;
        }
        if (!run_image_tool(overlay_command(qemu_img, m, a.medium_path, overlay), problem)) {
            return false;
        }
    }
    return true;
}

// Drives without a medium have no path and are passed over. Floppy images are looked for here too,
// although medium_format_problem leaves them out.
const ATTACHMENT* missing_medium(const MACHINE_CONFIG& m) {
    for (const ATTACHMENT& a : m.attachments) {
        if (!a.medium_path.empty() && !is_file_follow_symlinks(a.medium_path.c_str())) return &a;
    }
    return nullptr;
}

// The first medium whose bytes are not the format the machine will open it
// as, told about the maintainer's own file rather than the overlay over it.
std::string medium_format_problem(const MACHINE_CONFIG& m) {
    for (const ATTACHMENT& a : m.attachments) {
        if (a.medium_path.empty() || (a.type != "hdd" && a.type != "dvddrive")) continue;
        // A hard disk must hold what image_format reads from its name, because qemu-img is told
        // that format: a raw file called disk.vdi is refused here.
        std::string expected = a.type == "dvddrive" ? "iso" : image_format(a.medium_path);
        std::string problem = disk_format_problem(a.medium_path, expected);
        if (!problem.empty())
            return "Could not open the medium '" + a.medium_path + "': " + problem;
    }
    return "";
}

bool is_overlay_name(const std::string& name) {
    const std::string suffix = "}.qcow2";
    // The length test asks for at least one character between the braces: {a}.qcow2 has 9
    // characters and passes, {}.qcow2 has 8 and does not. remove_machine_files deletes what
    // matches, so a looser test would delete more.
    return name.size() > suffix.size() + 1 && name[0] == '{' &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string program_text(const std::string& found, const char* variable) {
    const char* configured = std::getenv(variable);
    std::string how = configured != nullptr && *configured != '\0'
                          ? std::string(" ($") + variable + ")"
                          : " (on PATH)";
    return (found.empty() ? std::string("not found") : found) + how;
}

std::string accelerator_text(const CONTEXT& ctx) {
    const char* forced = std::getenv("VBOXQEMU_ACCEL");
    if (forced != nullptr && std::string(forced) == "tcg") {
        return "tcg, forced by $VBOXQEMU_ACCEL=tcg";
    }
    std::string cache = accelerator_cache(ctx);
    std::string cached;
    // Both accelerator names, kvm and tcg, have three letters, so the cut drops whatever follows
    // the name in the cache.
    std::string last = vboxsim::read_file(cache, cached) ? "last probe chose " + cached.substr(0, 3)
                                                         : "not probed yet";
    return "kvm where /dev/kvm runs a probe guest in time, else tcg\n"
           "                   (" +
           last + "; kept in " + cache + ")";
}

class QEMU_ENGINE : public vboxsim::MACHINE_ENGINE {
public:
    std::string description() const override {
        return "VBoxManage on QEMU, of vmcradle: Oracle VirtualBox's command-line manager with "
               "every\n"
               "machine run as a real QEMU process. It is not VirtualBox: the remote desktop is "
               "VNC,\n"
               "and snapshots of machines with a shared folder or floppy keep the disks only\n"
               "(tools/qemu/README.md).\n";
    }

    std::string settings_text(const CONTEXT& ctx, const vboxsim::SIM_SETTINGS&) const override {
        return "  QEMU             " + program_text(find_qemu_system(), "VBOXQEMU_QEMU") + "\n" +
               "  qemu-img         " + program_text(find_qemu_img(), "VBOXQEMU_QEMU_IMG") + "\n" +
               "  accelerator      " + accelerator_text(ctx) + "\n" + "  run files        " +
               vboxsim::join_path(ctx.home, "vboxsim/qemu/<machine uuid>/") + "\n";
    }

    // The step that writes comes last: first the tools, then the presence of the media, their
    // format, and only then the overlays. A machine refused for a missing or mislabelled medium
    // thus gets no new overlay, and the message names the medium itself.
    int check_start(const CONTEXT& ctx, const MACHINE_CONFIG& m) const override {
        if (find_qemu_system().empty()) {
            return start_refused(ctx,
                                 "QEMU is not installed: qemu-system-x86_64 was not found on PATH "
                                 "(install the qemu-system-x86 package)",
                                 vboxsim::NS_ERROR_FAILURE);
        }
        if (find_qemu_img().empty()) {
            return start_refused(ctx,
                                 "QEMU is not installed: qemu-img was not found on PATH (install "
                                 "the qemu-utils package)",
                                 vboxsim::NS_ERROR_FAILURE);
        }
        if (const ATTACHMENT* a = missing_medium(m)) {
            return start_refused(
                ctx,
                "Could not find file for the medium '" + a->medium_path + "' (VERR_FILE_NOT_FOUND)",
                vboxsim::VBOX_E_FILE_ERROR);
        }
        std::string problem = medium_format_problem(m);
        if (!problem.empty()) return start_refused(ctx, problem, vboxsim::VBOX_E_FILE_ERROR);
        if (!ensure_overlays(m, problem)) {
            return start_refused(
                ctx, "Cannot prepare the disks of the machine '" + m.name + "': " + problem,
                vboxsim::VBOX_E_FILE_ERROR);
        }
        return 0;
    }

    int launch(const vboxsim::MACHINE_LAUNCH& launch) const override {
        SUPERVISOR_LAUNCH s{launch, QEMU_LAUNCH_OPTIONS()};
        s.qemu.program = find_qemu_system();
        if (s.qemu.program.empty()) {
            // errno carries the reason beside the -1; QEMU may have gone since check_start looked
            // for it.
            errno = ENOENT;
            return -1;
        }
        std::string cache = accelerator_cache(launch.ctx);
        if (!vboxsim::make_directories(vboxsim::parent_directory(cache))) {
            // Probed without a cache.
        }
        s.qemu.accel = choose_accelerator(s.qemu.program, cache);
        return launch_supervisor(s);
    }

    bool take_offline_snapshot(const CONTEXT&, const MACHINE_CONFIG& m, const vboxsim::SNAPSHOT& s,
                               std::string& problem) const override {
        // A machine that was never started has no overlays yet, and the snapshot needs them to
        // live in.
        if (!ensure_overlays(m, problem)) return false;
        // qemu-img's snapshot command takes -c to create a tag, -a to go back to it and -d to
        // delete it.
        return for_each_overlay(m, {"snapshot", "-c", s.uuid}, problem);
    }

    // The next start resumes from the snapshot's memory where it has one;
    // a saved state it replaces is dropped.
    bool restore_offline_snapshot(const CONTEXT&, const MACHINE_CONFIG& m,
                                  const vboxsim::SNAPSHOT& s, std::string& problem) const override {
        if (!for_each_overlay(m, {"snapshot", "-a", s.uuid}, problem)) return false;
        // Done only once the disks have gone back: if that fails, the old note is still there.
        // Kept any longer, it would name a memory state that does not belong to the restored
        // disks.
        forget_resume_tag(m);
        if (!machine_keeps_memory(m)) return true;
        std::string ignored;
        if (!for_each_overlay(m, {"snapshot", "-d", SAVED_STATE_TAG}, ignored)) {
            // There was none.
        }
        // A snapshot not marked online leaves no note, so the next start boots from the restored
        // disks.
        if (s.online && !note_resume_tag(m, s.uuid)) {
            problem = "cannot write " + resume_tag_path(m);
            return false;
        }
        return true;
    }

    void delete_offline_snapshot(const CONTEXT&, const MACHINE_CONFIG& m,
                                 const vboxsim::SNAPSHOT& s) const override {
        std::string problem;
        if (!for_each_overlay(m, {"snapshot", "-d", s.uuid}, problem)) {
            // The snapshot is gone from the list; what is left only takes space.
        }
    }

    void remove_machine_files(const CONTEXT& ctx, const MACHINE_CONFIG& m) const override {
        // Every overlay in the folder: the disks may have been detached before.
        for (const std::string& name : vboxsim::list_directory(m.snapshot_folder())) {
            if (is_overlay_name(name)) {
                vboxsim::remove_file(vboxsim::join_path(m.snapshot_folder(), name));
            }
        }
        forget_resume_tag(m);
        // The machine has no session here: run files are a killed supervisor's.
        remove_run_files(run_files(ctx.home, m.uuid));
    }

private:
    // Runs qemu-img once for each hard disk, with the action placed between the program and the
    // overlay's path. It stops at the first failure, and disks already done keep the change. A
    // missing overlay is an error here, which is why take_offline_snapshot calls ensure_overlays
    // first.
    static bool for_each_overlay(const MACHINE_CONFIG& m, const std::vector<std::string>& action,
                                 std::string& problem) {
        std::string qemu_img = find_qemu_img();
        for (const ATTACHMENT& a : m.attachments) {
            if (a.type != "hdd") continue;
            std::string overlay = overlay_path(m, a);
            if (!is_file_follow_symlinks(overlay.c_str())) {
                problem = "no snapshot data for '" + a.medium_path + "'";
                return false;
            }
            std::vector<std::string> arguments{qemu_img};
            arguments.insert(arguments.end(), action.begin(), action.end());
            arguments.push_back(overlay);
            if (qemu_img.empty()) {
                problem = "qemu-img was not found on PATH";
                return false;
            }
            if (!run_image_tool(arguments, problem)) return false;
        }
        return true;
    }
};

}  // namespace

// Goes by the name alone, in any letter case: Disk.VHD gives "vpc", QEMU's name for VHD. Any other
// ending, or none, counts as "vdi", so the result is a claim that medium_format_problem still
// checks against the file's bytes.
std::string image_format(const std::string& path) {
    std::string name = lower(vboxsim::base_name(path));
    auto ends_with = [&name](const std::string& suffix) {
        return name.size() >= suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends_with(".vmdk")) return "vmdk";
    if (ends_with(".vhd")) return "vpc";
    if (ends_with(".qcow2")) return "qcow2";
    if (ends_with(".img") || ends_with(".raw")) return "raw";
    return "vdi";
}

const vboxsim::MACHINE_ENGINE& qemu_engine() {
    // Built on the first call and shared by all callers; the reference stays valid until the
    // program's static objects are destroyed at exit.
    static const QEMU_ENGINE engine;
    return engine;
}

}  // namespace vboxqemu
