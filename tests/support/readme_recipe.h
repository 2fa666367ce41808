// Recipes of the project's READMEs run as they are written: the first shell
// block after a heading, run from the top of the source tree with a private
// temporary directory, so that the documented commands keep working.
#ifndef TESTS_SUPPORT_README_RECIPE_H
#define TESTS_SUPPORT_README_RECIPE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_run.h"
#include "tests/support/e2e_json.h"
#include "tests/support/temp_dir.h"

// The first ```sh block after `heading` in the markdown file at `path`;
// empty when there is none.
std::string readme_shell_block(const std::string& path, const std::string& heading);

// Why the recipes of the sources in `source_dir` cannot run in this build,
// whose stand-in is in `sim_dir`, or empty: they name the build directory
// "build" beside the sources.
std::string readme_build_mismatch(const std::string& source_dir, const std::string& sim_dir);

// Runs `commands` with /bin/sh -e from `source_dir`, with TMPDIR set to
// `tmp` and `environment` added, for at most `seconds`.
CHILD_RESULT run_readme_recipe(const std::string& source_dir, const std::string& commands,
                               const TEMP_DIR& tmp, const std::vector<std::string>& environment,
                               double seconds);

// The one file named `name` in a directory that `mktemp -d` made in `tmp`;
// empty when there is not exactly one.
std::string file_in_made_dir(const TEMP_DIR& tmp, const std::string& name);

// The report of a rehearsal of a checkpoint and a host crash: two runs,
// the first killed by the emulator's crash after a checkpoint, the second
// restored from the snapshot and finished with status 0 at the guest's
// progress of 1.
::testing::AssertionResult crashed_after_a_checkpoint_and_restored(const JSON_VALUE& report);

#endif
