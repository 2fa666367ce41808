// Coprocessor records: the generic and vendor readers with the values they
// derive (peak speed, available memory, versions), the list of coprocessors
// and writers.
#include "lib/coproc.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/record_xml_fields.h"
#include "lib/xml_parser.h"

namespace {

bool is_tag(const XML_PARSER& xp, const char* name) {
    return xp.item_is_tag && std::strcmp(xp.current_item, name) == 0;
}

// "a b c": up to `max` integers separated by blanks.
int parse_int_list(const char* text, int* values, int max) {
    int n = 0;
    const char* p = text;
    while (n < max) {
        while (*p == ' ') p++;
        if (!*p) break;
        values[n++] = std::atoi(p);
        while (*p && *p != ' ') p++;
    }
    return n;
}

bool parse_triple(XML_PARSER& xp, const char* name, int* values) {
    char text[256];
    if (!xp.parse_str(name, text, sizeof text)) return false;
    std::sscanf(text, "%d %d %d", &values[0], &values[1], &values[2]);
    return true;
}

void write_triple(MIOFILE& out, const char* name, const int* values) {
    out.printf("    <%s>%d %d %d</%s>\n", name, values[0], values[1], values[2], name);
}

bool opencl_given(const OPENCL_DEVICE_PROP& prop) {
    return !(prop == OPENCL_DEVICE_PROP());
}

// Reads an embedded "coproc_opencl" element when it is the current tag.
bool parse_opencl_part(XML_PARSER& xp, OPENCL_DEVICE_PROP& prop, int& retval) {
    if (!is_tag(xp, "coproc_opencl")) return false;
    retval = prop.parse(xp, "/coproc_opencl");
    return true;
}

}  // namespace

int coproc_type_name_to_num(const char* name) {
    if (!std::strcmp(name, "CUDA") || !std::strcmp(name, "NVIDIA")) return 1;
    if (!std::strcmp(name, "ATI")) return 2;
    if (!std::strcmp(name, "intel_gpu")) return 3;
    return -1;
}

const char* proc_type_name_xml(int num) {
    static const char* const names[] = {"CPU", "NVIDIA", "ATI", "intel_gpu"};
    return (num >= 0 && num < 4) ? names[num] : "unknown";
}

const char* proc_type_name(int num) {
    static const char* const names[] = {"CPU", "NVIDIA GPU", "AMD/ATI GPU", "Intel GPU"};
    return (num >= 0 && num < 4) ? names[num] : "unknown";
}

// ---- PCI_INFO

void PCI_INFO::clear() {
    present = false;
    bus_id = device_id = domain_id = 0;
}

int PCI_INFO::parse(XML_PARSER& xp) {
    clear();
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.current_item, "/pci_info") == 0) return 0;
        if (xp.parse_int("bus_id", bus_id)) continue;
        if (xp.parse_int("device_id", device_id)) continue;
        if (xp.parse_int("domain_id", domain_id)) continue;
    }
    return ERR_XML_PARSE;
}

void PCI_INFO::write(MIOFILE& out) const {
    out.printf("<pci_info>\n");
    write_int_element(out, "bus_id", bus_id);
    write_int_element(out, "device_id", device_id);
    write_int_element(out, "domain_id", domain_id);
    out.printf("</pci_info>\n");
}

// ---- COPROC

void COPROC::clear() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    opencl_device.clear();
}

int COPROC::parse(XML_PARSER& xp) {
    char device_nums_text[256];
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.current_item, "/coproc") == 0) {
            return type[0] ? 0 : ERR_XML_PARSE;
        }
        if (parse_text_field(xp, "type", type)) continue;
        if (xp.parse_int("count", count)) continue;
        if (xp.parse_double("peak_flops", peak_flops)) continue;
        if (parse_text_field(xp, "device_nums", device_nums_text)) {
            parse_int_list(device_nums_text, device_nums, MAX_COPROC_INSTANCES);
            continue;
        }
    }
    return ERR_XML_PARSE;
}

void COPROC::write_xml(MIOFILE& out) const {
    out.printf("<coproc>\n");
    write_text_element(out, "type", type);
    write_int_element(out, "count", count);
    write_real_element(out, "peak_flops", peak_flops);
    if (count > 0) {
        std::string list;
        for (int i = 0; i < count && i < MAX_COPROC_INSTANCES; i++) {
            if (i) list += ' ';
            list += std::to_string(device_nums[i]);
        }
        out.printf("    <device_nums>%s</device_nums>\n", list.c_str());
    }
    out.printf("</coproc>\n");
}

