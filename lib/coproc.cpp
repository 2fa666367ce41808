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

// Compares the whole item, so a closing tag has to be named with its slash, and an empty element,
// whose item ends in a slash, does not match its plain name.
bool is_tag(const XML_PARSER& xp, const char* name) {
    return xp.item_is_tag && std::strcmp(xp.current_item, name) == 0;
}

// "a b c": up to `max` integers separated by blanks.
int parse_int_list(const char* text, int* values, int max) {
    // "0 2 5" gives three values and returns 3. A word that is no number still takes a place, as
    // 0, and places past the returned count keep what they held.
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

// True means the tag was taken, not that three numbers were found: with "4 2" the third value
// stays as it was.
bool read_triple(XML_PARSER& xp, const char* name, int* values) {
    char text[256];
    if (!xp.parse_str(name, text, sizeof text)) return false;
    std::sscanf(text, "%d %d %d", &values[0], &values[1], &values[2]);
    return true;
}

void write_triple(MIOFILE& out, const char* name, const int* values) {
    out.printf("    <%s>%d %d %d</%s>\n", name, values[0], values[1], values[2], name);
}

// A flag that documents give as any integer, non-zero meaning true.
bool read_number_flag(XML_PARSER& xp, const char* name, bool& flag) {
    // 2 and -1 both give true; `flag` is left alone unless the element was read.
    int number = 0;
    if (!xp.parse_int(name, number)) return false;
    flag = number != 0;
    return true;
}

// Only the truth of the flag is written, so a document's 2 does not come back as 2.
void write_number_flag(MIOFILE& out, const char* name, bool flag) {
    write_bool_element(out, name, flag);
}

// A part equal to a default-constructed one counts as not given.
bool opencl_given(const OPENCL_DEVICE_PROP& prop) { return !(prop == OPENCL_DEVICE_PROP()); }

// Reads an embedded "coproc_opencl" element when it is the current tag.
bool parse_opencl_part(XML_PARSER& xp, OPENCL_DEVICE_PROP& prop, int& retval) {
    // The result tells whether the tag was taken, `retval` how reading it went. `retval` is not
    // touched for other tags, so the caller sets it to 0 first.
    if (!is_tag(xp, "coproc_opencl")) return false;
    retval = prop.parse(xp, "/coproc_opencl");
    return true;
}

// Zeroes a vendor record and names its type.
template <typename VENDOR>
void clear_vendor(VENDOR& record, const char* type_name) {
    // VENDOR is the full vendor type, so its own members are zeroed as well as the common ones.
    // This has to come first: it would wipe out the values set below.
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    record.opencl_device.clear();
    std::strcpy(record.type, type_name);
    record.estimated_delay = -1;
}

// Reads a vendor record up to `closing_tag`: the common elements, the
// vendor's own (`read_own`, true when it took the current tag) and the
// embedded OpenCL part; `finish` then derives what the document left out.
template <typename VENDOR, typename READ_OWN, typename FINISH>
int parse_vendor(XML_PARSER& xp, VENDOR& record, const char* closing_tag, READ_OWN read_own,
                 FINISH finish) {
    // Besides dropping an earlier record, this gives the zeros by which `finish` recognises what
    // the document left out.
    record.clear();
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.current_item, closing_tag) == 0) {
            // Deriving waits for the closing tag, so the order of the elements, the OpenCL part
            // included, does not matter.
            finish();
            return 0;
        }
        // The common elements are tried first and win should a name be in both lists. A tag that
        // nobody takes is passed over without its content, so its inner elements are offered here
        // like the record's own.
        if (record.parse_common(xp) || read_own()) continue;
        int retval = 0;
        if (parse_opencl_part(xp, record.opencl_device, retval) && retval) return retval;
    }
    // The input ended before the closing tag: `finish` has not run and the record is only partly
    // filled.
    return ERR_XML_PARSE;
}

// Writes a vendor record as the element `tag`: the common elements, the
// vendor's own (`write_own`) and the OpenCL part when there is one.
template <typename VENDOR, typename WRITE_OWN>
void write_vendor(MIOFILE& out, const VENDOR& record, const char* tag, WRITE_OWN write_own) {
    out.printf("<%s>\n", tag);
    record.write_common(out);
    write_own();
    if (opencl_given(record.opencl_device)) record.opencl_device.write_xml(out, "coproc_opencl");
    out.printf("</%s>\n", tag);
}

}  // namespace

// The numbers from 1 up are the indexes of the name tables below; -1 stands for any other type,
// "CPU" included. "CUDA" is accepted as a second name, but 1 turns back into "NVIDIA".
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

// Names for display: coproc_type_name_to_num does not know "NVIDIA GPU" and would give -1.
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
    // An id missing from the element thus reads as 0, not as a value from an earlier parse.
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
    // The size here is that of COPROC alone, even when called on a vendor record; those clear
    // themselves through clear_vendor. The OpenCL part gets its own clear afterwards, since its
    // empty state need not be all zeros.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    opencl_device.clear();
}

