// What the wrapper hands over once the machine is online: the job's data to
// the guest through the floppy channel, and the addresses of the guest's web
// graphics and of the remote-desktop server to the client.
// VBOX_VM::set_web_graphics_url is declared with VBOX_VM.
#ifndef VMCRADLE_GUEST_DATA_H
#define VMCRADLE_GUEST_DATA_H

#include <string>

struct APP_INIT_DATA;
class VBOX_VM;

// The name by which the host reaches itself in both addresses.
constexpr const char LOOPBACK_HOST[] = "localhost";
constexpr const char REMOTE_DESKTOP_FILE[] = "vbox_remote_desktop.xml";

// The floppy content: six NAME=value lines of the user's identity with
// enable_cern_dataformat, otherwise the whole of "init_data.xml".
std::string floppy_content(const APP_INIT_DATA& aid, const VBOX_VM& vm);

// Sends floppy_content to the guest when the floppy channel is enabled (the
// channel carries at most 14334 bytes; a longer text is cut there).
void set_floppy_image(APP_INIT_DATA& aid, VBOX_VM& vm);

// Writes "vbox_remote_desktop.xml" and reports "localhost:<port>" to the
// client, when the machine has a remote-desktop port. `aid` is not used.
void set_remote_desktop_info(APP_INIT_DATA& aid, VBOX_VM& vm);

#endif
