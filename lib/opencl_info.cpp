// OpenCL device and CPU-platform properties: readers, derived version
// numbers, writers and comparison.
#include "lib/opencl_info.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/error_numbers.h"
#include "lib/record_compare.h"
#include "lib/record_xml_fields.h"
#include "lib/xml_parser.h"

namespace {

// The field list expands to one read attempt per entry, with the member's name serving as the
// element name too. The first reader that accepts the current element ends the search.
bool parse_device_field(XML_PARSER& xp, OPENCL_DEVICE_PROP& p) {
#define RECORD_FIELD(kind, name) \
    if (read_##kind(xp, #name, p.name)) return true;
#include "lib/opencl_device_fields.def"
#undef RECORD_FIELD
    return false;
}

}  // namespace

void OPENCL_DEVICE_PROP::clear() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

void derive_opencl_versions(OPENCL_DEVICE_PROP& prop) {
    int major = 0;
    int minor = 0;
    // Worked out wide, so that no version text can overflow the int.
    if (std::sscanf(prop.opencl_device_version, "OpenCL %d.%d", &major, &minor) == 2) {
        // "OpenCL 1.2" gives 102 and "OpenCL 3.0" gives 300. Text of another form leaves the
        // earlier number in place.
        const long long wide = major * 100LL + minor;
        if (wide >= INT_MIN && wide <= INT_MAX)
            prop.opencl_device_version_int = static_cast<int>(wide);
    }
    prop.opencl_driver_revision = 0;
    // Takes the last parenthesis, so earlier ones in the version text do not matter. "OpenCL 1.1
    // (1348.5)" gives 134850.
    const char* paren = std::strrchr(prop.opencl_device_version, '(');
    if (paren) {
        char* end = nullptr;
        double revision = std::strtod(paren + 1, &end);
        // An unmoved end means no number followed the parenthesis; infinity and NaN are refused
        // too, leaving 0.
        if (end != paren + 1 && std::isfinite(revision)) {
            // Rounds because the product can fall just short: 4.35 * 100 is slightly below 435 in
            // binary and would truncate to 434.
            prop.opencl_driver_revision = static_cast<int>(std::lround(revision * 100));
        }
    }
}

int OPENCL_DEVICE_PROP::parse(XML_PARSER& xp, const char* closing_tag) {
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.current_item, closing_tag) == 0) {
            // Waits for the closing tag, when the version text has been read wherever it stood in
            // the element.
            derive_opencl_versions(*this);
            return 0;
        }
        (void)parse_device_field(xp, *this);
    }
    return ERR_XML_PARSE;
}

// Expands the same field list as the reader, so an entry added there is both written and read.
void OPENCL_DEVICE_PROP::write_xml(MIOFILE& out, const char* tag) const {
    out.printf("<%s>\n", tag);
#define RECORD_FIELD(kind, name) write_##kind(out, #name, name);
#include "lib/opencl_device_fields.def"
#undef RECORD_FIELD
    out.printf("</%s>\n", tag);
}

void OPENCL_CPU_PROP::clear() {
    // Ending the text at its first byte is enough to make it empty; the bytes after it keep their
    // old values.
    platform_vendor[0] = '\0';
    opencl_device.clear();
}

int OPENCL_CPU_PROP::parse(XML_PARSER& xp) {
    // Resets first, so a reused record keeps nothing from an earlier element.
    clear();
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.current_item, "/opencl_cpu_prop") == 0) {
            // A missing or empty vendor makes the whole element an error, even if the device part
            // was read.
            return platform_vendor[0] ? 0 : ERR_XML_PARSE;
        }
        if (parse_text_field(xp, "platform_vendor", platform_vendor)) continue;
        if (std::strcmp(xp.current_item, "opencl_cpu_info") == 0) {
            // Reads through "/opencl_cpu_info", so this loop goes on after the nested element.
            int retval = opencl_device.parse(xp, "/opencl_cpu_info");
            if (retval) return retval;
        }
    }
    return ERR_XML_PARSE;
}

void OPENCL_CPU_PROP::write_xml(MIOFILE& out) const {
    out.printf("<opencl_cpu_prop>\n");
    write_text_element(out, "platform_vendor", platform_vendor);
    opencl_device.write_xml(out, "opencl_cpu_info");
    out.printf("</opencl_cpu_prop>\n");
}

// Compares the members in the field list and stops at the first difference; a member absent from
// the list has no influence.
bool operator==(const OPENCL_DEVICE_PROP& a, const OPENCL_DEVICE_PROP& b) {
#define RECORD_FIELD(kind, name) \
    if (!same_field(a.name, b.name)) return false;
#include "lib/opencl_device_fields.def"
#undef RECORD_FIELD
    return true;
}