// Unlike the vendor readers this does not clear first: a member without an element keeps its
// value, so callers pass a fresh record.
int COPROC::parse(XML_PARSER& xp) {
    char device_nums_text[256];
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.current_item, "/coproc") == 0) {
            // The type is the one element required, as the list tells its entries apart by it.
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
        // `count` comes from the document and may exceed the array, hence the second bound. A
        // count of 3 with numbers 0, 1 and 4 gives "0 1 4".
        for (int i = 0; i < count && i < MAX_COPROC_INSTANCES; i++) {
            if (i) list += ' ';
            list += std::to_string(device_nums[i]);
        }
        out.printf("    <device_nums>%s</device_nums>\n", list.c_str());
    }
    out.printf("</coproc>\n");
}

bool COPROC::parse_common(XML_PARSER& xp) {
// Each entry of the list becomes one test calling read_ plus its kind, with the member's name as
// the element name. write_common expands the same list, so a field added there is both read and
// written, and a new kind needs both functions.
#define RECORD_FIELD(kind, name) \
    if (read_##kind(xp, #name, name)) return true;
#include "lib/coproc_common_fields.def"
#undef RECORD_FIELD
    return false;
}

void COPROC::write_common(MIOFILE& out) const {
#define RECORD_FIELD(kind, name) write_##kind(out, #name, name);
#include "lib/coproc_common_fields.def"
#undef RECORD_FIELD
}

// ---- COPROC_NVIDIA

void COPROC_NVIDIA::clear() { clear_vendor(*this, "NVIDIA"); }

// Prefers the clock rate and falls back on the OpenCL figures. For major 2, minor 0, a clockRate
// of 1000000 and 14 processors: 1e9 * 14 * 32 * 2 = 8.96e11. The floating-point factor comes early
// so that the product is not formed in int.
void COPROC_NVIDIA::set_peak_flops() {
    double flops = 0;
    if (clockRate) {
        // Used for every major number other than 1, 2 and 3, an absent one (0) included.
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
        flops =
            opencl_device.max_compute_units * 1.0 * opencl_device.max_clock_frequency * 16 * 1e6;
    }
    // With neither source the product is 0; the fixed value keeps the speed positive.
    peak_flops = (flops > 0) ? flops : 5e10;
}

int COPROC_NVIDIA::parse(XML_PARSER& xp) {
    auto read_own = [&] {
#define RECORD_FIELD(kind, name) \
    if (read_##kind(xp, #name, name)) return true;
#include "lib/coproc_nvidia_fields.def"
#undef RECORD_FIELD
        if (!is_tag(xp, "pci_info")) return false;
        PCI_INFO pci;
        // The element is read before the room is checked: with the array full its inner tags must
        // still be consumed, or the outer loop would meet them as the record's own.
        if (pci.parse(xp) == 0 && pci_info_count < MAX_COPROC_INSTANCES) {
            pci_infos[pci_info_count++] = pci;
        }
        return true;
    };
    return parse_vendor(xp, *this, "/coproc_cuda", read_own, [&] {
        // A speed given by the document wins; only 0 is replaced. The memory below follows the
        // same rule.
        if (peak_flops == 0) set_peak_flops();
        if (available_ram == 0) available_ram = totalGlobalMem;
    });
}

void COPROC_NVIDIA::write_xml(MIOFILE& out) const {
    write_vendor(out, *this, "coproc_cuda", [&] {
#define RECORD_FIELD(kind, name) write_##kind(out, #name, name);
#include "lib/coproc_nvidia_fields.def"
#undef RECORD_FIELD
        for (int i = 0; i < pci_info_count; i++) pci_infos[i].write(out);
    });
}

// ---- COPROC_ATI

void COPROC_ATI::clear() { clear_vendor(*this, "ATI"); }

// With 10 SIMDs, a wavefront of 64 and an engine clock of 800: 10 * 64 * 800 * 5 * 1e6 = 2.56e12.
void COPROC_ATI::set_peak_flops() {
    double flops = 0;
    if (numberOfSIMD) {
        flops = numberOfSIMD * 1.0 * wavefrontSize * engineClock * 5 * 1e6;
    } else {
        flops =
            opencl_device.max_compute_units * 1.0 * opencl_device.max_clock_frequency * 80 * 1e6;
    }
    peak_flops = (flops > 0) ? flops : 5e10;
}

int COPROC_ATI::parse(XML_PARSER& xp) {
    auto read_own = [&] {
#define RECORD_FIELD(kind, name) \
    if (read_##kind(xp, #name, name)) return true;
#include "lib/coproc_ati_fields.def"
#undef RECORD_FIELD
        return false;
    };
    return parse_vendor(xp, *this, "/coproc_ati", read_own, [&] {
        int major = 0, minor = 0, release = 0;
        // Worked out wide: a major number above 214 would overflow an int.
        if (std::sscanf(CALVersion, "%d.%d.%d", &major, &minor, &release) == 3) {
            // "1.4.1734" becomes 10000000 + 40000 + 1734 = 10041734. A text without all three
            // numbers, or a result outside int, leaves version_num as it was.
            const long long wide = major * 10000000LL + minor * 10000LL + release;
            if (wide >= INT_MIN && wide <= INT_MAX) version_num = static_cast<int>(wide);
        }
        if (peak_flops == 0) set_peak_flops();
        // localRAM counts units of 1048576 bytes: 1024 gives 1073741824.
        if (available_ram == 0) available_ram = localRAM * 1048576.0;
    });
}

void COPROC_ATI::write_xml(MIOFILE& out) const {
    write_vendor(out, *this, "coproc_ati", [&] {
#define RECORD_FIELD(kind, name) write_##kind(out, #name, name);
#include "lib/coproc_ati_fields.def"
#undef RECORD_FIELD
    });
}

// ---- COPROC_INTEL

void COPROC_INTEL::clear() { clear_vendor(*this, "intel_gpu"); }

// Only the OpenCL part can supply a speed here: 24 units at 1000 give 24 * 1000 * 8 * 1e6 =
// 1.92e11.
void COPROC_INTEL::set_peak_flops() {
    double flops =
        opencl_device.max_compute_units * 1.0 * opencl_device.max_clock_frequency * 8 * 1e6;
    peak_flops = (flops > 0) ? flops : 4.5e10;
}

int COPROC_INTEL::parse(XML_PARSER& xp) {
    auto read_own = [&] {
        return parse_text_field(xp, "name", name) || parse_text_field(xp, "version", version);
    };
    return parse_vendor(xp, *this, "/coproc_intel_gpu", read_own, [&] {
        if (peak_flops == 0) set_peak_flops();
        if (available_ram == 0) available_ram = static_cast<double>(opencl_device.global_mem_size);
    });
}

void COPROC_INTEL::write_xml(MIOFILE& out) const {
    write_vendor(out, *this, "coproc_intel_gpu", [&] {
        write_text_element(out, "name", name);
        write_text_element(out, "version", version);
    });
}

// ---- COPROCS

void COPROCS::clear() {
    for (COPROC& c : coprocs) c.clear();
    nvidia.clear();
    ati.clear();
    intel_gpu.clear();
    // The count is reset before the CPU is added, which puts it in entry 0; add and write_xml rely
    // on that by starting at 1.
    entry_count = 0;
    COPROC cpu;
    std::strcpy(cpu.type, "CPU");
    (void)add(cpu);
}

int COPROCS::add(const COPROC& c) {
    // Checked before duplicates, so a full list reports overflow even for a type it already holds.
    if (entry_count >= MAX_RSC) return ERR_BUFFER_OVERFLOW;
    for (int i = 1; i < entry_count; i++) {
        if (std::strcmp(coprocs[i].type, c.type) == 0) return ERR_DUPLICATE_ENTRY;
    }
    // A vendor record passed in is cut down to its COPROC part; its other members stay only in
    // nvidia, ati or intel_gpu.
    coprocs[entry_count++] = c;
    return 0;
}

int COPROCS::parse(XML_PARSER& xp) {
    clear();
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.current_item, "/coprocs") == 0) return 0;
        if (is_tag(xp, "coproc_cuda")) {
            // A record that fails is emptied and not listed, and reading goes on with the next
            // tag, so one bad record does not lose the others.
            if (nvidia.parse(xp) == 0)
                (void)add(nvidia);
            else
                nvidia.clear();
        } else if (is_tag(xp, "coproc_ati")) {
            if (ati.parse(xp) == 0)
                (void)add(ati);
            else
                ati.clear();
        } else if (is_tag(xp, "coproc_intel_gpu")) {
            if (intel_gpu.parse(xp) == 0)
                (void)add(intel_gpu);
            else
                intel_gpu.clear();
        } else if (is_tag(xp, "coproc")) {
            COPROC generic;
            int retval = generic.parse(xp);
            if (retval == 0)
                (void)add(generic);
            else
                std::fprintf(stderr, "failed to parse <coproc>: %d\n", retval);
        }
    }
    return ERR_XML_PARSE;
}

void COPROCS::write_xml(MIOFILE& out) const {
    out.printf("<coprocs>\n");
    // Entry 0, the CPU, is not written; clear puts it back when the document is read.
    for (int i = 1; i < entry_count; i++) {
        // The list entry decides the order and the kind, while a vendor's data comes from its full
        // record, since the entry holds only the common part.
        switch (coproc_type_name_to_num(coprocs[i].type)) {
            case 1:
                nvidia.write_xml(out);
                break;
            case 2:
                ati.write_xml(out);
                break;
            case 3:
                intel_gpu.write_xml(out);
                break;
            default:
                coprocs[i].write_xml(out);
                break;
        }
    }
    out.printf("</coprocs>\n");
}
