// Opening media as VirtualBox does.
#include "tools/vboxsim/sim_media.h"

#include <sys/stat.h>

#include "tools/vboxsim/sim_args.h"
#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_uuid.h"

namespace vboxsim {

// Turns a path or UUID into an entry of the registry's media list, or into a printed API error.
// open_medium asks the registry first and goes to the file system just for a path that is not
// registered yet; a file that passes the checks there is appended as a new entry. The report
// functions fill an API_ERROR and return what report_api_error gives, which open_medium hands on
// through its status argument. Nothing here writes the registry to disk, so a caller that sees
// registered_now set has a changed list still to be saved.
std::string medium_type_of_device(const std::string& device_type) {
    if (device_type == "dvddrive") return "dvd";
    if (device_type == "fdd") return "floppy";
    return "hdd";
}

std::string medium_kind_text(const std::string& medium_type) {
    if (medium_type == "dvd") return "DVD image";
    if (medium_type == "floppy") return "floppy image";
    return "hard disk";
}

std::string storage_format_of(const std::string& path) {
    size_t dot = path.find_last_of('.');
    // The dot is searched in the whole path, yet a dot in a folder name does no harm: "/vm.d/disk"
    // yields "d/disk", which matches no extension and ends as "RAW", just like a name with no dot.
    std::string extension =
        dot == std::string::npos ? std::string() : to_lower(path.substr(dot + 1));
    if (extension == "vdi") return "VDI";
    if (extension == "vmdk") return "VMDK";
    if (extension == "vhd") return "VHD";
    if (extension == "vhdx") return "VHDX";
    if (extension == "qcow" || extension == "qcow2") return "QCOW";
    return "RAW";
}

int report_medium_file_missing(const CONTEXT& ctx, const std::string& path) {
    API_ERROR error{
        "Could not find file for the medium '" + path + "' (VERR_FILE_NOT_FOUND)",
        VBOX_E_FILE_ERROR,
        "Medium",
        "IMedium",
        "OpenMedium(Bstr(pszFilenameOrUuid).raw(), enmDevType, enmAccessMode, fForceNewUuidOnOpen, "
        "pMedium.asOutParam())",
        "VBoxManageDisk.cpp",
        201};
    return report_api_error(ctx, error);
}

int report_medium_not_found(const CONTEXT& ctx, const std::string& medium_type,
                            const std::string& path_or_uuid) {
    std::string uuid;
    // parse_uuid both decides the wording and fills uuid; the condition is evaluated before the
    // branch that reads it.
    std::string what = parse_uuid(path_or_uuid, uuid)
                           ? "with UUID {" + uuid + "}"
                           : "with location '" + absolute_path(path_or_uuid) + "'";
    API_ERROR error{
        "Could not find an open " + medium_kind_text(medium_type) + " " + what,
        VBOX_E_OBJECT_NOT_FOUND,
        "VirtualBox",
        "IVirtualBox",
        "OpenMedium(Bstr(pszFilenameOrUuid).raw(), enmDevType, enmAccessMode, fForceNewUuidOnOpen, "
        "pMedium.asOutParam())",
        "VBoxManageDisk.cpp",
        201};
    return report_api_error(ctx, error);
}

// A hard disk file that holds nothing is no image: VirtualBox cannot open it.
int report_medium_unreadable(const CONTEXT& ctx, const std::string& path) {
    API_ERROR error{"Could not open the medium '" + path +
                        "'.\nVD: error VERR_EOF opening image "
                        "file '" +
                        path + "' (VERR_EOF)",
                    NS_ERROR_FAILURE,
                    "Medium",
                    "IMedium",
                    "OpenMedium(Bstr(pszFilenameOrUuid).raw(), enmDevType, enmAccessMode, "
                    "fForceNewUuidOnOpen, pMedium.asOutParam())",
                    "VBoxManageDisk.cpp",
                    201};
    return report_api_error(ctx, error);
}

bool is_empty_file(const std::string& path) {
    struct stat info;
    // A failing stat gives false, so a missing file does not count as empty.
    return stat(path.c_str(), &info) == 0 && info.st_size == 0;
}

MEDIUM* open_medium(const CONTEXT& ctx, REGISTRY& registry, const std::string& medium_type,
                    const std::string& path_or_uuid, int& status, bool& registered_now) {
    // Set before the first return so that the caller can read it on each outcome. status, in
    // contrast, is written on failure alone; success shows in the non-null result.
    registered_now = false;
    std::string uuid;
    bool by_uuid = parse_uuid(path_or_uuid, uuid);
    MEDIUM* medium = registry.find_medium(path_or_uuid);
    if (medium != nullptr && medium->type == medium_type) return medium;
    // A UUID without an entry cannot be tried as a path. An entry of another type also stops here:
    // a file registered as "dvd" and asked for as "hdd" is reported as not found instead of
    // getting a second entry for the same path.
    if (medium != nullptr || by_uuid) {
        status = report_medium_not_found(ctx, medium_type, path_or_uuid);
        return nullptr;
    }
    std::string path = absolute_path(path_or_uuid);
    if (!is_file_follow_symlinks(path.c_str())) {
        status = report_medium_file_missing(ctx, path);
        return nullptr;
    }
    // The size matters for hard disks alone; an empty DVD or floppy image is registered.
    if (medium_type == "hdd" && is_empty_file(path)) {
        status = report_medium_unreadable(ctx, path);
        return nullptr;
    }
    registry.media.push_back({new_uuid(), medium_type, path});
    registered_now = true;
    // The pointer leads into the media vector, so a later push_back or erase there can invalidate
    // it.
    return &registry.media.back();
}

}  // namespace vboxsim
