// A mark in the machine's folder while its creation is under way, so that a
// run started after a wrapper died half-way through creation knows the
// registered machine lacks part of its configuration.
#ifndef VMCRADLE_VBOX_CREATION_MARK_H
#define VMCRADLE_VBOX_CREATION_MARK_H

#include <string>

// Set once the machine is registered and configuration begins.
void mark_creation_unfinished(const std::string& slot, const std::string& vm_name);
// Taken away when creation has ended (well or not) or the machine is removed.
void clear_creation_mark(const std::string& slot, const std::string& vm_name);
[[nodiscard]] bool creation_unfinished(const std::string& slot, const std::string& vm_name);

#endif
