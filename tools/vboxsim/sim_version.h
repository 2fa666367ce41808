// The VirtualBox version the stand-in reports, and the comparisons that
// shape its output after that release.
#ifndef TOOLS_VBOXSIM_SIM_VERSION_H
#define TOOLS_VBOXSIM_SIM_VERSION_H

#include <string>

namespace vboxsim {

struct SIM_VERSION {
    std::string text;      // the --version line, e.g. "7.0.14r161095"
    std::string version;   // everything before the revision, e.g. "7.0.14"
    std::string revision;  // e.g. "161095"
    int major = 0;
    int minor = 0;
    int build = 0;

    bool at_least(int want_major, int want_minor, int want_build = 0) const;
    bool is(int want_major, int want_minor) const {
        return major == want_major && minor == want_minor;
    }
    // "7.0.14": the three numbers alone, without publisher or pre-release tags.
    std::string dotted() const;
};

extern const char* const DEFAULT_VERSION;

// Reads a version text such as "4.3.12r93733", "6.1.38_Ubuntur153438" or
// "4.2.0" (a missing revision is supplied).
SIM_VERSION parse_version(const std::string& text);

}  // namespace vboxsim

#endif