bool COPROC::parse_common(XML_PARSER& xp) {
    return xp.parse_int("count", count) ||
           xp.parse_double("peak_flops", peak_flops) ||
           xp.parse_bool("have_opencl", have_opencl) ||
           xp.parse_double("available_ram", available_ram) ||
           xp.parse_double("req_secs", req_secs) ||
           xp.parse_double("req_instances", req_instances) ||
           xp.parse_double("estimated_delay", estimated_delay);
}

void COPROC::write_common(MIOFILE& out) const {
    write_int_element(out, "count", count);
    write_real_element(out, "peak_flops", peak_flops);
    write_bool_element(out, "have_opencl", have_opencl);
    write_real_element(out, "available_ram", available_ram);
    write_real_element(out, "req_secs", req_secs);
    write_real_element(out, "req_instances", req_instances);
    write_real_element(out, "estimated_delay", estimated_delay);
}

// ---- COPROC_NVIDIA

void COPROC_NVIDIA::clear() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    opencl_device.clear();
    std::strcpy(type, "NVIDIA");
    estimated_delay = -1;
}

void COPROC_NVIDIA::set_peak_flops() {
    double flops = 0;
    if (clockRate) {
        int cores = 128;
        int ops_per_clock = 2;
        if (major == 1) {
            cores = 8;
            ops_per_clock = 3;
        } else if (major == 2) {
            cores = (minor == 0) ? 32 : 48;
        } else if (major == 3) {
            cores = 192;
        }
        flops = clockRate * 1000.0 * multiProcessorCount * cores * ops_per_clock;
    } else if (opencl_device.max_compute_units) {
        flops = opencl_device.max_compute_units * 1.0 * opencl_device.max_clock_frequency * 16 * 1e6;
    }
    peak_flops = (flops > 0) ? flops : 5e10;
}

int COPROC_NVIDIA::parse(XML_PARSER& xp) {
    clear();
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.current_item, "/coproc_cuda") == 0) {
            if (peak_flops == 0) set_peak_flops();
            if (available_ram == 0) available_ram = totalGlobalMem;
            return 0;
        }
        if (parse_common(xp)) continue;
        if (xp.parse_bool("have_cuda", have_cuda)) continue;
        if (xp.parse_int("cudaVersion", cudaVersion)) continue;
        if (xp.parse_int("drvVersion", drvVersion)) continue;
        if (parse_text_field(xp, "name", name)) continue;
        if (xp.parse_double("totalGlobalMem", totalGlobalMem)) continue;
        if (xp.parse_double("sharedMemPerBlock", sharedMemPerBlock)) continue;
        if (xp.parse_int("regsPerBlock", regsPerBlock)) continue;
        if (xp.parse_int("warpSize", warpSize)) continue;
        if (xp.parse_double("memPitch", memPitch)) continue;
        if (xp.parse_int("maxThreadsPerBlock", maxThreadsPerBlock)) continue;
        if (parse_triple(xp, "maxThreadsDim", maxThreadsDim)) continue;
        if (parse_triple(xp, "maxGridSize", maxGridSize)) continue;
        if (xp.parse_int("clockRate", clockRate)) continue;
        if (xp.parse_double("totalConstMem", totalConstMem)) continue;
        if (xp.parse_int("major", major)) continue;
        if (xp.parse_int("minor", minor)) continue;
        if (xp.parse_double("textureAlignment", textureAlignment)) continue;
        if (xp.parse_int("deviceOverlap", deviceOverlap)) continue;
        if (xp.parse_int("multiProcessorCount", multiProcessorCount)) continue;
        if (is_tag(xp, "pci_info")) {
            PCI_INFO pci;
            if (pci.parse(xp) == 0 && pci_info_count < MAX_COPROC_INSTANCES) {
                pci_infos[pci_info_count++] = pci;
            }
            continue;
        }
        int retval = 0;
        if (parse_opencl_part(xp, opencl_device, retval) && retval) return retval;
    }
    return ERR_XML_PARSE;
}

