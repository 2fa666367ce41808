// The job check (client-emu --check): each kind of problem named with its
// line and element, the disk's real format, and the jobs of the sources
// passing with no problem.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/client-emu/emu_check.h"
#include "tools/client-emu/emu_session.h"
#include "tools/qemu/image/disk_format.h"

using testing::HasSubstr;

namespace {

// A disk with a VDI header's signature; the check reads no further.
std::string vdi_bytes() {
    // Each replacement inserts as many bytes as it removes, so the text at 0 leaves the signature
    // at offset 64 and the size at 512.
    std::string bytes(512, '\0');
    bytes.replace(0, 40, "<<< Oracle VM VirtualBox Disk Image >>>\n");
    const unsigned char signature[] = {0x7f, 0x10, 0xda, 0xbe};
    bytes.replace(64, 4, reinterpret_cast<const char*>(signature), 4);
    return bytes;
}

// A disk with no container header: code bytes at the start and the boot signature 55 aa in the
// last two bytes of the first 512-byte sector. Without them the file would be all zeros, which is
// a separate case in the tests.
std::string raw_boot_bytes() {
    std::string bytes(4096, '\0');
    bytes.replace(0, 4, "\xeb\x63\x90\x10");
    bytes[510] = '\x55';
    bytes[511] = '\xaa';
    return bytes;
}

// ISO 9660 puts its first volume descriptor in sector 16 of 2048 bytes, and "CD001" follows the
// descriptor's type byte: 16 * 2048 + 1 = 32769. The 40000 bytes reach past it.
std::string iso_bytes() {
    std::string bytes(40000, '\0');
    bytes.replace(32769, 5, "CD001");
    return bytes;
}

// What one check returned and the whole text it printed.
struct CHECKED {
    int status;
    std::string output;
};

// Gives check_job a temporary file as its output stream and reads the text back from the start.
// The rewind is required between writing and reading the same stream; without it the read would
// begin at the end.
CHECKED check(const EMU_OPTIONS& options) {
    std::FILE* out = std::tmpfile();
    int status = check_job(options, out);
    std::rewind(out);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    std::fclose(out);
    return {status, text};
}

CHECKED check_folder(const std::string& folder) {
    EMU_OPTIONS options;
    options.check = folder;
    return check(options);
}

// Each test has one folder, and job() overwrites the description and the disk in it. Other files a
// test adds, such as an ISO image, stay there for its later checks.
class JobCheck : public testing::Test {
protected:
    // A job folder with `elements` in its description (from line 2) and a VDI disk.
    std::string job(const std::string& elements) {
        dir.write("vbox_job.xml", "<vbox_job>\n" + elements + "</vbox_job>\n");
        dir.write("vm_image.vdi", vdi_bytes());
        return dir.path();
    }
    TEMP_DIR dir{"job-check"};
};

// Every kind of problem of a job description: the line, the element, and
// whether it is an error (exit 4) or a warning (exit 0).
TEST_F(JobCheck, NamesEachProblemWithItsLineAndElement) {
    const struct {
        const char* elements;
        const char* expected;
        bool error;
    } cases[] = {
        {"<enable_shared_directory>yes</enable_shared_directory>\n",
         ":2: error: <enable_shared_directory>: 'yes' is not a boolean", true},
        {"<os_name>Linux</os_name>\n<enable_network>true</enable_network>\n",
         ":3: error: <enable_network>: 'true' is not a boolean", true},
        {"<job_duration>nan</job_duration>\n", ":2: error: <job_duration>: 'nan' is not a finite",
         true},
        {"<job_duration>-5</job_duration>\n", ":2: error: <job_duration>: '-5' is out of range",
         true},
        {"<job_duration>0</job_duration>\n", ":2: warning: <job_duration>: 0 means", false},
        {"<minimum_checkpoint_interval>abc</minimum_checkpoint_interval>\n",
         ":2: error: <minimum_checkpoint_interval>: 'abc' is not a finite number", true},
        {"<minimum_checkpoint_interval>0</minimum_checkpoint_interval>\n",
         ":2: error: <minimum_checkpoint_interval>: '0' is out of range", true},
        {"<minimum_checkpoint_interval>2</minimum_checkpoint_interval>\n",
         ":2: warning: <minimum_checkpoint_interval>: a snapshot as often as every 2 s", false},
        {"<memory_size_mb>lots</memory_size_mb>\n",
         ":2: error: <memory_size_mb>: 'lots' is not a memory size", true},
        {"<memory_size_mb>3000000</memory_size_mb>\n",
         ":2: error: <memory_size_mb>: '3000000' MB is outside what VirtualBox accepts", true},
        {"<pf_guest_port>70000</pf_guest_port>\n",
         ":2: error: <pf_guest_port>: '70000' is not a TCP port", true},
        {"<port_forward>\n<host_port>0</host_port><guest_port>22</guest_port></port_forward>\n",
         ":3: error: <port_forward/host_port>: '0' is out of range", true},
        {"<port_forward><host_port>8080</host_port></port_forward>\n",
         ":2: error: <port_forward>: the rule has no guest_port", true},
        {"<frobnicate>1</frobnicate>\n", ":2: warning: <frobnicate>: unknown element", false},
        {"<copy_to_shared>../etc/passwd</copy_to_shared>\n",
         ":2: error: <copy_to_shared>: '../etc/passwd' is not a name inside the shared", true},
        {"<trickle_trigger_file>/tmp/x</trickle_trigger_file>\n",
         ":2: error: <trickle_trigger_file>: '/tmp/x' is not a name inside", true},
        {"<copy_to_shared>absent.conf</copy_to_shared>\n",
         ":2: error: <copy_to_shared>: 'absent.conf' is missing", true},
        {"<os_name>Linux</os_name>\n<memory_size_mb>256</memory_size>\n",
         ": error: can't parse the job description", true},
        // The description below is cut before its end.
        {"<os_name>Linux</os_name>\n", ": error: can't parse the job description", true},
    };
    for (const auto& c : cases) {
        std::string folder = job(c.elements);
        // Recognizes the last case by its address, which works because `c` is a reference into the
        // array. It then rewrites the description without the closing tag, so a new case has to go
        // before the last one.
        if (&c == &cases[sizeof cases / sizeof cases[0] - 1]) {
            dir.write("vbox_job.xml", std::string("<vbox_job>\n") + c.elements);
        }
        CHECKED r = check_folder(folder);
        // A warning alone leaves the exit status at success, so the text below is what proves that
        // it was given.
        EXPECT_EQ(c.error ? EMU_EXIT_JOB_ERROR : EMU_EXIT_SUCCESS, r.status) << c.elements;
        EXPECT_THAT(r.output, HasSubstr(dir.path() + "/vbox_job.xml" + c.expected))
            << c.elements << r.output;
    }
}

// The disk is judged by its bytes, against what the job needs.
TEST_F(JobCheck, TellsTheDisksRealFormat) {
    // `bytes` is a std::string because zero bytes count. The qcow2 case passes the length 8
    // explicitly, since a plain literal would end at its first zero; with 504 more bytes it makes
    // 512.
    const struct {
        std::string bytes;
        const char* expected;
    } cases[] = {
        {std::string(8192, '\0'), "vm_image.vdi is all zero bytes (no disk image), not a VDI"},
        {"", "vm_image.vdi is an empty file, not a VDI image"},
        {raw_boot_bytes(),
         "vm_image.vdi is a raw disk image, not a VDI image; convert it with `qemu-img convert -f "
         "raw -O vdi"},
        {std::string("QFI\xfb\0\0\0\3", 8) + std::string(504, '\0'),
         "vm_image.vdi is a qcow2 disk image, not a VDI image; convert it with `qemu-img convert "
         "-f qcow2 -O vdi"},
        {"KDMV" + std::string(508, '\0'), "vm_image.vdi is a VMDK disk image, not a VDI"},
        {iso_bytes(), "vm_image.vdi is an ISO 9660 (CD) image, not a VDI image"},
    };
    for (const auto& c : cases) {
        std::string folder = job("<os_name>Linux</os_name>\n");
        // Has to follow job(), which puts a valid VDI under the same name.
        dir.write("vm_image.vdi", c.bytes);
        CHECKED r = check_folder(folder);
        EXPECT_EQ(EMU_EXIT_JOB_ERROR, r.status) << c.expected;
        EXPECT_THAT(r.output, HasSubstr("error: " + std::string(c.expected))) << r.output;
    }
    // Starts again from a valid job, so that the missing disk is its one difference from a passing
    // one.
    std::string folder = job("<os_name>Linux</os_name>\n");
    (void)std::remove(dir.file("vm_image.vdi").c_str());
    CHECKED missing = check_folder(folder);
    EXPECT_EQ(EMU_EXIT_JOB_ERROR, missing.status);
    EXPECT_THAT(missing.output, HasSubstr("error: the disk image vm_image.vdi is missing"));
    dir.write("vm_isocontext.iso", iso_bytes());
    // Writes the VDI again along with the new description, so the folder now holds both the disk
    // and the ISO image.
    job("<enable_isocontextualization/>\n");
    // Names the description itself instead of its folder; the check takes either.
    EXPECT_EQ(EMU_EXIT_SUCCESS, check_folder(folder + "/vbox_job.xml").status);
}

// The jobs of the sources, and of the README's recipe (its disk given with
// --file as the recipe gives it), pass with no problem.
TEST_F(JobCheck, JobsOfTheSourcesPass) {
    // VMCRADLE_SOURCE_DIR is a string literal that the compiler joins with the path after it.
    CHECKED demo = check_folder(VMCRADLE_SOURCE_DIR "/examples");
    EXPECT_EQ(EMU_EXIT_SUCCESS, demo.status) << demo.output;
    EXPECT_THAT(demo.output, HasSubstr("vbox_job.xml: no problem found"));
    EMU_OPTIONS options;
    options.check = VMCRADLE_SOURCE_DIR "/examples/qemu/vbox_job.xml";
    // The disk is written to the test's own folder as guest.vdi and offered to the job as
    // vm_image.vdi, so nothing is added to the source tree.
    options.files.push_back(
        {SLOT_FILE_KIND::copy, dir.write("guest.vdi", vdi_bytes()), "vm_image.vdi"});
    // Calls check() directly because check_folder() has no way to pass the extra file.
    CHECKED qemu = check(options);
    EXPECT_EQ(EMU_EXIT_SUCCESS, qemu.status) << qemu.output;
    EXPECT_THAT(qemu.output, HasSubstr("vbox_job.xml: no problem found"));
}

// The paths here need not exist, as the name alone decides. Upper case is accepted, and a name
// without an extension gives an empty string.
TEST(DiskFormat, NameSaysTheFormatItsExtensionGives) {
    EXPECT_EQ("vdi", disk_format_by_name("/slot/vm_image.vdi"));
    EXPECT_EQ("qcow2", disk_format_by_name("disk.QCOW2"));
    EXPECT_EQ("iso", disk_format_by_name("vm_isocontext.iso"));
    EXPECT_EQ("", disk_format_by_name("disk"));
}

}  // namespace
