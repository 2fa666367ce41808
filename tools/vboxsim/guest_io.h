// What the scripted guest touches on the host: files in the shared folder
// (never outside it) and the two areas of the floppy image.
#ifndef TOOLS_VBOXSIM_GUEST_IO_H
#define TOOLS_VBOXSIM_GUEST_IO_H

#include <string>

namespace vboxsim {

// Floppy image layout: host-to-guest area, guest-to-host area, one control
// byte each (1 = the area holds data its reader has not taken yet).
constexpr long FLOPPY_AREA_SIZE = 14335;
constexpr long FLOPPY_HOST_AREA = 0;
constexpr long FLOPPY_GUEST_AREA = 14335;
constexpr long FLOPPY_HOST_CONTROL = 28670;
constexpr long FLOPPY_GUEST_CONTROL = 28671;

// Writes `relative` below `root`, creating directories; refuses names that
// leave `root` and never follows a symbolic link. Replaces the file whole
// (through a temporary name) unless `append`.
[[nodiscard]] bool write_guest_file(const std::string& root, const std::string& relative,
                                    const std::string& data, bool append);

struct FLOPPY_READ {
    bool ok = false;
    std::string text;     // the host-to-guest area up to its first NUL
    int control = 0;      // the control byte before it was cleared
    std::string problem;  // why the read failed
};

// Reads the host-to-guest area and clears its control byte, as a guest
// taking the data does.
FLOPPY_READ read_floppy_host_area(const std::string& image);
// Writes at most 14334 bytes into the guest-to-host area and sets its control byte.
[[nodiscard]] bool write_floppy_guest_area(const std::string& image, const std::string& text);

}  // namespace vboxsim

#endif
