// The words of VBoxManage command lines: values quoted into the text, and the
// text read back into the argument vector the runner starts, checked against
// what /bin/sh itself makes of the same text.
#include "vmcradle/vbox_command_words.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(CommandWordsTest, PlainValuesKeepTheirText) {
    const struct {
        const char* value;
        const char* quoted;
        const char* word;
    } cases[] = {
        {"ganto_0123456789abcdef", "\"ganto_0123456789abcdef\"", "ganto_0123456789abcdef"},
        {"/slot dir/vm_image.vdi", "\"/slot dir/vm_image.vdi\"", "'/slot dir/vm_image.vdi'"},
        {"2048", "\"2048\"", "2048"},
        {"", "\"\"", ""},
        {"a\"b", "\"a\\\"b\"", "'a\"b'"},
        {"$(id)`id`\\", "\"\\$(id)\\`id\\`\\\\\"", "'$(id)`id`\\'"},
        {"it's; rm", "\"it's; rm\"", "'it'\\''s; rm'"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        EXPECT_EQ(cases[i].quoted, vbm_quote(cases[i].value)) << "case " << i;
        EXPECT_EQ(cases[i].word, vbm_word(cases[i].value)) << "case " << i;
    }
}

// What /bin/sh makes of `line`: its words, each as "<word>\n". (A first
// argument of its own keeps printf from printing its format alone for a line
// of no words.)
std::string shell_words(const std::string& line) {
    const std::string first = "<->\n";
    std::string command = "printf '<%s>\\n' - " + line;
    std::string script = "/bin/sh -c '";
    for (char c : command) script += c == '\'' ? std::string("'\\''") : std::string(1, c);
    script += "'";
    std::string words;
    if (FILE* pipe = popen(script.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) words.append(buffer, n);
        pclose(pipe);
    }
    return words.compare(0, first.size(), first) == 0 ? words.substr(first.size()) : "no words";
}

std::string framed(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += "<" + word + ">\n";
    return text;
}

// Every value, in either quoting, is one argument of exactly its bytes, and
// the shell reads the traced text into the same words as the runner does.
TEST(CommandWordsTest, QuotedValuesSplitAsTheShellSplitsThem) {
    const std::string values[] = {
        "",          " ",           "a b",
        "\t",        "it's",        "''",
        "a\"b",      "\"\"",        "$HOME",
        "${HOME}",   "$(touch x)",  "`touch x`",
        "a;touch x", "a|b",         "a&b",
        "a>b",       "<a",          "x\ny",
        "\n",        "\r",          "\\",
        "a\\",       "\\\"",        "\\'",
        "\\$",       "a\\\nb",      "*",
        "?",         "[a]",         "~",
        "~root",     "#c",          "--flag",
        "=",         "a=b",         "{a,b}",
        "!",         "!!",          "\xc3\xbcml\xc3\xa4ut",
        "100%",      "a,b:c/d@e+f",
    };
    for (const std::string& value : values) {
        for (bool double_quoted : {true, false}) {
            const std::string shown = double_quoted ? vbm_quote(value) : vbm_word(value);
            const std::string line = "VBoxManage -q modifyvm " + shown + " --last ";
            std::vector<std::string> words;
            ASSERT_TRUE(split_command_words(line, words)) << line;
            EXPECT_EQ(shell_words(line), framed(words)) << line;
            if (!double_quoted && value.empty()) continue;  // an empty bare word is no word
            EXPECT_EQ((std::vector<std::string>{"VBoxManage", "-q", "modifyvm", value, "--last"}),
                      words)
                << line;
        }
    }
}

TEST(CommandWordsTest, FixedCommandTextsGiveTheirWords) {
    const struct {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"VBoxManage -q storagectl \"m\" --name \"Hard Disk Controller\" --remove ",
         {"VBoxManage", "-q", "storagectl", "m", "--name", "Hard Disk Controller", "--remove"}},
        {"VBoxManage -q storageattach \"m\" --type hdd --setuuid \"\" --medium \"/s/d.vdi\" ",
         {"VBoxManage", "-q", "storageattach", "m", "--type", "hdd", "--setuuid", "", "--medium",
          "/s/d.vdi"}},
        {"VBoxManage -q modifyvm \"m\" --natpf1 \",tcp,127.0.0.1,5000,,80\" ",
         {"VBoxManage", "-q", "modifyvm", "m", "--natpf1", ",tcp,127.0.0.1,5000,,80"}},
        {"VBoxManage -q debugvm \"m\" statistics --pattern \"/Devices/*/TransmitBytes\" ",
         {"VBoxManage", "-q", "debugvm", "m", "statistics", "--pattern",
          "/Devices/*/TransmitBytes"}},
        {"VBoxManage  -q\tlist   vms", {"VBoxManage", "-q", "list", "vms"}},
        {"a\"b\"'c'\\ d", {"abc d"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words;
        ASSERT_TRUE(split_command_words(c.line, words)) << c.line;
        EXPECT_EQ(c.words, words) << c.line;
        EXPECT_EQ(shell_words(c.line), framed(words)) << c.line;
    }
}

// What the shell would expand, redirect, match or run as a second command
// is no plain command: such a line is refused, not guessed at.
TEST(CommandWordsTest, LinesBeyondPlainWordsAreRefused) {
    const std::string lines[] = {
        "a;b",
        "a | b",
        "a && b",
        "a & b",
        "a > f",
        "a < f",
        "$HOME",
        "a$b",
        "\"$HOME\"",
        "\"a${b}\"",
        "`id`",
        "\"`id`\"",
        "a*",
        "a?",
        "[ab]",
        "~",
        "#x",
        "a\nb",
        "'open",
        "\"open",
        "(a)",
        "{a,b}",
        "a!b",
        "a\\",
        "a\\\nb",
        "\"a\\\nb\"",
        "X=1 VBoxManage",
        std::string("a\0b", 3),
        "a\rb",
        "\xc3\xbc",
    };
    for (const std::string& line : lines) {
        std::vector<std::string> words;
        EXPECT_FALSE(split_command_words(line, words)) << line;
    }
}

}  // namespace
