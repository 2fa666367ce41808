// Resolution of a job's logical file names: the client places an input file
// either as a symbolic link or as a link file whose first line is
// "<soft_link>path</soft_link>".
#include <cstring>

#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "lib/xml_parser.h"

namespace {

const char soft_link_tag[] = "<soft_link>";

// The target named by a link file, cut to `max_len` before trimming and
// decoding; false when the file is not a link file.
bool read_soft_link(const char* path, std::size_t max_len, std::string& target) {
    SCOPED_FILE f(ganto_fopen(path, "r"));
    if (!f) return false;
    char line[512];
    if (!std::fgets(line, sizeof(line), f.get())) return false;
    const char* start = std::strstr(line, soft_link_tag);
    if (!start) return false;
    start += sizeof(soft_link_tag) - 1;
    std::size_t len = std::strcspn(start, "<");
    if (len > max_len) len = max_len;
    std::string value(start, len);
    strip_whitespace(&value[0]);
    xml_unescape(&value[0]);
    target = value.c_str();
    return true;
}

// The path to open for `logical_name`: the name cut to `name_max`
// characters, or a link file's target cut to `target_max`.
std::string resolve(const char* logical_name, std::size_t name_max, std::size_t target_max) {
    std::string path = std::string(logical_name).substr(0, name_max);
    if (is_symlink(logical_name)) return path;
    std::string target;
    if (read_soft_link(logical_name, target_max, target)) return target;
    return path;
}

}  // namespace

int ganto_resolve_filename(const char* logical_name, char* out, int size) {
    if (!logical_name) return ERR_NULL;
    if (size <= 0) return 0;
    const std::size_t max_len = static_cast<std::size_t>(size - 1);
    const std::string path = resolve(logical_name, max_len, max_len);
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

int ganto_resolve_filename_s(const char* logical_name, std::string& out) {
    if (!logical_name) return ERR_NULL;
    out = resolve(logical_name, std::string::npos, 1023);
    return 0;
}
