// Tests of the line-oriented XML helpers: text search for one element,
// attribute values, raw element copies and escaping.
#include "lib/xml_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/xml_parser.h"

namespace {

// Drives helpers that search raw text for one element instead of scanning it item by item, mostly
// through tables of input and expected result. The copying tests read from a FILE held by
// TextStream, which keeps text and stream alive together, and then check what was left unread. One
// test passes the same stream from XML_PARSER to dup_element and back, so both must agree on the
// read position. The escape tests end in a round trip through the parser.
TEST(XmlLinesParseBool, Forms) {
    const struct {
        const char* text;
        const char* name;
        bool found;
        bool value;  // meaningful when found
    } cases[] = {
        {"<heartbeat/>", "heartbeat", true, true},
        {"<quit />", "quit", true, true},
        {"<flag>0</flag>", "flag", true, false},
        {"<flag>7</flag>", "flag", true, true},
        {"<flag>0x10</flag>", "flag", true, true},
        {"<flag>abc</flag>", "flag", true, false},
        {"<flag>99999999999999999999999</flag>", "flag", false, false},
        {"<flagpole>1</flagpole>", "flag", false, false},
        {"<other/>", "flag", false, false},
        {"x<suspend/>y<resume/>", "resume", true, true},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        // Both start values are tried because a failed search must leave value as it was. With one
        // start value, a reset to that same value would go unnoticed.
        for (bool initial : {false, true}) {
            bool value = initial;
            EXPECT_EQ(parse_bool(cases[i].text, cases[i].name, value), cases[i].found)
                << "case " << i;
            EXPECT_EQ(value, cases[i].found ? cases[i].value : initial) << "case " << i;
        }
    }
}

// The pattern is matched as plain text, so "<a" without its bracket also accepts a start tag with
// attributes. The size counts the terminating null: with size 4, "abcdef" is cut to "abc" and
// still reported as found.
TEST(XmlLinesParseStr, Values) {
    const struct {
        const char* text;
        const char* pattern;
        int size;
        bool found;
        const char* value;
    } cases[] = {
        {"<soft_link> ../../projects/x/file </soft_link>", "<soft_link>", 256, true,
         "../../projects/x/file"},
        {"<a>abcdef</a>", "<a>", 4, true, "abc"},
        {"<a>abc</a>", "<a>", 4, true, "abc"},
        {"<a>x &amp; y &lt;z&gt;</a>", "<a>", 256, true, "x & y <z>"},
        {"<a></a>", "<a>", 256, true, ""},
        {"<a id='1'> v </a>", "<a", 256, true, "v"},
        {"<b>1</b><a>2</a>", "<a>", 256, true, "2"},
        {"<a>no end", "<a>", 256, false, "untouched"},
        {"<a", "<a", 256, false, "untouched"},
        {"<b>1</b>", "<a>", 256, false, "untouched"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        // The preset text shows that a missing element, an unclosed start tag or a missing end tag
        // leaves the buffer alone.
        char out[256] = "untouched";
        EXPECT_EQ(parse_str(cases[i].text, cases[i].pattern, out, cases[i].size), cases[i].found)
            << "case " << i;
        EXPECT_STREQ(out, cases[i].value) << "case " << i;
    }
}

// This form has no size argument; a value of 2000 characters comes back as its first 1023, and the
// call still returns true.
TEST(XmlLinesParseStr, StringFormCutsAt1023) {
    const struct {
        size_t length;
        size_t expected;
    } cases[] = {{10, 10}, {1023, 1023}, {2000, 1023}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        std::string text = "<a>" + std::string(cases[i].length, 'v') + "</a>";
        std::string out;
        EXPECT_TRUE(parse_str(text.c_str(), "<a>", out)) << "case " << i;
        EXPECT_EQ(out, std::string(cases[i].expected, 'v')) << "case " << i;
    }
}

// Unlike parse_str, a failed search writes an empty string, which is why the buffer starts as
// "garbage". A value counts when it stands in double quotes and is closed: id=7 and an
// unterminated name both give "". Size 3 leaves room for two characters and the null, so "home"
// becomes "ho".
TEST(XmlLinesParseAttr, Values) {
    const struct {
        const char* attrs;
        const char* name;
        int size;
        const char* value;
    } cases[] = {
        {"name=\"home\"", "name", 256, "home"},
        {"id=\"3\" name=\"work\"", "name", 256, "work"},
        {"name=\"\"", "name", 256, ""},
        {"name=\"home\"", "name", 3, "ho"},
        {"id=7", "id", 256, ""},
        {"name=\"unterminated", "name", 256, ""},
        {"id=\"1\"", "name", 256, ""},
        {"username=\"bob\"", "name", 256, "bob"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char out[256] = "garbage";
        parse_attr(cases[i].attrs, cases[i].name, out, cases[i].size);
        EXPECT_STREQ(out, cases[i].value) << "case " << i;
    }
}

// A read-only stream over a copy of `text`.
class TextStream {
public:
    // fmemopen does not copy its buffer, so the stream has to read the member text_, which lives
    // as long as the stream, and not the parameter, which has been moved from.
    explicit TextStream(std::string text) : text_(std::move(text)) {
        file_ = fmemopen(&text_[0], text_.size(), "r");
    }
    // A failed open leaves file_ null, and fclose must not be given a null stream.
    ~TextStream() {
        if (file_) fclose(file_);
    }
    FILE* get() const { return file_; }

private:
    std::string text_;
    FILE* file_;
};

// Drains the stream, so call it last. The int variable keeps a 0xff byte distinct from EOF.
std::string rest_of(FILE* f) {
    std::string rest;
    for (int c; (c = fgetc(f)) != EOF;) rest += static_cast<char>(c);
    return rest;
}

// The caller has already read the start tag, so dup_element writes "<p>" and a newline itself and
// then copies up to the line holding the end tag. An end tag alone on its line loses its
// indentation, and a final newline is added when the input has none.
TEST(XmlLinesDupElement, Copies) {
    const std::string long_line(600, 'x');
    const struct {
        std::string text;
        int result;
        std::string copy;
        std::string rest;
    } cases[] = {
        {"a\nb\n</p>\nafter\n", 0, "<p>\na\nb\n</p>\n", "after\n"},
        {"\n  <x>1</x>\n  </p>\n", 0, "<p>\n\n  <x>1</x>\n</p>\n", ""},
        {"<x>1</x></p>\n", 0, "<p>\n<x>1</x></p>\n", ""},
        {long_line + "</p>\n", 0, "<p>\n" + long_line + "</p>\n", ""},
        {"</p>", 0, "<p>\n</p>\n", ""},
        {"a\nb\n", ERR_XML_PARSE, "", ""},
        {"", ERR_XML_PARSE, "", ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        TextStream in(cases[i].text);
        ASSERT_NE(in.get(), nullptr);
        char* out = nullptr;
        EXPECT_EQ(dup_element(in.get(), "p", &out), cases[i].result) << "case " << i;
        if (cases[i].result == 0) {
            ASSERT_NE(out, nullptr) << "case " << i;
            EXPECT_EQ(std::string(out), cases[i].copy) << "case " << i;
            // On success the copy belongs to the caller, who releases it with free.
            free(out);
        } else {
            // Without an end tag the input is read to its end and the output pointer stays null,
            // so there is nothing to release.
            EXPECT_EQ(out, nullptr) << "case " << i;
        }
        EXPECT_EQ(rest_of(in.get()), cases[i].rest) << "case " << i;
    }
}

// Mixing the two readers works because read_tag takes nothing from the stream beyond the closing
// bracket of the tag, and dup_element stops after the line with the end tag, where the parser
// resumes at the slot element.
TEST(XmlLinesDupElement, AfterTheParserReadTheStartTag) {
    TextStream in(
        "<app_init_data>\n<project_preferences>\n<color>red</color>\n"
        "</project_preferences>\n<slot>3</slot>\n</app_init_data>\n");
    MIOFILE mio;
    mio.init_file(in.get());
    XML_PARSER xp(&mio);
    ASSERT_TRUE(xp.parse_start("app_init_data"));
    ASSERT_FALSE(xp.read_tag());
    ASSERT_STREQ(xp.current_item, "project_preferences");
    char* prefs = nullptr;
    ASSERT_EQ(dup_element(in.get(), "project_preferences", &prefs), 0);
    // The empty line is the newline that followed the start tag in the input; it is the first
    // thing dup_element reads.
    EXPECT_STREQ(prefs, "<project_preferences>\n\n<color>red</color>\n</project_preferences>\n");
    free(prefs);
    int slot = 0;
    ASSERT_FALSE(xp.read_tag());
    EXPECT_TRUE(xp.parse_int("slot", slot));
    EXPECT_EQ(slot, 3);
}

TEST(XmlLinesStrcatdup, Appends) {
    char* p = strdup("ab");
    ASSERT_EQ(strcatdup(p, "cd"), 0);
    ASSERT_EQ(strcatdup(p, ""), 0);
    EXPECT_STREQ(p, "abcd");
    free(p);
}

// Escaping suits element content: & and < are replaced, while > and quotes stay. Tab, newline,
// return and bytes from 0x80 up become decimal references, so 0xe9 turns into &#233;. Other
// control characters and 0x7f are dropped.
TEST(XmlLinesEscape, StringAndBufferForms) {
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"plain text", "plain text"},
        {"a & b < c > d", "a &amp; b &lt; c > d"},
        {"tab\tline\ncr\r", "tab&#9;line&#10;cr&#13;"},
        {"\xe9t\xff", "&#233;t&#255;"},
        {"bell\x07 del\x7f esc\x1b", "bell del esc"},
        {"\"quoted\" 'single'", "\"quoted\" 'single'"},
        {"", ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        std::string out;
        xml_escape(cases[i].text.c_str(), out);
        EXPECT_EQ(out, cases[i].escaped) << "case " << i;

        char buf[256];
        xml_escape(cases[i].text.c_str(), buf, sizeof buf);
        EXPECT_STREQ(buf, cases[i].escaped.c_str()) << "case " << i;
    }
}

// Writing goes on while fewer than size - 8 characters are stored, and a reference is written
// whole. With size 12 the limit is 4: after "abc" there are 3, so &amp; still goes in and makes 8.
// With size 8 the limit is 0 and the result is empty.
TEST(XmlLinesEscape, BufferFormStopsEightBytesBeforeTheEnd) {
    const struct {
        std::string text;
        int size;
        std::string escaped;
    } cases[] = {
        {"abcdefghijklmnop", 12, "abcd"},
        {"abc&defgh", 12, "abc&amp;"},
        {"\xff\xff\xff", 10, "&#255;"},
        {"abc", 8, ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char buf[64];
        // The filler makes a missing terminator visible, since the compared string would then run
        // on into the Z characters.
        memset(buf, 'Z', sizeof buf);
        xml_escape(cases[i].text.c_str(), buf, cases[i].size);
        EXPECT_STREQ(buf, cases[i].escaped.c_str()) << "case " << i;
        EXPECT_LT(strlen(buf), static_cast<size_t>(cases[i].size)) << "case " << i;
    }
}

// The last value already looks like references. Its & signs must be escaped and then decoded
// exactly once, or it would come back as "A <".
TEST(XmlLinesEscape, RoundTripsThroughTheParser) {
    const std::string values[] = {
        "a < b && c",
        "line one\nline two",
        "\xe9\xff\x80",
        "&#65; &lt;",
    };
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
        std::string escaped;
        xml_escape(values[i].c_str(), escaped);
        std::string doc = "<v>" + escaped + "</v>";
        MIOFILE mio;
        mio.init_buf_read(doc.c_str());
        XML_PARSER xp(&mio);
        ASSERT_FALSE(xp.read_tag()) << "case " << i;
        std::string out;
        ASSERT_TRUE(xp.parse_string("v", out)) << "case " << i;
        EXPECT_EQ(out, values[i]) << "case " << i;
    }
}

// Decoding covers more than xml_escape produces: &gt; and &quot; are turned back too.
TEST(XmlLinesUnescape, StringForm) {
    std::string s = "&lt;tag&gt; &quot;q&quot; &#65;";
    xml_unescape(s);
    EXPECT_EQ(s, "<tag> \"q\" A");
}

}  // namespace
