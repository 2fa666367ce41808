// Resolution of logical file names: link files, real symbolic links and
// plain files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "tests/support/temp_dir.h"

namespace {

class ResolveTest : public ::testing::Test {
protected:
    // Both forms must agree; returns the string form's answer.
    std::string resolve(const std::string& logical) {
        std::string out;
        EXPECT_EQ(ganto_resolve_filename_s(logical.c_str(), out), 0);
        char buffer[1024];
        EXPECT_EQ(ganto_resolve_filename(logical.c_str(), buffer, sizeof(buffer)), 0);
        EXPECT_EQ(out, buffer);
        return out;
    }
    TEMP_DIR dir;
};

TEST_F(ResolveTest, LinkFilesAndOtherFiles) {
    const struct {
        const char* content;
        const char* expected;  // nullptr: the logical name itself
    } cases[] = {
        {"<soft_link>../../projects/example/vbox_job_1.xml</soft_link>\n",
         "../../projects/example/vbox_job_1.xml"},
        {"  <soft_link> \t../projects/p/a.xml \n</soft_link>\n", "../projects/p/a.xml"},
        {"<soft_link>dir/a&amp;b&lt;1&gt;.xml</soft_link>", "dir/a&b<1>.xml"},
        {"<soft_link>no_closing_tag.xml\n", "no_closing_tag.xml"},
        {"<vbox_job>\n<soft_link>x</soft_link>\n</vbox_job>\n", nullptr},
        {"\n<soft_link>second_line.xml</soft_link>\n", nullptr},
        {"plain data, no link\n", nullptr},
        {"", nullptr},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        const std::string logical = dir.write("vbox_job.xml", cases[i].content);
        const std::string expected = cases[i].expected ? cases[i].expected : logical;
        EXPECT_EQ(resolve(logical), expected) << "case " << i;
    }
}

TEST_F(ResolveTest, RealSymlinkIsOpenedByItsOwnName) {
    // The target is itself a link file, which must not be followed: the
    // system follows the symbolic link when the caller opens it.
    const std::string target = dir.write("target.xml", "<soft_link>elsewhere</soft_link>\n");
    const std::string link = dir.file("vbox_job.xml");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(resolve(link), link);
}

TEST_F(ResolveTest, MissingFileResolvesToItsName) {
    EXPECT_EQ(resolve(dir.file("missing.xml")), dir.file("missing.xml"));
}

TEST_F(ResolveTest, NullNameIsAnErrorAndLeavesOutputAlone) {
    std::string out = "unchanged";
    EXPECT_EQ(ganto_resolve_filename_s(nullptr, out), ERR_NULL);
    EXPECT_EQ(out, "unchanged");
    char buffer[16] = "unchanged";
    EXPECT_EQ(ganto_resolve_filename(nullptr, buffer, sizeof(buffer)), ERR_NULL);
    EXPECT_STREQ(buffer, "unchanged");
}

TEST_F(ResolveTest, BufferFormCutsToItsSize) {
    const std::string logical = dir.write("link", "<soft_link>0123456789abcdef</soft_link>\n");
    char small[8];
    EXPECT_EQ(ganto_resolve_filename(logical.c_str(), small, sizeof(small)), 0);
    EXPECT_STREQ(small, "0123456");
    const std::string plain = dir.write("a_rather_long_plain_name", "data\n");
    EXPECT_EQ(ganto_resolve_filename(plain.c_str(), small, sizeof(small)), 0);
    EXPECT_EQ(std::string(small), plain.substr(0, 7));
}

TEST_F(ResolveTest, OnlyTheFirst511CharactersOfTheLineAreRead) {
    const std::string target(1500, 'x');
    const std::string logical = dir.write("link", "<soft_link>" + target + "</soft_link>\n");
    // The first line is read up to 511 characters, so the tag never closes.
    EXPECT_EQ(resolve(logical), target.substr(0, 511 - 11));
}

}  // namespace
