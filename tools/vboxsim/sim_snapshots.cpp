// A machine's snapshot tree as VirtualBox prints it.
#include "tools/vboxsim/sim_snapshots.h"

namespace vboxsim {

namespace {

// Prints the snapshot tree in two forms, indented text and key="value" lines. Both walk depth
// first from the snapshots with an empty parent: each level fetches its children from the flat
// list by parent UUID, appends them to a shared output string and recurses before going on to the
// next sibling.
void list_level(const CONTEXT& ctx, const MACHINE_CONFIG& m, const std::string& parent, int depth,
                std::string& out) {
    // Three blanks per level: 3 for a root, 6 for its children, 9 for theirs.
    std::string indent(static_cast<size_t>(3 * (depth + 1)), ' ');
    for (const SNAPSHOT* s : snapshot_children(m, parent)) {
        out += indent + "Name: " + s->name + " (UUID: " + s->uuid + ")" +
               (s->uuid == m.current_snapshot ? " *" : "") + "\n";
        if (!s->description.empty() && ctx.version.at_least(4, 2)) {
            // From 7.0 on, a description without a line feed follows its label on the same line;
            // otherwise it starts on the next line.
            bool one_line =
                ctx.version.at_least(7, 0) && s->description.find('\n') == std::string::npos;
            out += indent + "Description:" +
                   (one_line ? " " + s->description + "\n" : "\n" + s->description + "\n");
        }
        list_level(ctx, m, s->uuid, depth + 1, out);
    }
}

void machine_readable_level(const MACHINE_CONFIG& m, const std::string& parent,
                            const std::string& suffix, std::string& out) {
    int index = 0;
    for (const SNAPSHOT* s : snapshot_children(m, parent)) {
        // A root keeps the empty suffix, giving "SnapshotName". Its second child gets "-2", and
        // the first child of that one "-2-1".
        std::string key = parent.empty() ? suffix : suffix + "-" + std::to_string(++index);
        out += "SnapshotName" + key + "=\"" + s->name + "\"\n";
        out += "SnapshotUUID" + key + "=\"" + s->uuid + "\"\n";
        if (!s->description.empty()) {
            out += "SnapshotDescription" + key + "=\"" + s->description + "\"\n";
        }
        if (s->uuid == m.current_snapshot) {
            out += "CurrentSnapshotName=\"" + s->name + "\"\nCurrentSnapshotUUID=\"" + s->uuid +
                   "\"\n";
            // Names the key of the current snapshot, such as "SnapshotName-2-1", not its value.
            out += "CurrentSnapshotNode=\"SnapshotName" + key + "\"\n";
        }
        machine_readable_level(m, s->uuid, key, out);
    }
}

}  // namespace

std::vector<const SNAPSHOT*> snapshot_children(const MACHINE_CONFIG& machine,
                                               const std::string& parent_uuid) {
    std::vector<const SNAPSHOT*> children;
    for (const SNAPSHOT& s : machine.snapshots) {
        // The pointers refer to machine.snapshots and hold as long as that vector is not changed.
        // Siblings keep their stored order, which also decides their numbers.
        if (s.parent == parent_uuid) children.push_back(&s);
    }
    return children;
}

std::string snapshot_listing(const CONTEXT& ctx, const MACHINE_CONFIG& machine) {
    std::string out;
    list_level(ctx, machine, "", 0, out);
    return out;
}

std::string snapshot_machine_readable(const MACHINE_CONFIG& machine) {
    std::string out;
    machine_readable_level(machine, "", "", out);
    return out;
}

}  // namespace vboxsim
