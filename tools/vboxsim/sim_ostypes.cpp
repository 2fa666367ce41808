// Guest OS types known to the stand-in.
#include "tools/vboxsim/sim_ostypes.h"

#include <strings.h>

namespace vboxsim {

namespace {

// Looks up guest OS identifiers in a fixed table and derives the texts shown for them. Validation
// and description share the lookup in find_os_type, so an identifier is valid exactly when it has
// a table row. guest_os_type does not use the table and works on the spelling of the identifier
// alone.
struct OS_TYPE {
    const char* id;
    const char* description;
};

// A selection of VirtualBox's own list: the types jobs ask for.
const OS_TYPE OS_TYPES[] = {
    {"Other", "Other/Unknown"},
    {"Other_64", "Other/Unknown (64-bit)"},
    {"DOS", "DOS"},
    {"Linux", "Other Linux (32-bit)"},
    {"Linux_64", "Other Linux (64-bit)"},
    {"Linux22", "Linux 2.2"},
    {"Linux24", "Linux 2.4 (32-bit)"},
    {"Linux24_64", "Linux 2.4 (64-bit)"},
    {"Linux26", "Linux 2.6 / 3.x / 4.x / 5.x (32-bit)"},
    {"Linux26_64", "Linux 2.6 / 3.x / 4.x / 5.x (64-bit)"},
    {"Ubuntu", "Ubuntu (32-bit)"},
    {"Ubuntu_64", "Ubuntu (64-bit)"},
    {"Debian", "Debian (32-bit)"},
    {"Debian_64", "Debian (64-bit)"},
    {"Fedora", "Fedora (32-bit)"},
    {"Fedora_64", "Fedora (64-bit)"},
    {"RedHat", "Red Hat (32-bit)"},
    {"RedHat_64", "Red Hat (64-bit)"},
    {"Oracle", "Oracle Linux (32-bit)"},
    {"Oracle_64", "Oracle Linux (64-bit)"},
    {"OpenSUSE", "openSUSE (32-bit)"},
    {"OpenSUSE_64", "openSUSE (64-bit)"},
    {"Gentoo", "Gentoo (32-bit)"},
    {"Gentoo_64", "Gentoo (64-bit)"},
    {"ArchLinux", "Arch Linux (32-bit)"},
    {"ArchLinux_64", "Arch Linux (64-bit)"},
    {"FreeBSD", "FreeBSD (32-bit)"},
    {"FreeBSD_64", "FreeBSD (64-bit)"},
    {"WindowsXP", "Windows XP (32-bit)"},
    {"WindowsXP_64", "Windows XP (64-bit)"},
    {"Windows7", "Windows 7 (32-bit)"},
    {"Windows7_64", "Windows 7 (64-bit)"},
    {"Windows10", "Windows 10 (32-bit)"},
    {"Windows10_64", "Windows 10 (64-bit)"},
};

const OS_TYPE* find_os_type(const std::string& id) {
    for (const OS_TYPE& type : OS_TYPES) {
        // Case is ignored, so "ubuntu_64" finds the "Ubuntu_64" row.
        if (strcasecmp(id.c_str(), type.id) == 0) return &type;
    }
    return nullptr;
}

}  // namespace

bool is_valid_os_type(const std::string& id) { return find_os_type(id) != nullptr; }

std::string os_type_description(const CONTEXT& ctx, const std::string& id) {
    const OS_TYPE* type = find_os_type(id);
    if (type == nullptr) return id;
    std::string text = type->description;
    if (!ctx.version.at_least(5, 0)) {
        // Before 5.0 the dash gives way to a blank: "Ubuntu (64-bit)" becomes "Ubuntu (64 bit)". A
        // text without "-bit)", such as "DOS", stays as it is.
        size_t dash = text.find("-bit)");
        if (dash != std::string::npos) text[dash] = ' ';
    }
    return text;
}

std::string guest_os_type(const std::string& id) {
    // The size test comes first because size() - 3 would wrap around for a shorter text.
    bool is_64 = id.size() > 3 && id.compare(id.size() - 3, 3, "_64") == 0;
    // Windows identifiers are reported unchanged; others collapse to the generic Linux 2.6 types,
    // so "Debian_64" gives "Linux26_64" and "Debian" gives "Linux26".
    if (id.compare(0, 7, "Windows") == 0) return id;
    return is_64 ? "Linux26_64" : "Linux26";
}

}  // namespace vboxsim
