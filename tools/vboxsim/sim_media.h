// Opening media as VirtualBox does: by UUID or path, registering an image
// file on first use, and the errors of missing or unknown media.
#ifndef TOOLS_VBOXSIM_SIM_MEDIA_H
#define TOOLS_VBOXSIM_SIM_MEDIA_H

#include <string>

#include "tools/vboxsim/sim_context.h"
#include "tools/vboxsim/sim_registry.h"

namespace vboxsim {

// "hdd" for the device type "hdd", "dvd" for "dvddrive", "floppy" for "fdd".
std::string medium_type_of_device(const std::string& device_type);
// "hard disk", "DVD image" or "floppy image", as error texts name them.
std::string medium_kind_text(const std::string& medium_type);
// "VDI", "VMDK", "RAW" ... from the file name extension.
std::string storage_format_of(const std::string& path);

int report_medium_file_missing(const CONTEXT& ctx, const std::string& path);
int report_medium_not_found(const CONTEXT& ctx, const std::string& medium_type,
                            const std::string& path_or_uuid);

// Finds the medium of `medium_type` named by `path_or_uuid`; an existing but
// unregistered image file is registered (with `new_uuid` when given).
// Prints the error and returns null when there is no such medium.
MEDIUM* open_medium(const CONTEXT& ctx, REGISTRY& registry, const std::string& medium_type,
                    const std::string& path_or_uuid, int& status, bool& registered_now);

}  // namespace vboxsim

#endif
