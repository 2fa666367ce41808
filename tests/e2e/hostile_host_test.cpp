// End to end: what the host does to a slot behind the job's back. The
// client's init data is broken after the client wrote it; the slot's disk
// fills up while the job runs. Each row checks the status and exit files the
// client sees, what stays registered, that nothing of the job is left
// running, and the log line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

class E2eHostileHost : public E2E_TEST {};

// The client wrote a whole init_data.xml; something cuts it short before the
// wrapper reads it. The wrapper is started through a script that does the
// cutting in the slot (the emulator starts its wrapper there) and then
// becomes the real wrapper. That is no standalone run: the job leaves for
// later, naming the file, and touches no machine.
TEST_F(E2eHostileHost, InitDataCutShortAfterTheClientWroteIt) {
    job.write_job("");
    const std::string script = job.outside("cut_init_data.sh");
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(nullptr, f) << std::strerror(errno);
    std::fprintf(f,
                 "#!/bin/sh\n"
                 "printf '<app_init_data>\\n<result_name>emu_job_0</result_name>\\n' > init_data.xml\n"
                 "exec '%s/vmcradle' \"$@\"\n",
                 VMCRADLE_BIN_DIR);
    ASSERT_EQ(0, std::fclose(f));
    ASSERT_EQ(0, ::chmod(script.c_str(), 0755));

    E2E_SESSION session = job.run_client({"--wrapper", script}, 60);

    ASSERT_EQ(1u, session.run_count()) << session.describe();
    EXPECT_EQ(0, session.last_exit_status()) << session.describe();
    EXPECT_EQ("temporary_exit", session.outcome(0)) << session.describe();
    EXPECT_EQ("600\nCan't parse init_data.xml\n", job.read("ganto_temporary_exit"));
    EXPECT_FALSE(job.exists("ganto_finish_called"));
    EXPECT_EQ(1, job.log_count("Can't read init_data.xml (-112) - exiting")) << job.log();
    EXPECT_EQ(0, job.trace_count("createvm")) << "no machine is made";
    EXPECT_TRUE(machine_removed(job));
    EXPECT_TRUE(nothing_left_running(job));
}

}  // namespace
