// Identifiers in VBoxManage's human-readable listings.
#include "vmcradle/vbox_listing.h"

// Cuts the first marked identifier out of a listing by plain text search, without checking its
// form: "disk (UUID: ab)" gives "ab", "(UUID: )" an empty string.
bool find_listed_uuid(const std::string& text, std::string& uuid) {
    static const std::string marker = "(UUID: ";
    std::string::size_type at = text.find(marker);
    if (at == std::string::npos) return false;
    std::string::size_type begin = at + marker.size();
    std::string::size_type end = text.find(')', begin);
    uuid = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    return true;
}