void COPROC_NVIDIA::write_xml(MIOFILE& out) const {
    out.printf("<coproc_cuda>\n");
    write_common(out);
    write_bool_element(out, "have_cuda", have_cuda);
    write_int_element(out, "cudaVersion", cudaVersion);
    write_int_element(out, "drvVersion", drvVersion);
    write_text_element(out, "name", name);
    write_real_element(out, "totalGlobalMem", totalGlobalMem);
    write_real_element(out, "sharedMemPerBlock", sharedMemPerBlock);
    write_int_element(out, "regsPerBlock", regsPerBlock);
    write_int_element(out, "warpSize", warpSize);
    write_real_element(out, "memPitch", memPitch);
    write_int_element(out, "maxThreadsPerBlock", maxThreadsPerBlock);
    write_triple(out, "maxThreadsDim", maxThreadsDim);
    write_triple(out, "maxGridSize", maxGridSize);
    write_int_element(out, "clockRate", clockRate);
    write_real_element(out, "totalConstMem", totalConstMem);
    write_int_element(out, "major", major);
    write_int_element(out, "minor", minor);
    write_real_element(out, "textureAlignment", textureAlignment);
    write_int_element(out, "deviceOverlap", deviceOverlap);
    write_int_element(out, "multiProcessorCount", multiProcessorCount);
    for (int i = 0; i < pci_info_count; i++) pci_infos[i].write(out);
    if (opencl_given(opencl_device)) opencl_device.write_xml(out, "coproc_opencl");
    out.printf("</coproc_cuda>\n");
}

// ---- COPROC_ATI

void COPROC_ATI::clear() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    opencl_device.clear();
    std::strcpy(type, "ATI");
    estimated_delay = -1;
}

void COPROC_ATI::set_peak_flops() {
    double flops = 0;
    if (numberOfSIMD) {
        flops = numberOfSIMD * 1.0 * wavefrontSize * engineClock * 5 * 1e6;
    } else {
        flops = opencl_device.max_compute_units * 1.0 * opencl_device.max_clock_frequency * 80 * 1e6;
    }
    peak_flops = (flops > 0) ? flops : 5e10;
}

int COPROC_ATI::parse(XML_PARSER& xp) {
    clear();
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.current_item, "/coproc_ati") == 0) {
            int major = 0, minor = 0, release = 0;
            // Worked out wide: a major number above 214 would overflow an int.
            if (std::sscanf(CALVersion, "%d.%d.%d", &major, &minor, &release) == 3) {
                const long long wide = major * 10000000LL + minor * 10000LL + release;
                if (wide >= INT_MIN && wide <= INT_MAX) version_num = static_cast<int>(wide);
            }
            if (peak_flops == 0) set_peak_flops();
            if (available_ram == 0) available_ram = localRAM * 1048576.0;
            return 0;
        }
        if (parse_common(xp)) continue;
        if (xp.parse_bool("have_cal", have_cal)) continue;
        if (parse_text_field(xp, "name", name)) continue;
        if (parse_text_field(xp, "CALVersion", CALVersion)) continue;
        if (xp.parse_bool("amdrt_detected", amdrt_detected)) continue;
        if (xp.parse_bool("atirt_detected", atirt_detected)) continue;
        if (xp.parse_int("target", target)) continue;
        if (xp.parse_int("localRAM", localRAM)) continue;
        if (xp.parse_int("uncachedRemoteRAM", uncachedRemoteRAM)) continue;
        if (xp.parse_int("cachedRemoteRAM", cachedRemoteRAM)) continue;
        if (xp.parse_int("engineClock", engineClock)) continue;
        if (xp.parse_int("memoryClock", memoryClock)) continue;
        if (xp.parse_int("wavefrontSize", wavefrontSize)) continue;
        if (xp.parse_int("numberOfSIMD", numberOfSIMD)) continue;
        int double_precision = 0;
        if (xp.parse_int("doublePrecision", double_precision)) {
            doublePrecision = (double_precision != 0);
            continue;
        }
        if (xp.parse_int("pitch_alignment", pitch_alignment)) continue;
        if (xp.parse_int("surface_alignment", surface_alignment)) continue;
        if (xp.parse_int("maxResource1DWidth", maxResource1DWidth)) continue;
        if (xp.parse_int("maxResource2DWidth", maxResource2DWidth)) continue;
        if (xp.parse_int("maxResource2DHeight", maxResource2DHeight)) continue;
        int retval = 0;
        if (parse_opencl_part(xp, opencl_device, retval) && retval) return retval;
    }
    return ERR_XML_PARSE;
}

