// Finding and running the shell blocks of the READMEs.
#include "tests/support/readme_recipe.h"

#include <dirent.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Takes the first shell block after a heading out of a markdown file, runs it from the source tree
// with its own temporary directory, and checks what it left. A test passes the text from
// readme_shell_block to run_readme_recipe, then finds a file the recipe made with file_in_made_dir
// on the same TEMP_DIR. A markdown file that cannot be opened reads as empty text, so it gives no
// block, just like a missing heading.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : path;
}

}  // namespace

std::string readme_shell_block(const std::string& path, const std::string& heading) {
    std::string markdown = read_text(path);
    std::size_t at = markdown.find(heading);
    if (at == std::string::npos) return "";
    std::size_t start = markdown.find("```sh\n", at);
    if (start == std::string::npos) return "";
    // Steps over the 6 characters of the opening fence, newline included, so the block begins at
    // its first command.
    start += 6;
    std::size_t end = markdown.find("```", start);
    return end == std::string::npos ? "" : markdown.substr(start, end - start);
}

std::string readme_build_mismatch(const std::string& source_dir, const std::string& sim_dir) {
    // Both paths are resolved first, so a symlink or a relative spelling of the same directory
    // still matches; a path that does not resolve is compared as it was given.
    if (real_path(source_dir + "/build/sim") == real_path(sim_dir)) return "";
    return "this build is not " + source_dir + "/build, which the README names";
}

CHILD_RESULT run_readme_recipe(const std::string& source_dir, const std::string& commands,
                               const TEMP_DIR& tmp, const std::vector<std::string>& environment,
                               double seconds) {
    std::vector<std::string> env = {"TMPDIR=" + tmp.path()};
    env.insert(env.end(), environment.begin(), environment.end());
    // With -c, sh takes the next argument as $0, so source_dir reaches cd as one quoted word and
    // may hold blanks.
    return run_program("/bin/sh", {"-e", "-c", "cd \"$0\" && " + commands, source_dir}, env, "",
                       seconds);
}

std::string file_in_made_dir(const TEMP_DIR& tmp, const std::string& name) {
    std::vector<std::string> found;
    if (DIR* dir = opendir(tmp.path().c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string made = entry->d_name;
            // By default mktemp -d names a directory "tmp." plus random characters, so entries
            // without that prefix are passed over.
            if (made.compare(0, 4, "tmp.") == 0 && tmp.exists(made + "/" + name)) {
                found.push_back(tmp.file(made + "/" + name));
            }
        }
        closedir(dir);
    }
    return found.size() == 1 ? found[0] : "";
}

::testing::AssertionResult crashed_after_a_checkpoint_and_restored(const JSON_VALUE& report) {
    const JSON_VALUE runs = report["runs"];
    if (runs.size() != 2) return ::testing::AssertionFailure() << runs.size() << " runs";
    const JSON_VALUE first = runs[0], second = runs[1];
    if (first["killed_by"].str() != "crash" || first["checkpoints"].size() == 0) {
        return ::testing::AssertionFailure() << "run 1: " << first["meaning"].str() << ", "
                                             << first["checkpoints"].size() << " checkpoints";
    }
    // A first checkpoint at 12 with the run ended at 10 fails here; equal times pass.
    if (first["checkpoints"][0]["time"].num() > first["ended"].num()) {
        return ::testing::AssertionFailure() << "run 1 was killed before its checkpoint";
    }
    if (second["outcome"].str() != "success" || !second["restored_snapshot"].boolean()) {
        return ::testing::AssertionFailure()
               << "run 2: " << second["meaning"].str()
               << (second["restored_snapshot"].boolean() ? "" : ", no restore");
    }
    if (second["last_status"]["fraction_done"].num() < 1 || report["exit_code"].integer(-1) != 0) {
        return ::testing::AssertionFailure()
               << "run 2 ended at progress " << second["last_status"]["fraction_done"].num()
               << ", exit code " << report["exit_code"].integer(-1);
    }
    return ::testing::AssertionSuccess();
}
