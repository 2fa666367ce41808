// Error texts: known codes, the gaps of the table and unknown codes.
#include "lib/error_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "vmcradle/vbox_results.h"

namespace {

// Checks that gantoerror gives fixed messages for known codes and "Error " plus the number for the
// rest. Sampled codes come first, then a sweep of the whole range from -100 to -237. The last test
// shows that formatted texts share one buffer, so a caller that wants to keep such a text must
// copy it before asking for another unknown code.
struct TEXT_CASE {
    int code;
    const char* text;
};

TEST(GantoError, KnownCodesGiveTheirMessages) {
    const TEXT_CASE cases[] = {
        {0, "Success"},
        {404, "HTTP file not found"},
        {504, "HTTP gateway timeout"},
        {-100, "select() failed"},
        {-108, "fopen() failed"},
        {-112, "unexpected XML tag or syntax"},
        {-139, "gets()/fgets() failedj"},
        {-154, "fcntl() failed"},
        {-182, "timeout"},
        {-225, "file name is empty or has '..'"},
        {-237, "pipe() failed"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        EXPECT_STREQ(gantoerror(cases[i].code), cases[i].text) << "case " << i;
    }
}

TEST(GantoError, UnknownCodesAreFormatted) {
    for (int code : {1, -1, -99, -135, -236, -238, 403, VBOX_E_INVALID_OBJECT_STATE}) {
        EXPECT_EQ(gantoerror(code), "Error " + std::to_string(code));
    }
}

// Of the 138 codes from -100 to -237 exactly these 15 have no text.
TEST(GantoError, EveryPlatformCodeButTheGapsHasAText) {
    const int gaps[] = {-135, -141, -142, -177, -188, -207, -214, -215,
                        -219, -220, -221, -228, -233, -234, -236};
    int formatted = 0;
    for (int code = -100; code >= -237; code--) {
        const bool is_gap = std::find(std::begin(gaps), std::end(gaps), code) != std::end(gaps);
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with test. It relies on no fixed message in the range beginning with "Error ".
        const bool has_text = std::string(gantoerror(code)).rfind("Error ", 0) != 0;
        EXPECT_EQ(has_text, !is_gap) << "code " << code;
        formatted += has_text ? 0 : 1;
    }
    EXPECT_EQ(formatted, 15);
}

TEST(GantoError, NextUnknownCodeOverwritesTheBuffer) {
    const char* first = gantoerror(-135);
    const char* second = gantoerror(7);
    // Both operands are const char*, so this compares addresses, not characters.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Error 7");
}

}  // namespace
