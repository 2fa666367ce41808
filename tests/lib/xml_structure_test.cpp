// Tests of the element-structure check of whole documents.
#include "lib/xml_structure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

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

// "" when the check passes the document, else "line N: what".
std::string check(const std::string& text) {
    STREAM in = stream_of(text);
    XML_STRUCTURE_PROBLEM problem;
    if (!find_structure_problem(in.get(), 0, problem)) return "";
    return "line " + std::to_string(problem.line) + ": " + problem.what;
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

// The reader goes on where it was; the check reads from the start given.
TEST(XmlStructureTest, ReadsFromTheStartGivenAndLeavesThePositionAsItWas) {
    const std::string prefix = "</junk>";
    STREAM in = stream_of(prefix + "<job>\n<a></b>\n</job>\n");
    ASSERT_EQ(0, std::fseek(in.get(), 14, SEEK_SET));
    XML_STRUCTURE_PROBLEM problem;
    ASSERT_TRUE(find_structure_problem(in.get(), static_cast<long>(prefix.size()), problem));
    EXPECT_EQ(2, problem.line);
    EXPECT_EQ(14, std::ftell(in.get()));
    EXPECT_EQ('a', std::fgetc(in.get()));
    // A stream that cannot seek is passed unread.
    STREAM pipe(popen("printf '<job></b>'", "r"), &pclose);
    ASSERT_TRUE(pipe);
    EXPECT_FALSE(find_structure_problem(pipe.get(), std::ftell(pipe.get()), problem));
    EXPECT_EQ('<', std::fgetc(pipe.get()));
}

}  // namespace
