// OpenCL properties of one device and of one CPU platform, as the client
// describes them inside the host description, with their readers and writers.
#ifndef LIB_OPENCL_INFO_H
#define LIB_OPENCL_INFO_H

#include <cstdint>

class MIOFILE;
class XML_PARSER;

struct OPENCL_DEVICE_PROP {
    void* device_id;  // the platform's handle of the device; never read from XML
    char name[256];
    char vendor[256];
    std::uint32_t vendor_id;
    int available;
    std::uint64_t half_fp_config;
    std::uint64_t single_fp_config;
    std::uint64_t double_fp_config;
    int endian_little;
    std::uint64_t execution_capabilities;
    char extensions[1024];
    std::uint64_t global_mem_size;
    std::uint64_t local_mem_size;
    int max_clock_frequency;  // MHz
    int max_compute_units;
    char opencl_platform_version[64];
    char opencl_device_version[64];
    int opencl_device_version_int;  // derived: major * 100 + minor
    int opencl_driver_revision;     // derived: the "(n.m)" of the version, times 100
    char opencl_driver_version[32];
    int device_num;
    double peak_flops;
    int is_used;
    double opencl_available_ram;
    int opencl_device_index;

    OPENCL_DEVICE_PROP() { clear(); }
    void clear();

    // Reads the element whose start tag was just read, up to `closing_tag`
    // ("/coproc_opencl" or "/opencl_cpu_info"): 0, or ERR_XML_PARSE when the input
    // ends first.
    [[nodiscard]] int parse(XML_PARSER& xp, const char* closing_tag);
    // Writes the properties as the element `tag` (without brackets).
    void write_xml(MIOFILE& out, const char* tag) const;
};

// Derives opencl_device_version_int and opencl_driver_revision from
// opencl_device_version.
void derive_opencl_versions(OPENCL_DEVICE_PROP& prop);

struct OPENCL_CPU_PROP {
    char platform_vendor[256];
    OPENCL_DEVICE_PROP opencl_device;

    OPENCL_CPU_PROP() { clear(); }
    void clear();

    // Reads up to "/opencl_cpu_prop": 0; ERR_XML_PARSE when the input ends first or no
    // platform_vendor was given; or the error of the device part.
    [[nodiscard]] int parse(XML_PARSER& xp);
    void write_xml(MIOFILE& out) const;
};

bool operator==(const OPENCL_DEVICE_PROP& a, const OPENCL_DEVICE_PROP& b);

#endif
