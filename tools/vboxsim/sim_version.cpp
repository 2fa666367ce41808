// The VirtualBox version the stand-in reports.
#include "tools/vboxsim/sim_version.h"

#include <cctype>
#include <cstdio>

namespace vboxsim {

// Splits a version text into release and revision and compares releases by number. parse_version()
// fills the numbers that at_least() and dotted() read. A release that does not begin with three
// dotted numbers leaves all three at zero, so a test such as at_least(4, 2) is then false.
const char* const DEFAULT_VERSION = "7.0.14r161095";

namespace {

const char* const SUPPLIED_REVISION = "100000";

// Position of the "r" that starts the trailing revision digits, or npos.
size_t revision_start(const std::string& text) {
    size_t end = text.size();
    size_t digits = end;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
    // In "4.2.0" the trailing digits are the last 0 with a dot before it, so the text counts as
    // having no revision.
    if (digits == end || digits == 0 || text[digits - 1] != 'r') return std::string::npos;
    return digits - 1;
}

}  // namespace

bool SIM_VERSION::at_least(int want_major, int want_minor, int want_build) const {
    // The first number that differs decides: 7.0.14 is at least 6.1 because 7 exceeds 6, whatever
    // follows.
    if (major != want_major) return major > want_major;
    if (minor != want_minor) return minor > want_minor;
    return build >= want_build;
}

std::string SIM_VERSION::dotted() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

SIM_VERSION parse_version(const std::string& text) {
    SIM_VERSION v;
    size_t r = revision_start(text);
    if (r == std::string::npos) {
        v.version = text;
        v.revision = SUPPLIED_REVISION;
    } else {
        v.version = text.substr(0, r);
        v.revision = text.substr(r + 1);
    }
    v.text = v.version + "r" + v.revision;
    // Scanning ends after the third number, so "6.1.38_Ubuntu" gives 6, 1 and 38. A partial match
    // such as "7.1" has already set two fields, hence the reset.
    if (std::sscanf(v.version.c_str(), "%d.%d.%d", &v.major, &v.minor, &v.build) != 3) {
        v.major = v.minor = v.build = 0;
    }
    return v;
}

}  // namespace vboxsim
