// Slot directory set-up and the client's file handling inside it.
#include "tools/client-emu/emu_slot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "lib/xml_lines.h"

namespace {

// Fills the slot directory before a run and handles the files a job leaves in it. prepare_slot()
// makes the directory and passes each file to place_file(), stopping at the first failure with the
// earlier files still in place. The reason travels back in `error`; fail() adds the errno text, so
// it belongs directly after the call that failed. The outbox and log functions need a slot that
// exists already.
int fail(std::string& error, const std::string& what) {
    error = what + ": " + std::strerror(errno);
    return -1;
}

int write_link_file(const std::string& source, const std::string& dest, std::string& error) {
    std::string escaped;
    xml_escape(source.c_str(), escaped);
    // Mode "wx" refuses an existing file, so this relies on place_file() having unlinked the old
    // entry first.
    SCOPED_FILE out(std::fopen(dest.c_str(), "wx"));
    if (!out) return fail(error, "cannot create " + dest);
    std::fprintf(out.get(), "<soft_link>%s</soft_link>\n", escaped.c_str());
    // Buffered text may reach the disk only on closing, so a full disk can show up here. release()
    // gives up ownership first, which prevents a second close.
    if (std::fclose(out.release()) != 0) return fail(error, "cannot write " + dest);
    return 0;
}

int place_file(const std::string& slot, const SLOT_FILE& file, std::string& error) {
    // A relative symlink target would be resolved from the slot, not from the current directory,
    // so the source is made absolute first.
    std::string source = absolute_path(file.source);
    if (access(source.c_str(), R_OK) != 0) return fail(error, "cannot read " + file.source);
    // access() succeeds on a readable directory as well, hence the separate test.
    if (is_dir_follow_symlinks(source.c_str())) {
        error =
            "cannot place " + file.source + " as " + file.name + ": it is a directory, not a file";
        return -1;
    }
    std::string dest = slot + "/" + file.name;
    // A stale entry, a link among them, is replaced rather than written through.
    if (unlink(dest.c_str()) != 0 && errno != ENOENT) return fail(error, "cannot replace " + dest);
    switch (file.kind) {
        case SLOT_FILE_KIND::copy:
            if (ganto_copy(source.c_str(), dest.c_str()) != 0) {
                error = "cannot copy " + file.source + " to " + dest;
                return -1;
            }
            return 0;
        case SLOT_FILE_KIND::symlink:
            if (symlink(source.c_str(), dest.c_str()) != 0)
                return fail(error, "cannot link " + dest);
            return 0;
        case SLOT_FILE_KIND::link_file:
            return write_link_file(source, dest, error);
    }
    return 0;
}

}  // namespace

std::string absolute_path(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::string cwd;
    // If the current directory cannot be found, the path comes back still relative.
    if (relative_to_absolute("", cwd) != 0) return path;
    return cwd + "/" + path;
}

int prepare_slot(const std::string& slot, const std::vector<SLOT_FILE>& files, std::string& error) {
    if (mkdir(slot.c_str(), 0775) != 0 && errno != EEXIST) {
        // Only the slot itself is made, as the client makes it: a missing
        // parent is more likely a mistyped path than a wish.
        std::size_t slash = slot.find_last_of('/');
        // "jobs/slot" gives "jobs", "/slot" gives "/" and a bare "slot" gives ".".
        std::string parent =
            slash == std::string::npos ? "." : slot.substr(0, slash == 0 ? 1 : slash);
        if (errno == ENOENT) {
            error = "cannot create slot " + slot + ": its parent directory " + parent +
                    " does not exist";
            return -1;
        }
        return fail(error, "cannot create slot " + slot);
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so the type is checked
    // here.
    if (!is_dir_follow_symlinks(slot.c_str())) {
        error = "slot " + slot + " is not a directory";
        return -1;
    }
    for (const SLOT_FILE& file : files) {
        if (place_file(slot, file, error) != 0) return -1;
    }
    return 0;
}

void clear_exit_files(const std::string& slot) {
    (void)unlink((slot + "/ganto_finish_called").c_str());
    (void)unlink((slot + "/ganto_temporary_exit").c_str());
}

std::vector<std::string> slot_logs(const std::string& slot) {
    std::vector<std::string> logs;
    for (const char* name : {"stderr.txt", "vbox_trace.txt", "stdout.txt"}) {
        std::string path = slot + "/" + name;
        struct stat st;
        // Missing and empty logs are both left out; the rest keep the order of the list above.
        if (stat(path.c_str(), &st) == 0 && st.st_size > 0) logs.push_back(path);
    }
    return logs;
}

int move_to_outbox(const std::string& slot, int number, std::string& moved_to) {
    std::string outbox = slot + "/outbox";
    if (mkdir(outbox.c_str(), 0775) != 0 && errno != EEXIST) return -1;
    char name[64];
    std::snprintf(name, sizeof name, "outbox/trickle_up_%03d.xml", number);
    // Number 7 becomes "outbox/trickle_up_007.xml". rename() replaces an existing target, so a
    // repeated number would lose the earlier file. `moved_to` is set only after success.
    if (std::rename((slot + "/trickle_up.xml").c_str(), (slot + "/" + name).c_str()) != 0)
        return -1;
    moved_to = name;
    return 0;
}
