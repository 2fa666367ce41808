// End to end: a guest (or job description, or client value) that tries to
// reach outside the slot. Links planted in "shared" are never followed, names
// that leave "shared" are refused, and no value runs anything in a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

// Plants links, escaping names and shell syntax where the wrapper will meet them, then checks two
// things: nothing outside the slot was read, changed or created, and the job still ran to its
// normal end with status 0. Links go into the shared directory before the client starts, which is
// why the fixture makes that directory itself. Most tests also expect a log line, as proof that
// the wrapper reached the hostile input and did not merely miss it.
class E2eHostileGuest : public E2E_TEST {
protected:
    void SetUp() override {
        E2E_TEST::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // checked here before the slot is used.
        if (HasFatalFailure()) return;
        ASSERT_EQ(0, ::mkdir(job.slot_file("shared").c_str(), 0775));
    }
    // Writes a host file outside the slot and returns its path.
    std::string host_file(const std::string& name, const std::string& content) {
        std::string path = job.outside(name);
        FILE* f = fopen(path.c_str(), "w");
        if (f) {
            fputs(content.c_str(), f);
            fclose(f);
        }
        return path;
    }
    std::string read_host_file(const std::string& path) {
        std::string text;
        FILE* f = fopen(path.c_str(), "r");
        // A marker distinct from the empty string, so that a file that was never created can be
        // told from one that was created empty.
        if (!f) return "(missing)";
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
        fclose(f);
        return text;
    }
    bool is_link(const std::string& slot_name) {
        struct stat info;
        // lstat looks at the name itself; stat would follow the link and describe its target.
        return ::lstat(job.slot_file(slot_name).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    }
    bool present(const std::string& slot_name) {
        struct stat info;
        // Also true for a link whose target is gone, so a false result means that the name itself
        // has been removed.
        return ::lstat(job.slot_file(slot_name).c_str(), &info) == 0;
    }
};

TEST_F(E2eHostileGuest, TrickleTriggerLinkedToAHostFileIsRemovedUnsent) {
    std::string secret = host_file("secret.txt", "<secret>host data</secret>\n");
    ASSERT_EQ(0, ::symlink(secret.c_str(), job.slot_file("shared/leak").c_str()));
    // The trigger check at 10 seconds must fall within the run, or the link would stay in place
    // untouched.
    job.write_job(
        "  <job_duration>13</job_duration>\n"
        "  <trickle_trigger_file>leak</trickle_trigger_file>\n");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ(0u, session.run(0)["trickles"].size()) << session.describe();
    EXPECT_EQ(0, job.log_count("sent trickle-up")) << job.log();
    EXPECT_EQ(1, job.log_count("trickle trigger file leak is not a regular file; removing it"))
        << job.log();
    EXPECT_FALSE(present("shared/leak"));
    // Removing the trigger must take away the link and leave its target whole.
    EXPECT_EQ("<secret>host data</secret>\n", read_host_file(secret));
}

TEST_F(E2eHostileGuest, CopyToSharedDoesNotFollowPlantedLinks) {
    job.write("input.dat", "job input\n");
    job.write("inner.dat", "inner input\n");
    std::string victim = host_file("victim.txt", "precious\n");
    std::string victim_dir = job.outside("victim_dir");
    ASSERT_EQ(0, ::mkdir(victim_dir.c_str(), 0755));
    // Two kinds of link are planted: one as the file to be written, one as a directory on the way
    // to it. The first is replaced by a regular file; the copy through the second has to fail.
    ASSERT_EQ(0, ::symlink(victim.c_str(), job.slot_file("shared/input.dat").c_str()));
    ASSERT_EQ(0, ::symlink(victim_dir.c_str(), job.slot_file("shared/sub").c_str()));
    job.write_job(
        "  <job_duration>3</job_duration>\n"
        "  <copy_to_shared>input.dat</copy_to_shared>\n"
        "  <copy_to_shared>sub/inner.dat</copy_to_shared>\n");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ("precious\n", read_host_file(victim));
    EXPECT_EQ("(missing)", read_host_file(victim_dir + "/inner.dat"));
    // Checked apart from the content, because reading through a link would show the same text as
    // reading a real file.
    EXPECT_FALSE(is_link("shared/input.dat"));
    EXPECT_EQ("job input\n", job.read("shared/input.dat"));
    EXPECT_EQ(1, job.log_count("Removing the link found at 'shared/input.dat'.")) << job.log();
    EXPECT_EQ(1, job.log_count("successfully copied 'input.dat' to the shared directory."))
        << job.log();
    EXPECT_EQ(1, job.log_count("failed to copy 'sub/inner.dat' to the shared directory."))
        << job.log();
}

TEST_F(E2eHostileGuest, NamesLeavingTheSharedDirectoryAreRefused) {
    job.write_job(
        "  <job_duration>13</job_duration>\n"
        "  <trickle_trigger_file>../vbox_job.xml</trickle_trigger_file>\n"
        "  <copy_to_shared>/etc/hostname</copy_to_shared>\n"
        "  <copy_to_shared>../../outside.txt</copy_to_shared>\n"
        "  <completion_trigger_file>../ganto_lockfile</completion_trigger_file>\n");
    // Taken after write_job has built the whole file, to compare it byte for byte once the job is
    // over.
    std::string job_file = job.read("vbox_job.xml");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ(job_file, job.read("vbox_job.xml")) << "the job file is neither sent nor removed";
    EXPECT_EQ(0u, session.run(0)["trickles"].size()) << session.describe();
    // An absolute name simply appended to the shared directory would have created this entry.
    EXPECT_FALSE(present("shared/etc"));
    EXPECT_FALSE(present("outside.txt"));
    for (const char* refused : {"trickle trigger file '../vbox_job.xml'",
                                "file to copy to the shared directory '/etc/hostname'",
                                "file to copy to the shared directory '../../outside.txt'",
                                "completion trigger file '../ganto_lockfile'"}) {
        // The refusal is expected once per name over the whole run, along with the kind of setting
        // it came from.
        EXPECT_EQ(1, job.log_count(std::string("Refusing ") + refused)) << job.log();
    }
}

TEST_F(E2eHostileGuest, ResultNameWithShellMetacharactersRunsNothing) {
    const std::string marker = job.outside("marker");
    // Each numbered marker belongs to one way a shell could act on the name: 1 command
    // substitution, 2 backticks, 3 a command after a semicolon, 4 an output redirection. The loose
    // quotes and backslash would upset naive quoting.
    const std::string result_name = "job$(touch " + marker + "1)`touch " + marker + "2`;touch " +
                                    marker + "3;\"'\\ & | >" + marker + "4";
    job.write_job("  <job_duration>3</job_duration>\n");
    E2E_SESSION session = job.run_client({"--result-name", result_name});
    EXPECT_TRUE(ended_with(job, session, 0));
    for (int i = 1; i <= 4; ++i) {
        // access with F_OK returns 0 when the file exists, so a nonzero result means that this
        // piece of the name was not run.
        EXPECT_NE(0, ::access((marker + std::to_string(i)).c_str(), F_OK)) << "marker " << i;
    }
    // Shows that the job got as far as creating a machine under the name derived from this result
    // name; without that, the absent markers would prove little.
    EXPECT_EQ(1, job.log_count("Create VM. (" + E2E_JOB::machine_name(result_name))) << job.log();
}

}  // namespace
