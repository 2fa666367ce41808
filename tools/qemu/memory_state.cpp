// Memory snapshots of QEMU machines: which machines keep memory, the note of
// the state the next start resumes from, and QEMU's snapshot jobs.
#include "tools/qemu/memory_state.h"

#include "tools/qemu/qemu_command.h"
#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_time.h"

namespace vboxqemu {

namespace {

// Decides whether a machine's memory can live in its disk snapshots, keeps a one-line note naming
// the snapshot the next start resumes from, and drives QEMU's snapshot jobs over QMP. The note is
// a small file in the machine's snapshot folder, written in one atomic step and used up when it is
// taken. A job is started, polled through query-jobs until it has concluded, and then dismissed;
// its own error field, not just the reply to the start command, tells whether it worked.
const double JOB_POLL_SECONDS = 0.005;

// The job's entry in query-jobs; null when QEMU does not know it.
JSON find_job(QMP_CLIENT& qmp, const std::string& id) {
    // A failed query gives null as well, so run_snapshot_job reports it as a lost job too.
    QMP_REPLY reply = qmp.execute("query-jobs");
    if (!reply.ok || !reply.value.is_array()) return JSON();
    for (const JSON& job : reply.value) {
        if (job.is_object() && job.value("id", std::string()) == id) return job;
    }
    return JSON();
}

}  // namespace

const char* const SAVED_STATE_TAG = "savedstate";

// An empty floppy drive does no harm; only an inserted floppy or a share rules memory out. Without
// a hard disk there is no image to hold the memory.
bool machine_keeps_memory(const vboxsim::MACHINE_CONFIG& machine) {
    if (!machine.shared_folders.empty()) return false;
    bool disk = false;
    for (const vboxsim::ATTACHMENT& a : machine.attachments) {
        if (a.type == "fdd" && !a.medium_path.empty()) return false;
        if (a.type == "hdd") disk = true;
    }
    return disk;
}

bool format_blocks_memory(const std::string& format) {
    return format != "qcow2" && format != "raw";
}

std::string resume_tag_path(const vboxsim::MACHINE_CONFIG& machine) {
    return vboxsim::join_path(machine.snapshot_folder(), "qemu-resume-state");
}

bool note_resume_tag(const vboxsim::MACHINE_CONFIG& machine, const std::string& tag) {
    return vboxsim::make_directories(machine.snapshot_folder()) &&
           vboxsim::write_file_atomic(resume_tag_path(machine), tag + "\n");
}

std::string take_resume_tag(const vboxsim::MACHINE_CONFIG& machine) {
    std::string text;
    if (!vboxsim::read_file(resume_tag_path(machine), text)) return std::string();
    // Removing the note here makes it serve one start: a second call finds no file and returns an
    // empty tag.
    forget_resume_tag(machine);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

void forget_resume_tag(const vboxsim::MACHINE_CONFIG& machine) {
    vboxsim::remove_file(resume_tag_path(machine));
}

std::string run_snapshot_job(QMP_CLIENT& qmp, const std::string& command, const std::string& tag,
                             const std::vector<std::string>& drive_ids, double timeout_seconds) {
    if (drive_ids.empty()) return "the machine has no disk";
    const std::string id = command + "-job";
    JSON nodes = JSON::array();
    for (const std::string& drive : drive_ids) nodes.push_back(disk_node_name(drive));
    JSON arguments{{"job-id", id}, {"tag", tag}, {"devices", nodes}};
    // Save and load must also be told which one node holds the memory; delete takes no such
    // argument.
    if (command != "snapshot-delete") arguments["vmstate"] = disk_node_name(drive_ids.front());
    QMP_REPLY started = qmp.execute(command, arguments, timeout_seconds);
    if (!started.ok) return started.error;
    double deadline = vboxsim::monotonic_seconds() + timeout_seconds;
    for (;;) {
        JSON job = find_job(qmp, id);
        if (job.is_null()) return "QEMU lost the job";
        if (job.value("status", std::string()) == "concluded") {
            std::string problem = job.value("error", std::string());
            // A concluded job stays in QEMU's list until it is dismissed, and its id would block
            // the next job of the same command.
            qmp.execute("job-dismiss", JSON{{"id", id}});
            return problem;
        }
        if (vboxsim::monotonic_seconds() > deadline) return "the job did not finish in time";
        vboxsim::sleep_seconds(JOB_POLL_SECONDS);
    }
}

bool snapshot_has_memory(QMP_CLIENT& qmp, const std::string& drive_id, const std::string& tag) {
    QMP_REPLY reply = qmp.execute("query-block");
    if (!reply.ok || !reply.value.is_array()) return false;
    for (const JSON& drive : reply.value) {
        if (!drive.is_object() || drive.value("device", std::string()) != drive_id) continue;
        // A drive without a medium has no "inserted" object; the empty defaults turn that into a
        // list of no snapshots.
        JSON snapshots = drive.value("inserted", JSON::object())
                             .value("image", JSON::object())
                             .value("snapshots", JSON::array());
        for (const JSON& s : snapshots) {
            if (s.is_object() && s.value("name", std::string()) == tag) {
                return s.value("vm-state-size", 0LL) > 0;
            }
        }
    }
    return false;
}

}  // namespace vboxqemu
