// Files inside the slot's directory "shared", which the guest can write:
// every access goes through a directory descriptor and never follows a link
// the guest may have planted, so nothing outside the slot is read or written.
#ifndef VMCRADLE_SHARED_DIR_H
#define VMCRADLE_SHARED_DIR_H

#include <string>

#include "lib/filesys_handles.h"

class VBOX_VM;
struct VBOX_JOB_CONFIG;

constexpr const char SHARED_DIR[] = "shared";

// A name that stays inside "shared": not empty, not absolute, and without a
// ".." component.
[[nodiscard]] bool is_shared_name_safe(const std::string& name);

// Drops every name of the job description (files to copy, trigger files)
// that would leave "shared", logging each one.
void refuse_names_outside_shared(VBOX_JOB_CONFIG& config);

// The directory holding "shared/<name>", each component opened without
// following links; invalid when one is missing or is not a real directory.
// `leaf` receives the last component of the name.
[[nodiscard]] SCOPED_FD open_shared_parent(const std::string& name, std::string& leaf);

// Copies the slot file `name` to "shared/<name>" unless a file already is
// there; a symbolic link there is removed first and the copy is created
// exclusively. 0 (also when a copy existed: `copied` false), ERR_FOPEN when a file
// cannot be opened, ERR_FWRITE when the copy cannot be written whole.
[[nodiscard]] int copy_into_shared(const std::string& name, bool& copied);

#endif
