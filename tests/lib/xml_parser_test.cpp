// Tests of the pull parser: scanning, the typed element readers, skipping,
// the input handle and the text helpers.
#include "lib/xml_parser.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/error_numbers.h"

namespace {

// A parser over an in-memory text; the text lives as long as the fixture.
class ParserOver {
public:
    // Members are built in declaration order, so the text and the input handle exist before the
    // parser receives the handle's address. The input is taken from text_ because the parameter
    // has been moved from by then. It is passed without a length, so it ends at the first null
    // byte.
    explicit ParserOver(std::string text) : text_(std::move(text)), parser_(&mio_) {
        mio_.init_buf_read(text_.c_str());
    }
    XML_PARSER& xp() { return parser_; }
    // Reads the first item, which the reader then offers to a parse call.
    XML_PARSER& at_first_item() {
        // EXPECT and not ASSERT, because the fatal form needs a function that returns void.
        EXPECT_FALSE(parser_.read_tag());
        return parser_;
    }
    // The next item as "<name>" for a tag or the text itself; "STOP" when
    // read_tag says to stop.
    std::string next_item() {
        // read_tag returns true to stop and false when it has read an item, the reverse of the
        // parse calls, which return true on success.
        if (parser_.read_tag()) return "STOP";
        return parser_.item_is_tag ? "<" + std::string(parser_.current_item) + ">"
                                   : std::string(parser_.current_item);
    }

private:
    std::string text_;
    MIOFILE mio_;
    XML_PARSER parser_;
};

// The closing "STOP" is kept in the list, so a comparison also proves that no further item
// followed.
std::vector<std::string> all_items(const std::string& text) {
    ParserOver p(text);
    std::vector<std::string> items;
    for (;;) {
        items.push_back(p.next_item());
        if (items.back() == "STOP") return items;
    }
}

using Items = std::vector<std::string>;

// Text and CDATA lose whitespace at both ends but keep it inside, and bytes such as 0xa0 do not
// count as whitespace. Attributes are dropped, and a self-closing tag keeps its slash as the end
// of the name. Comments yield no item. CDATA runs to the first "]]>", so "]] >" is still content.
// A tag, text, comment or CDATA section cut off by the end of input yields "STOP", not a partial
// item.
TEST(XmlParserScan, ItemsOfADocument) {
    const struct {
        std::string text;
        Items expected;
    } cases[] = {
        {"<a>text</a>", {"<a>", "text", "</a>", "STOP"}},
        {"<a>  inner  words \n</a>", {"<a>", "inner  words", "</a>", "STOP"}},
        {"<a/><a />< b/>", {"<a/>", "<a/>", "</>", "STOP"}},
        {"<a x='1' y=\"2\">", {"<a>", "STOP"}},
        {"<a href='x/y'>", {"<a/>", "STOP"}},
        {"</a>", {"</a>", "STOP"}},
        {"<a><!-- x > y -- z --></a>", {"<a>", "</a>", "STOP"}},
        {"<a/> <!-- x --> <b/>", {"<a/>", "<b/>", "STOP"}},
        {"<!----><a/>", {"<a/>", "STOP"}},
        {"<!--<a>--><b/>", {"<b/>", "STOP"}},
        {"<![CDATA[ a <b> & c ]]><x/>", {"a <b> & c", "<x/>", "STOP"}},
        {"<![CDATA[]]><x/>", {"", "<x/>", "STOP"}},
        {"<![CDATA[ a ]] > ]]><x/>", {"a ]] >", "<x/>", "STOP"}},
        {"<a>\xff\x80 b</a>", {"<a>", "\xff\x80 b", "</a>", "STOP"}},
        {"<a>\xa0</a>", {"<a>", "\xa0", "</a>", "STOP"}},
        {"<a>trailing", {"<a>", "STOP"}},
        {"<a", {"STOP"}},
        {"<!-- never ends -- >", {"STOP"}},
        {"<![CDATA[ never ends ]]", {"STOP"}},
        {"", {"STOP"}},
        {" \t\r\n\v\f", {"STOP"}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(all_items(cases[i].text), cases[i].expected) << "case " << i;
    }
}

// The section opens with the same bracket as a tag, so the flag is checked directly: reader loops
// use it to tell markup from text.
TEST(XmlParserScan, CdataIsNotATag) {
    ParserOver p("<![CDATA[x]]>");
    ASSERT_FALSE(p.xp().read_tag());
    EXPECT_FALSE(p.xp().item_is_tag);
    EXPECT_STREQ(p.xp().current_item, "x");
}

// Two limits apply. A tag or text of up to 4095 characters is scanned in full but stored cut to
// XML_ITEM_CUT, and scanning then continues normally behind it. One character more, 4096, makes
// read_tag stop.
TEST(XmlParserScan, ItemLengthLimits) {
    const std::string long_name(300, 'n');
    const std::string cut_name(XML_ITEM_CUT, 'n');
    // The stored CDATA text, its closing "]]>" included, holds at most 4087
    // characters.
    const std::string cdata_fits(4084, 'c');
    // With the three closing characters this makes 4088, one over the limit, while 4084 + 3 = 4087
    // just fits.
    const std::string cdata_too_long(4085, 'c');
    const struct {
        std::string text;
        Items expected;
    } cases[] = {
        {"<" + long_name + "><z/>", {"<" + cut_name + ">", "<z/>", "STOP"}},
        {"<" + std::string(4095, 'n') + ">", {"<" + cut_name + ">", "STOP"}},
        {"<" + std::string(4096, 'n') + ">", {"STOP"}},
        {std::string(4095, 't') + "<z/>", {std::string(XML_ITEM_CUT, 't'), "<z/>", "STOP"}},
        {std::string(4096, 't') + "<z/>", {"STOP"}},
        {"<![CDATA[" + cdata_fits + "]]><z/>",
         {cdata_fits.substr(0, XML_ITEM_CUT), "<z/>", "STOP"}},
        {"<![CDATA[" + cdata_too_long + "]]><z/>", {"STOP"}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(all_items(cases[i].text), cases[i].expected) << "case " << i;
    }
}

// A stop caused by overflow is not the end of the input. The failed read has consumed the 4096
// characters, so the next one begins exactly at "tail"; putting the last character back would give
// "ttail".
TEST(XmlParserScan, OverflowLeavesTheRestOfTheInput) {
    ParserOver over_text(std::string(4096, 't') + "tail<z/>");
    EXPECT_TRUE(over_text.xp().read_tag());
    EXPECT_EQ(over_text.next_item(), "tail");

    // A CDATA section too long for the buffer is still read to its end.
    ParserOver over_cdata("<![CDATA[" + std::string(5000, 'c') + "]]><z/>");
    EXPECT_TRUE(over_cdata.xp().read_tag());
    EXPECT_EQ(over_cdata.next_item(), "<z/>");
}

// The attribute text is handed over raw, from just after the one character that ended the name. Of
// two spaces the second therefore remains, as does a space before the bracket, and quotes are
// kept. The slash of a self-closing tag goes to the name, not to the attributes. The size includes
// the null: 5 leaves "name".
TEST(XmlParserScan, AttributeText) {
    const struct {
        const char* text;
        int attr_size;
        const char* name;
        const char* attrs;
    } cases[] = {
        {"<venue name=\"home\">", 256, "venue", "name=\"home\""},
        {"<venue  name=\"home\"  id='2' >", 256, "venue", " name=\"home\"  id='2' "},
        {"<venue name=\"home\"/>", 256, "venue/", "name=\"home\""},
        {"<venue>", 256, "venue", ""},
        {"<venue name=\"home\">", 5, "venue", "name"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        ParserOver p(cases[i].text);
        char attrs[256] = "garbage";
        ASSERT_FALSE(p.xp().read_tag(attrs, cases[i].attr_size)) << "case " << i;
        EXPECT_STREQ(p.xp().current_item, cases[i].name) << "case " << i;
        EXPECT_STREQ(attrs, cases[i].attrs) << "case " << i;
    }
}

// Comments and one XML declaration may come before the root tag, but text may not. The flag lets a
// caller tell the two failures apart: a wrong root tag leaves it true, leading text leaves it
// false.
TEST(XmlParserStart, RootTag) {
    const struct {
        const char* text;
        bool expected;
        bool item_is_tag;
    } cases[] = {
        {"<root>", true, true},
        {"<root version='2'>", true, true},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>", true, true},
        {"  <!-- before -->\n<root>", true, true},
        {"<?xml version=\"1.0\"?>\n<other>", false, true},
        {"text<root>", false, false},
        {"<?xml version=\"1.0\"?>text<root>", false, false},
        {"", false, true},
        {"<?xml version=\"1.0\"?>", false, true},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        ParserOver p(cases[i].text);
        // Preset because empty input yields no item and leaves the flag as it was, which the row
        // with empty text relies on.
        p.xp().item_is_tag = true;
        EXPECT_EQ(p.xp().parse_start("root"), cases[i].expected) << "case " << i;
        EXPECT_EQ(p.xp().item_is_tag, cases[i].item_is_tag) << "case " << i;
    }
}

// Shows the loop that readers are built on: try each parse call on the current item and skip the
// element if none accepts it. This works because a call whose name does not match consumes
// nothing, so the next call sees the same item.
TEST(XmlParserStart, ReaderLoopOverAStream) {
    const char doc[] =
        "<?xml version=\"1.0\"?>\n<job>\n  <name>x &amp; y</name>\n"
        "  <count>0x10</count>\n  <unknown><a>1</a></unknown>\n  <on/>\n</job>\n";
    // The size leaves out the literal's terminating null, which would otherwise be part of the
    // stream.
    FILE* f = fmemopen(const_cast<char*>(doc), sizeof doc - 1, "r");
    ASSERT_NE(f, nullptr);
    MIOFILE mio;
    mio.init_file(f);
    XML_PARSER xp(&mio);
    ASSERT_TRUE(xp.parse_start("job"));
    std::string name;
    int count = 0;
    bool on = false;
    bool complete = false;
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        // The end tag is tested before the parse calls; reaching it sets complete, which separates
        // a finished element from input that ran out.
        if (!strcmp(xp.current_item, "/job")) {
            complete = true;
            break;
        }
        if (xp.parse_string("name", name)) continue;
        if (xp.parse_int("count", count)) continue;
        if (xp.parse_bool("on", on)) continue;
        // For the unknown element this reads past the nested one and its end tag, so the loop
        // continues at the "on" tag.
        xp.skip_unexpected(xp.current_item, false, "test");
    }
    fclose(f);
    EXPECT_TRUE(complete);
    EXPECT_EQ(name, "x & y");
    EXPECT_EQ(count, 16);
    EXPECT_TRUE(on);
}

// The null lies inside the text, so "x" is still unfinished when the input ends: the first read
// gives the tag, and the second stops without delivering "x".
TEST(XmlParserInput, NulByteFromAStreamEndsTheInput) {
    const char doc[] = "<a>x\0y</a>";
    FILE* f = fmemopen(const_cast<char*>(doc), sizeof doc - 1, "r");
    ASSERT_NE(f, nullptr);
    MIOFILE mio;
    mio.init_file(f);
    XML_PARSER xp(&mio);
    ASSERT_FALSE(xp.read_tag());
    EXPECT_TRUE(xp.read_tag());
    fclose(f);
}

// An oversized value is refused, not cut: with size 4 "abc" fits beside its null and "abcd" fails.
// References are decoded in plain text but left alone in CDATA, and comments around the text are
// ignored. A child element or a second piece of content makes the call fail.
TEST(XmlParserText, ParseStr) {
    const struct {
        std::string text;
        int size;
        bool matched;
        std::string value;
        std::string next;
    } cases[] = {
        {"<a>  hello world  </a><z/>", 256, true, "hello world", "<z/>"},
        {"<a>   </a><z/>", 256, true, "", "<z/>"},
        {"<a></a><z/>", 256, true, "", "<z/>"},
        {"<a/><z/>", 256, true, "", "<z/>"},
        {"<a id='1'/><z/>", 256, true, "", "<z/>"},
        {"<a> line one\n  line two </a>", 256, true, "line one\n  line two", "STOP"},
        {"<a>a &lt; b &amp;&amp; c</a>", 256, true, "a < b && c", "STOP"},
        {"<a><![CDATA[ a &lt; b &amp;&amp; c ]]></a>", 256, true, "a &lt; b &amp;&amp; c", "STOP"},
        {"<a><!-- note -->v<!-- note --></a><z/>", 256, true, "v", "<z/>"},
        {"<a>\xff\xfe</a>", 256, true, "\xff\xfe", "STOP"},
        {"<a>abc</a>", 4, true, "abc", "STOP"},
        {"<a>abcd</a>", 4, false, "", "</a>"},
        {"<a>abc<b>1</b></a>", 256, false, "", "1"},
        {"<a><b>1</b></a>", 256, false, "", "1"},
        {"<a>abc<![CDATA[x]]></a>", 256, false, "", "</a>"},
        {"<a>abc", 256, false, "", "STOP"},
        {"<b>abc</b>", 256, false, "untouched", "abc"},
        {"<a/b>abc</a>", 256, false, "untouched", "abc"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& c = cases[i];
        ParserOver p(c.text);
        char buf[256] = "untouched";
        bool matched = p.at_first_item().parse_str("a", buf, c.size);
        EXPECT_EQ(matched, c.matched) << "case " << i;
        // A failure after the name has matched may leave anything in the buffer, so those rows are
        // not compared. Where the name did not match, the buffer must be unchanged.
        if (c.matched || c.value == "untouched") {
            EXPECT_EQ(buf, c.value) << "case " << i;
        }
        // The next item shows how far a call has read. Success consumes the end tag, a name
        // mismatch consumes nothing, and a failure inside the element has already used up the item
        // it failed on: "<a>abc<b>1</b></a>" continues at "1", after the child's start tag.
        EXPECT_EQ(p.next_item(), c.next) << "case " << i;
    }
}

// The longest value is 262143 characters, one less than 256 * 1024. That is far beyond the 4095 at
// which read_tag gives up on text, so this limit is separate from the scanning limit. A longer
// value is refused and the output left unchanged.
TEST(XmlParserText, ParseStringSizes) {
    const struct {
        size_t length;
        bool matched;
    } cases[] = {
        {262143, true},
        {262144, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        std::string value(cases[i].length, 'v');
        ParserOver p("<s>" + value + "</s>");
        std::string out = "untouched";
        EXPECT_EQ(p.at_first_item().parse_string("s", out), cases[i].matched) << "case " << i;
        EXPECT_EQ(out, cases[i].matched ? value : "untouched") << "case " << i;
    }
}

// Unlike parse_str with its buffer, a failure leaves the output unchanged even after the name has
// matched, as in "<s>x<t/>".
TEST(XmlParserText, ParseStringForms) {
    const struct {
        const char* text;
        bool matched;
        const char* value;
    } cases[] = {
        {"<s> x &gt; y </s>", true, "x > y"},
        {"<s/>", true, ""},
        {"<s></s>", true, ""},
        {"<s>x<t/>", false, "untouched"},
        {"<t>x</t>", false, "untouched"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        ParserOver p(cases[i].text);
        std::string out = "untouched";
        EXPECT_EQ(p.at_first_item().parse_string("s", out), cases[i].matched) << "case " << i;
        EXPECT_EQ(out, cases[i].value) << "case " << i;
    }
}

// The base follows the prefix: 0x1F is 31, 010 is octal 8, and 09 fails because 9 is no octal
// digit. The whole text must be a number that fits an int, so 2147483648 is refused and not
// wrapped. An element with start and end tag but no text reads as 0, while the self-closing form
// is a failure.
TEST(XmlParserNumbers, ParseInt) {
    const int untouched = 1234;
    const struct {
        const char* text;
        bool matched;
        int value;
        const char* next;
    } cases[] = {
        {"<n>42</n><z/>", true, 42, "<z/>"},
        {"<n> -7 </n>", true, -7, "STOP"},
        {"<n>0x1F</n>", true, 31, "STOP"},
        {"<n>010</n>", true, 8, "STOP"},
        {"<n>2147483647</n>", true, INT_MAX, "STOP"},
        {"<n>-2147483648</n>", true, INT_MIN, "STOP"},
        {"<n></n><z/>", true, 0, "<z/>"},
        {"<n><![CDATA[12]]></n>", true, 12, "STOP"},
        {"<n>2147483648</n>", false, untouched, "</n>"},
        {"<n>99999999999</n>", false, untouched, "</n>"},
        {"<n>99999999999999999999999</n>", false, untouched, "</n>"},
        {"<n>12abc</n>", false, untouched, "</n>"},
        {"<n>1 2</n>", false, untouched, "</n>"},
        {"<n>09</n>", false, untouched, "</n>"},
        {"<n/><z/>", false, untouched, "<z/>"},
        {"<n>5<m/>", false, untouched, "STOP"},
        {"<n>5</m><z/>", false, untouched, "<z/>"},
        {"<n><m/>", false, untouched, "STOP"},
        {"<n>5", false, untouched, "STOP"},
        {"<n>", false, untouched, "STOP"},
        {"<m>5</m>", false, untouched, "5"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& c = cases[i];
        ParserOver p(c.text);
        int value = untouched;
        EXPECT_EQ(p.at_first_item().parse_int("n", value), c.matched) << "case " << i;
        EXPECT_EQ(value, c.value) << "case " << i;
        // After an unusable number the end tag is still unread and comes next. A reader loop
        // passes over it as just another item.
        EXPECT_EQ(p.next_item(), c.next) << "case " << i;
    }
}

TEST(XmlParserNumbers, WiderTypes) {
    // The start value and the expected results are exact in binary, so plain equality is enough.
    const double d_untouched = -1.25;
    const struct {
        const char* text;
        bool matched;
        double value;
    } doubles[] = {
        {"<d>1.5</d>", true, 1.5},
        {"<d>-2e3</d>", true, -2000.0},
        {"<d></d>", true, 0.0},
        {"<d>1e999</d>", false, d_untouched},
        {"<d>1.5x</d>", false, d_untouched},
    };
    // 1e999 is beyond the range of a double and is refused, so the caller's value does not become
    // infinity.
    for (size_t i = 0; i < sizeof doubles / sizeof doubles[0]; ++i) {
        ParserOver p(doubles[i].text);
        double value = d_untouched;
        EXPECT_EQ(p.at_first_item().parse_double("d", value), doubles[i].matched) << "case " << i;
        EXPECT_EQ(value, doubles[i].value) << "case " << i;
    }

    const struct {
        const char* text;
        bool matched;
        unsigned long long value;
    } unsigneds[] = {
        {"<u>4294967295</u>", true, 4294967295ULL},
        {"<u>0xffffffff</u>", true, 4294967295ULL},
        {"<u>4294967296</u>", false, 7},
    };
    // The accepted range ends at 4294967295, which is 2^32 - 1, even where unsigned long is 64
    // bits wide. The next number is refused and the 7 remains.
    for (size_t i = 0; i < sizeof unsigneds / sizeof unsigneds[0]; ++i) {
        ParserOver p(unsigneds[i].text);
        unsigned long value = 7;
        EXPECT_EQ(p.at_first_item().parse_ulong("u", value), unsigneds[i].matched) << "case " << i;
        EXPECT_EQ(value, unsigneds[i].value) << "case " << i;
    }

    const struct {
        const char* text;
        bool matched;
        unsigned long long value;
    } wides[] = {
        {"<u>18446744073709551615</u>", true, 18446744073709551615ULL},
        {"<u>0x100000000</u>", true, 4294967296ULL},
        {"<u>18446744073709551616</u>", false, 7},
        {"<u></u>", true, 0},
    };
    // The limit here is 2^64 - 1; the number one higher is refused, not clamped to the largest
    // value.
    for (size_t i = 0; i < sizeof wides / sizeof wides[0]; ++i) {
        ParserOver p(wides[i].text);
        unsigned long long value = 7;
        EXPECT_EQ(p.at_first_item().parse_ulonglong("u", value), wides[i].matched) << "case " << i;
        EXPECT_EQ(value, wides[i].value) << "case " << i;

        // uint64_t can be unsigned long, a type distinct from unsigned long long even at equal
        // width, so it gets its own call. A second parser is needed because the first has consumed
        // the element.
        ParserOver q(wides[i].text);
        uint64_t value64 = 7;
        EXPECT_EQ(q.at_first_item().parse_ulonglong("u", value64), wides[i].matched)
            << "case " << i;
        EXPECT_EQ(value64, wides[i].value) << "case " << i;
    }
}

// A self-closing tag means true, and any nonzero number does too. Other text, even "true", is
// refused, and so is an empty element, which parse_int would read as 0. The name must match in
// full, so "flags" is not "flag".
TEST(XmlParserNumbers, ParseBool) {
    const struct {
        const char* text;
        bool matched;
        bool value;  // meaningful when matched
        const char* next;
    } cases[] = {
        {"<flag/><z/>", true, true, "<z/>"},
        {"<flag /><z/>", true, true, "<z/>"},
        {"<flag>1</flag>", true, true, "STOP"},
        {"<flag>5</flag>", true, true, "STOP"},
        {"<flag>0x1</flag>", true, true, "STOP"},
        {"<flag> 0 </flag><z/>", true, false, "<z/>"},
        {"<flag>true</flag>", false, false, "</flag>"},
        {"<flag></flag><z/>", false, false, "<z/>"},
        {"<flag>1<z/>", false, false, "STOP"},
        {"<flag>1", false, false, "STOP"},
        {"<flags/>", false, false, "STOP"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        // Starting from both values proves that a refused element leaves the caller's setting
        // alone, whichever it was.
        for (bool initial : {false, true}) {
            const auto& c = cases[i];
            ParserOver p(c.text);
            bool value = initial;
            EXPECT_EQ(p.at_first_item().parse_bool("flag", value), c.matched) << "case " << i;
            EXPECT_EQ(value, c.matched ? c.value : initial) << "case " << i;
            EXPECT_EQ(p.next_item(), c.next) << "case " << i;
        }
    }
}

// Skipping ends at the end tag that balances the start tag, so nested elements of the same name
// are passed over. A stray end tag of another name does not end it, nor does an end tag inside a
// comment or CDATA. If the current item is self-closing or is itself an end tag, nothing more is
// read.
TEST(XmlParserSkip, SkipsWholeElements) {
    const struct {
        std::string text;
        std::string next;
    } cases[] = {
        {"<x><x>1</x><y/>2</x><next>", "<next>"},
        {"<x><y><x></x></y></x><next>", "<next>"},
        {"<x>text</y></x><next>", "<next>"},
        {"<x><!-- </x> --></x><next>", "<next>"},
        {"<x><![CDATA[</x>]]></x><next>", "<next>"},
        {"<x><![CDATA[" + std::string(1000, 'c') + "]]></x><next>", "<next>"},
        {"<x><" + std::string(300, 'n') + "></x><next>", "<next>"},
        {"<x/><next>", "<next>"},
        {"</x><next>", "<next>"},
        {"<x attr='1'><x/></x><next>", "<next>"},
        {"<x><y>", "STOP"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        ParserOver p(cases[i].text);
        XML_PARSER& xp = p.at_first_item();
        // The name passed in is the parser's own current_item, which changes with later reads, so
        // skip_unexpected must not depend on it staying the same.
        xp.skip_unexpected(xp.current_item, false, "test");
        EXPECT_EQ(p.next_item(), cases[i].next) << "case " << i;
    }
}

// One level of recursion per nested element would need 200000 stack frames here, so skipping has
// to work with a stack depth that does not grow with the input.
TEST(XmlParserSkip, DeepNestingDoesNotExhaustTheStack) {
    const int depth = 200000;
    std::string text = "<x>";
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    text += "</x><next>";
    ParserOver p(text);
    XML_PARSER& xp = p.at_first_item();
    xp.skip_unexpected("x", false, "test");
    EXPECT_EQ(p.next_item(), "<next>");
}

// The verbose flag adds one line on stderr naming the tag and the place given by the caller. The
// element is skipped all the same, which the final "STOP" shows.
TEST(XmlParserSkip, VerboseNote) {
    ParserOver p("<odd>1</odd>");
    XML_PARSER& xp = p.at_first_item();
    testing::internal::CaptureStderr();
    xp.skip_unexpected(xp.current_item, true, "HOST_INFO::parse");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unrecognized XML tag '<odd>' in HOST_INFO::parse; skipping\n");
    EXPECT_EQ(p.next_item(), "STOP");
}

// The copy is the start tag, the content with outer whitespace removed, and the end tag; markup
// inside is kept as written. Content and end tag together may hold 1023 characters: 1019 + 4 fits
// and 1020 + 4 does not. An end tag as the current item is an error, since there is no element to
// copy.
TEST(XmlParserCopy, CopyElement) {
    const struct {
        std::string text;
        int result;
        std::string copy;
    } cases[] = {
        {"<a>  x <b>y</b>  </a>", 0, "<a>x <b>y</b></a>"},
        {"<a/>", 0, "<a/>"},
        {"</a>", ERR_XML_PARSE, ""},
        {"<a>no end", ERR_XML_PARSE, ""},
        {"<a>" + std::string(1019, 'c') + "</a>", 0, "<a>" + std::string(1019, 'c') + "</a>"},
        {"<a>" + std::string(1020, 'c') + "</a>", ERR_XML_PARSE, ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        ParserOver p(cases[i].text);
        std::string out;
        EXPECT_EQ(p.at_first_item().copy_element(out), cases[i].result) << "case " << i;
        EXPECT_EQ(out, cases[i].copy) << "case " << i;
    }
}

// Characters come back as unsigned values, so the byte 0xff is 255 and cannot be mistaken for EOF.
// Reading past the end keeps returning EOF.
TEST(MioFileInput, TextCharacters) {
    MIOFILE mio;
    mio.init_buf_read("a\xff");
    EXPECT_EQ(mio._nextc(), 'a');
    EXPECT_EQ(mio._nextc(), 0xff);
    EXPECT_EQ(mio._nextc(), EOF);
    EXPECT_EQ(mio._nextc(), EOF);
    // A character can be put back even after EOF was returned, and the next read delivers it
    // again.
    EXPECT_EQ(mio._ungetc(0xff), 0xff);
    EXPECT_EQ(mio._nextc(), 0xff);
    EXPECT_TRUE(mio.eof());
}

// As with the standard fgets, the newline is kept and the size includes the null: with size 4,
// "abcdef" and its newline arrive as "abc", "def" and the newline alone. A last line without a
// newline is still returned, and empty input gives no line.
TEST(MioFileInput, LinesOfAText) {
    const struct {
        const char* text;
        int size;
        std::vector<std::string> lines;
    } cases[] = {
        {"one\ntwo\n", 256, {"one\n", "two\n"}},
        {"one\nlast", 256, {"one\n", "last"}},
        {"\n\n", 256, {"\n", "\n"}},
        {"abcdef\n", 4, {"abc", "def", "\n"}},
        {"", 256, {}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        MIOFILE mio;
        mio.init_buf_read(cases[i].text);
        std::vector<std::string> lines;
        char buf[256];
        while (mio.fgets(buf, cases[i].size)) lines.push_back(buf);
        EXPECT_EQ(lines, cases[i].lines) << "case " << i;
    }
}

// The six ASCII whitespace characters are removed from the ends. 0xa0 and 0x85 stay, although some
// character sets treat them as spaces, because they may be part of other text.
TEST(XmlTextHelpers, StripWhitespace) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"  a b  ", "a b"}, {"\t\n\v\f\r x \r\n", "x"}, {"x", "x"},         {"   ", ""},
        {"", ""},           {"\xa0x\x85", "\xa0x\x85"}, {" \xff ", "\xff"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        std::string s = cases[i].text;
        strip_whitespace(s);
        EXPECT_EQ(s, cases[i].expected) << "case " << i;

        // The pointer form edits in place, so it needs a writable, null-terminated copy.
        std::vector<char> buf(cases[i].text.begin(), cases[i].text.end());
        buf.push_back(0);
        strip_whitespace(buf.data());
        EXPECT_STREQ(buf.data(), cases[i].expected.c_str()) << "case " << i;
    }
}

// Source and destination share one buffer, which plain strcpy does not allow. In both calls the
// destination lies before the source: the second moves "56789" one place left over the 4.
TEST(XmlTextHelpers, StrcpyOverlapShiftsLeft) {
    char buf[] = "0123456789";
    strcpy_overlap(buf, buf + 3);
    EXPECT_STREQ(buf, "3456789");
    strcpy_overlap(buf + 1, buf + 2);
    EXPECT_STREQ(buf, "356789");
}

// Decoding is a single pass, so &amp;lt; becomes &lt; and not a bracket. A number is reduced to
// one byte: 321 - 256 = 65 gives A. Its semicolon may be missing, but a named reference needs one.
// &#0; stays as written, since a null byte would end the string, and so do unknown names and
// numbers without valid digits.
TEST(XmlTextHelpers, XmlUnescape) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"a &lt; b &amp;&amp; c", "a < b && c"},
        {"&gt;&quot;&apos;", ">\"'"},
        {"&amp;lt;", "&lt;"},
        {"&#65;&#66;", "AB"},
        {"&#255;", "\xff"},
        {"&#321;", "A"},
        {"&#x41;&#X4a;", "AJ"},
        {"&#65 and; more", "A and; more"},
        {"&#65", "A"},
        {"&#0;x", "&#0;x"},
        {"&#xZZ;x", "&#xZZ;x"},
        {"&#;x", "&#;x"},
        {"&foo; & &", "&foo; & &"},
        {"&lt", "&lt"},
        {"", ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        // Decoding also happens in place, and it fits because a decoded reference becomes one
        // byte, shorter than its source text.
        std::vector<char> buf(cases[i].text.begin(), cases[i].text.end());
        buf.push_back(0);
        xml_unescape(buf.data());
        EXPECT_STREQ(buf.data(), cases[i].expected.c_str()) << "case " << i;
    }
}

}  // namespace
