// Identifiers read out of VBoxManage's human-readable listings: the snapshot
// list and the disk information name things as "name (UUID: <id>)".
#ifndef VMCRADLE_VBOX_LISTING_H
#define VMCRADLE_VBOX_LISTING_H

#include <string>

// The identifier after the first "(UUID: " of `text`, up to the next ")" or
// the end of `text`; false (and `uuid` untouched) when there is none.
bool find_listed_uuid(const std::string& text, std::string& uuid);

#endif
