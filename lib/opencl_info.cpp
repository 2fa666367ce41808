// OpenCL device and CPU-platform properties: readers, derived version
// numbers, writers and comparison.
#include "lib/opencl_info.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/record_compare.h"
#include "lib/error_numbers.h"
#include "lib/record_xml_fields.h"
#include "lib/xml_parser.h"

namespace {

bool parse_device_texts(XML_PARSER& xp, OPENCL_DEVICE_PROP& p) {
    return parse_text_field(xp, "name", p.name) ||
           parse_text_field(xp, "vendor", p.vendor) ||
           parse_text_field(xp, "extensions", p.extensions) ||
           parse_text_field(xp, "opencl_platform_version", p.opencl_platform_version) ||
           parse_text_field(xp, "opencl_device_version", p.opencl_device_version) ||
           parse_text_field(xp, "opencl_driver_version", p.opencl_driver_version);
}

bool parse_device_numbers(XML_PARSER& xp, OPENCL_DEVICE_PROP& p) {
    unsigned long long vendor_id = 0;
    if (xp.parse_ulonglong("vendor_id", vendor_id)) {
        p.vendor_id = static_cast<std::uint32_t>(vendor_id);
        return true;
    }
    return xp.parse_int("available", p.available) ||
           xp.parse_ulonglong("half_fp_config", p.half_fp_config) ||
           xp.parse_ulonglong("single_fp_config", p.single_fp_config) ||
           xp.parse_ulonglong("double_fp_config", p.double_fp_config) ||
           xp.parse_int("endian_little", p.endian_little) ||
           xp.parse_ulonglong("execution_capabilities", p.execution_capabilities) ||
           xp.parse_ulonglong("global_mem_size", p.global_mem_size) ||
           xp.parse_ulonglong("local_mem_size", p.local_mem_size) ||
           xp.parse_int("max_clock_frequency", p.max_clock_frequency) ||
           xp.parse_int("max_compute_units", p.max_compute_units) ||
           xp.parse_int("is_used", p.is_used) ||
           xp.parse_int("device_num", p.device_num) ||
           xp.parse_double("peak_flops", p.peak_flops) ||
           xp.parse_double("opencl_available_ram", p.opencl_available_ram) ||
           xp.parse_int("opencl_device_index", p.opencl_device_index);
}

}  // namespace

void OPENCL_DEVICE_PROP::clear() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

void derive_opencl_versions(OPENCL_DEVICE_PROP& prop) {
    int major = 0;
    int minor = 0;
    // Worked out wide, so that no version text can overflow the int.
    if (std::sscanf(prop.opencl_device_version, "OpenCL %d.%d", &major, &minor) == 2) {
        const long long wide = major * 100LL + minor;
        if (wide >= INT_MIN && wide <= INT_MAX) prop.opencl_device_version_int = static_cast<int>(wide);
    }
    prop.opencl_driver_revision = 0;
    const char* paren = std::strrchr(prop.opencl_device_version, '(');
    if (paren) {
        char* end = nullptr;
        double revision = std::strtod(paren + 1, &end);
        if (end != paren + 1 && std::isfinite(revision)) {
            prop.opencl_driver_revision = static_cast<int>(std::lround(revision * 100));
        }
    }
}

int OPENCL_DEVICE_PROP::parse(XML_PARSER& xp, const char* closing_tag) {
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.current_item, closing_tag) == 0) {
            derive_opencl_versions(*this);
            return 0;
        }
        if (parse_device_texts(xp, *this)) continue;
        if (parse_device_numbers(xp, *this)) continue;
    }
    return ERR_XML_PARSE;
}

void OPENCL_DEVICE_PROP::write_xml(MIOFILE& out, const char* tag) const {
    out.printf("<%s>\n", tag);
    write_text_element(out, "name", name);
    write_text_element(out, "vendor", vendor);
    write_u64_element(out, "vendor_id", vendor_id);
    write_int_element(out, "available", available);
    write_u64_element(out, "half_fp_config", half_fp_config);
    write_u64_element(out, "single_fp_config", single_fp_config);
    write_u64_element(out, "double_fp_config", double_fp_config);
    write_int_element(out, "endian_little", endian_little);
    write_u64_element(out, "execution_capabilities", execution_capabilities);
    write_text_element(out, "extensions", extensions);
    write_u64_element(out, "global_mem_size", global_mem_size);
    write_u64_element(out, "local_mem_size", local_mem_size);
    write_int_element(out, "max_clock_frequency", max_clock_frequency);
    write_int_element(out, "max_compute_units", max_compute_units);
    write_text_element(out, "opencl_platform_version", opencl_platform_version);
    write_text_element(out, "opencl_device_version", opencl_device_version);
    write_text_element(out, "opencl_driver_version", opencl_driver_version);
    write_int_element(out, "is_used", is_used);
    write_int_element(out, "device_num", device_num);
    write_real_element(out, "peak_flops", peak_flops);
    write_real_element(out, "opencl_available_ram", opencl_available_ram);
    write_int_element(out, "opencl_device_index", opencl_device_index);
    out.printf("</%s>\n", tag);
}

void OPENCL_CPU_PROP::clear() {
    platform_vendor[0] = '\0';
    opencl_device.clear();
}

int OPENCL_CPU_PROP::parse(XML_PARSER& xp) {
    clear();
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.current_item, "/opencl_cpu_prop") == 0) {
            return platform_vendor[0] ? 0 : ERR_XML_PARSE;
        }
        if (parse_text_field(xp, "platform_vendor", platform_vendor)) continue;
        if (std::strcmp(xp.current_item, "opencl_cpu_info") == 0) {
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

bool operator==(const OPENCL_DEVICE_PROP& a, const OPENCL_DEVICE_PROP& b) {
#define RECORD_FIELD(kind, name) \
    if (!same_##kind(a.name, b.name)) return false;
#include "lib/opencl_device_fields.def"
#undef RECORD_FIELD
    return true;
}