void COPROC_ATI::write_xml(MIOFILE& out) const {
    out.printf("<coproc_ati>\n");
    write_common(out);
    write_bool_element(out, "have_cal", have_cal);
    write_text_element(out, "name", name);
    write_text_element(out, "CALVersion", CALVersion);
    write_bool_element(out, "amdrt_detected", amdrt_detected);
    write_bool_element(out, "atirt_detected", atirt_detected);
    write_int_element(out, "target", target);
    write_int_element(out, "localRAM", localRAM);
    write_int_element(out, "uncachedRemoteRAM", uncachedRemoteRAM);
    write_int_element(out, "cachedRemoteRAM", cachedRemoteRAM);
    write_int_element(out, "engineClock", engineClock);
    write_int_element(out, "memoryClock", memoryClock);
    write_int_element(out, "wavefrontSize", wavefrontSize);
    write_int_element(out, "numberOfSIMD", numberOfSIMD);
    write_bool_element(out, "doublePrecision", doublePrecision);
    write_int_element(out, "pitch_alignment", pitch_alignment);
    write_int_element(out, "surface_alignment", surface_alignment);
    write_int_element(out, "maxResource1DWidth", maxResource1DWidth);
    write_int_element(out, "maxResource2DWidth", maxResource2DWidth);
    write_int_element(out, "maxResource2DHeight", maxResource2DHeight);
    if (opencl_given(opencl_device)) opencl_device.write_xml(out, "coproc_opencl");
    out.printf("</coproc_ati>\n");
}

// ---- COPROC_INTEL

void COPROC_INTEL::clear() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    opencl_device.clear();
    std::strcpy(type, "intel_gpu");
    estimated_delay = -1;
}

void COPROC_INTEL::set_peak_flops() {
    double flops = opencl_device.max_compute_units * 1.0 * opencl_device.max_clock_frequency * 8 * 1e6;
    peak_flops = (flops > 0) ? flops : 4.5e10;
}

int COPROC_INTEL::parse(XML_PARSER& xp) {
    clear();
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.current_item, "/coproc_intel_gpu") == 0) {
            if (peak_flops == 0) set_peak_flops();
            if (available_ram == 0) available_ram = static_cast<double>(opencl_device.global_mem_size);
            return 0;
        }
        if (parse_common(xp)) continue;
        if (parse_text_field(xp, "name", name)) continue;
        if (parse_text_field(xp, "version", version)) continue;
        int retval = 0;
        if (parse_opencl_part(xp, opencl_device, retval) && retval) return retval;
    }
    return ERR_XML_PARSE;
}

void COPROC_INTEL::write_xml(MIOFILE& out) const {
    out.printf("<coproc_intel_gpu>\n");
    write_common(out);
    write_text_element(out, "name", name);
    write_text_element(out, "version", version);
    if (opencl_given(opencl_device)) opencl_device.write_xml(out, "coproc_opencl");
    out.printf("</coproc_intel_gpu>\n");
}

// ---- COPROCS

void COPROCS::clear() {
    for (COPROC& c : coprocs) c.clear();
    nvidia.clear();
    ati.clear();
    intel_gpu.clear();
    entry_count = 0;
    COPROC cpu;
    std::strcpy(cpu.type, "CPU");
    (void)add(cpu);
}

int COPROCS::add(const COPROC& c) {
    if (entry_count >= MAX_RSC) return ERR_BUFFER_OVERFLOW;
    for (int i = 1; i < entry_count; i++) {
        if (std::strcmp(coprocs[i].type, c.type) == 0) return ERR_DUPLICATE_ENTRY;
    }
    coprocs[entry_count++] = c;
    return 0;
}

int COPROCS::parse(XML_PARSER& xp) {
    clear();
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.current_item, "/coprocs") == 0) return 0;
        if (is_tag(xp, "coproc_cuda")) {
            if (nvidia.parse(xp) == 0) (void)add(nvidia);
            else nvidia.clear();
        } else if (is_tag(xp, "coproc_ati")) {
            if (ati.parse(xp) == 0) (void)add(ati);
            else ati.clear();
        } else if (is_tag(xp, "coproc_intel_gpu")) {
            if (intel_gpu.parse(xp) == 0) (void)add(intel_gpu);
            else intel_gpu.clear();
        } else if (is_tag(xp, "coproc")) {
            COPROC generic;
            int retval = generic.parse(xp);
            if (retval == 0) (void)add(generic);
            else std::fprintf(stderr, "failed to parse <coproc>: %d\n", retval);
        }
    }
    return ERR_XML_PARSE;
}

void COPROCS::write_xml(MIOFILE& out) const {
    out.printf("<coprocs>\n");
    for (int i = 1; i < entry_count; i++) {
        switch (coproc_type_name_to_num(coprocs[i].type)) {
        case 1: nvidia.write_xml(out); break;
        case 2: ati.write_xml(out); break;
        case 3: intel_gpu.write_xml(out); break;
        default: coprocs[i].write_xml(out); break;
        }
    }
    out.printf("</coprocs>\n");
}
