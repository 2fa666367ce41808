// Tests of the element-structure check of whole documents, the pull
// parser's strict mode.
#include "lib/xml_structure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "lib/xml_lines.h"
#include "lib/xml_parser.h"

namespace {

using STREAM = std::unique_ptr<FILE, int (*)(FILE*)>;

STREAM stream_of(const std::string& text) {
    STREAM stream(std::tmpfile(), &std::fclose);
    if (stream) {
        std::fwrite(text.data(), 1, text.size(), stream.get());
        std::rewind(stream.get());
    }
    return stream;
}

std::string problem_text(bool found, const XML_STRUCTURE_PROBLEM& problem) {
    if (!found) return "";
    return "line " + std::to_string(problem.line) + ": " + problem.what;
}

// "" when the check passes the document, else "line N: what". The check
// finds the same whether the parser read the document first, item by item
// as a reader does, or not at all.
std::string check(const std::string& text) {
    STREAM in = stream_of(text);
    MIOFILE mf;
    mf.init_file(in.get());
    XML_PARSER xp(&mf);
    xp.check_structure();
    XML_STRUCTURE_PROBLEM problem;
    const std::string unread = problem_text(xp.structure_problem(problem), problem);

    STREAM again = stream_of(text);
    MIOFILE read_mf;
    read_mf.init_file(again.get());
    XML_PARSER reader(&read_mf);
    reader.check_structure();
    while (!reader.read_tag()) {}
    const std::string read = problem_text(reader.structure_problem(problem), problem);
    EXPECT_EQ(unread, read) << text;
    return unread;
}

TEST(XmlStructureTest, WellFormedDocumentsAndWhatIsLeftToTheReaderPass) {
    const char* passed[] = {
        "<job></job>",
        "<?xml version=\"1.0\"?>\n<!-- a note -->\n<!DOCTYPE job>\n<job>\n  <a>1</a>\n  <b/>\n  <c x='1' />\n</job>\n",
        "<job><a>x<!-- </b> --></a><![CDATA[ </b> <c> ]]></job>",
        // Quotes hide ">" and "/" of attribute values.
        "<job><a href=\"http://x/y\" note='a > b'>1</a><b k=\"/\"/></job>",
        "<job><a><a>nested</a></a></job>\n<!-- after -->\n<?pi done?>\n  \n",
        // What the readers report themselves: text before the root, a
        // document that ends inside the root, in a tag, comment or section.
        "text<job></wrong>",
        "</job><job></wrong>",
        "<job>\n<a>1</a>\n<b>",
        "<job><a x=\"1",
        "<job><!-- never closed </job>",
        "<job><![CDATA[ never closed </job>",
    };
    for (const char* text : passed) EXPECT_EQ("", check(text)) << text;
    // A NUL byte ends the document, as it does for the parser.
    EXPECT_EQ("", check(std::string("<job></job>\0junk</x>", 20)));
    EXPECT_EQ("", check(std::string("<job><a>\0</b>", 13)));
}

TEST(XmlStructureTest, ProblemsNameTheLineAndTheElements) {
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"<job>\n<memory_size_mb>256</memory_size>\n</job>",
         "line 2: <memory_size_mb> is closed by </memory_size>"},
        {"<job>\n<a>\n1</b>\n</job>", "line 3: <a>, opened on line 2, is closed by </b>"},
        {"<job>\n<a><b>1</b>\n</job>",
         "line 3: <a>, opened on line 2, is not closed before </job>"},
        {"<job><a>1</job>", "line 1: <a> is not closed before </job>"},
        {"<job></job>\n<job></job>", "line 2: <job> after </job>: a document has one root element"},
        {"<job></job></job>", "line 1: </job> after </job>: a document has one root element"},
        {"<job></job>\n\nmore", "line 3: text after </job>"},
        {"<job></job><![CDATA[x]]>", "line 1: text after </job>"},
        {"<job></job>\n<!-- never closed", "line 2: a comment after </job> is not closed"},
        {"<job></job>\n<?pi", "line 2: a processing instruction after </job> is not closed"},
        {"<job></job>\n<x", "line 2: a tag after </job> is not closed"},
        {"<job>\n< a></job>", "line 2: a tag without a name"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.problem, check(c.text)) << c.text;
}

// The check begins where the parser does, and sees what is read through
// the parser's input by others; a stream that cannot seek is checked too.
TEST(XmlStructureTest, ChecksWhatIsReadFromWhereTheParserBegins) {
    const std::string prefix = "</junk>";
    STREAM in = stream_of(prefix + "<job>\n<p>\n<a></b>\n</p>\n<a></b>\n</job>\n");
    ASSERT_EQ(0, std::fseek(in.get(), static_cast<long>(prefix.size()), SEEK_SET));
    MIOFILE mf;
    mf.init_file(in.get());
    XML_PARSER xp(&mf);
    EXPECT_EQ(0, xp.line());
    xp.check_structure();
    ASSERT_TRUE(xp.parse_start("job"));
    ASSERT_FALSE(xp.read_tag());
    ASSERT_STREQ("p", xp.current_item);
    char* copied = nullptr;
    ASSERT_EQ(0, dup_element(mf, "p", &copied));
    std::free(copied);
    EXPECT_EQ(5, xp.line());
    XML_STRUCTURE_PROBLEM problem;
    ASSERT_TRUE(xp.structure_problem(problem));
    EXPECT_EQ("line 3: <a> is closed by </b>", problem_text(true, problem));

    STREAM pipe(popen("printf '<job>\\n</b>'", "r"), &pclose);
    ASSERT_TRUE(pipe);
    MIOFILE pipe_mf;
    pipe_mf.init_file(pipe.get());
    XML_PARSER pipe_xp(&pipe_mf);
    pipe_xp.check_structure();
    ASSERT_TRUE(pipe_xp.parse_start("job"));
    ASSERT_TRUE(pipe_xp.structure_problem(problem));
    EXPECT_EQ("line 2: <job>, opened on line 1, is closed by </b>", problem_text(true, problem));
    // Without the check the parser finds nothing.
    STREAM plain = stream_of("<job></b>");
    MIOFILE plain_mf;
    plain_mf.init_file(plain.get());
    XML_PARSER plain_xp(&plain_mf);
    EXPECT_FALSE(plain_xp.structure_problem(problem));
}

}  // namespace
