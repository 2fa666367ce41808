// Fixtures, test job and text helpers of the VBOX_VM unit tests.
#include "tests/support/vbox_test_fixture.h"

#include <cstring>

#include "tests/support/vbox_state_paths.h"

// Gives the unit tests their text helpers and a common starting point: client init data written
// into the global aid, and a job whose VirtualBox discovery has already run against canned
// answers.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::string::size_type at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        // The search resumes after the inserted text, so replacing "a" with "aa" ends.
        text.replace(at, from.size(), to);
    }
}

bool starts_with(const std::string& text, const std::string& prefix) {
    // compare() clips to the text's length, so a text shorter than the prefix gives false.
    return text.compare(0, prefix.size(), prefix) == 0;
}

void CURRENT_CLIENT_INIT_DATA::install() const {
    aid.clear();
    aid.slot = slot_;
    aid.major_version = 7;
    aid.minor_version = 4;
    std::strcpy(aid.host_info.p_features, "fpu sse2 vmx");
}

void configure_test_job(VBOX_JOB_CONFIG& config, VBOX_VM& vm, VBOX_FAKE_RUNNER& runner) {
    config.job_vm_name = "ganto_0123456789abcdef";
    config.cpu_count = "2";
    config.memory_size_mb = "2048";
    config.os_name = "Linux26";
    config.disk_image_name = "vm_image.vdi";
    config.iso_image_name = "vm_isocontext.iso";
    config.cache_disk_name = "vm_cache.vdi";
    config.floppy_image_name = "floppy_0.img";
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(0, discover_virtualbox(vm, runner, "4.3.12r93733"));
}
