// Exit and VirtualBox checks of the end-to-end tests.
#include "tests/support/e2e_expect.h"

namespace {

// Puts each item on its own indented line; the "(none)" for an empty list keeps a failure message
// from showing a heading with nothing under it.
std::string join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += "  " + item + "\n";
    return text.empty() ? "  (none)\n" : text;
}

::testing::AssertionResult failure(const E2E_JOB& job, const E2E_SESSION& session,
                                   const std::string& what) {
    return ::testing::AssertionFailure() << what << "\n"
                                         << session.describe() << "\nstderr.txt:\n"
                                         << job.log();
}

}  // namespace

// A parent sees only the low eight bits, so distinct codes can share a status: 256 gives 0, just
// as success does.
int process_status(int code) { return code & 0xff; }

::testing::AssertionResult ended_with(const E2E_JOB& job, const E2E_SESSION& session, int code) {
    // Checked before the status, so an emulator that recorded no run is reported as that and not
    // as a wrong exit status.
    if (session.run_count() == 0) return failure(job, session, "no run in the report");
    int status = session.last_exit_status();
    if (status != process_status(code)) {
        return failure(job, session,
                       "exit status " + std::to_string(status) + ", expected " +
                           std::to_string(process_status(code)) + " (code " + std::to_string(code) +
                           ")");
    }
    if (job.exists("ganto_temporary_exit")) {
        return failure(job, session,
                       "ganto_temporary_exit left: " + job.read("ganto_temporary_exit"));
    }
    // Tests both directions at once: the file must exist for code 0 and must be absent for every
    // other code. It goes by the full code, so 256 would need the file absent although its status
    // is 0.
    if (job.exists("ganto_finish_called") != (code == 0)) {
        return failure(job, session,
                       code == 0 ? "no ganto_finish_called after status 0"
                                 : "ganto_finish_called after a failure");
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ended_temporarily(const E2E_JOB& job, const E2E_SESSION& session,
                                             const char* reason, bool notice) {
    if (session.run_count() == 0) return failure(job, session, "no run in the report");
    // A temporary exit has the same status as a finished job, so only the two exit files checked
    // below tell them apart.
    if (session.last_exit_status() != 0) {
        return failure(job, session,
                       "exit status " + std::to_string(session.last_exit_status()) +
                           " after a temporary exit");
    }
    if (job.exists("ganto_finish_called")) {
        return failure(job, session, "ganto_finish_called after a temporary exit");
    }
    // The comparison is exact, newlines included: reason "busy" with a notice expects
    // "86400\nbusy\nnotice\n". Without a reason only the first line is expected, and `notice` has
    // no effect.
    std::string expected = "86400\n";
    if (reason) expected += std::string(reason) + "\n" + (notice ? "notice\n" : "");
    if (!job.exists("ganto_temporary_exit"))
        return failure(job, session, "no ganto_temporary_exit");
    std::string found = job.read("ganto_temporary_exit");
    if (found != expected) {
        return failure(job, session,
                       "ganto_temporary_exit holds '" + found + "', expected '" + expected + "'");
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult machine_removed(const E2E_JOB& job) {
    // The listings below run VBoxManage. A fault still pending could spoil them, and an empty
    // listing would pass for a removed machine.
    job.clear_faults();
    std::vector<std::string> machines = job.registered_machines();
    std::vector<std::string> media = job.registered_media();
    if (machines.empty() && media.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "still registered:\nmachines:\n"
                                         << join(machines) << "media:\n"
                                         << join(media);
}

::testing::AssertionResult machine_kept(const E2E_JOB& job, const std::string& state) {
    // Pending faults go first here too, since a failed query could look like a machine that is not
    // registered.
    job.clear_faults();
    std::string found = job.machine_state();
    if (found == state) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "machine " << E2E_JOB::machine_name() << " is in state '" << found
           << "' (empty: not registered), expected '" << state << "'; registered:\n"
           << join(job.registered_machines());
}

::testing::AssertionResult nothing_left_running(const E2E_JOB& job) {
    std::vector<pid_t> left;
    // The condition also stores what it finds, so `left` holds the result of the last check. That
    // is why the return value of the wait is not needed: the list itself decides.
    E2E_JOB::wait_until([&] { return (left = job.processes_in_slot()).empty(); }, 5);
    if (left.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "still running in the slot:";
    for (pid_t pid : left) failure << " " << pid;
    return failure;
}
