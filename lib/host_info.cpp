// The host description: reader (with the lower-casing of the processor
// features the hardware-acceleration decision relies on), writer, the
// line-by-line benchmark record and comparison.
#include "lib/host_info.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/record_xml_fields.h"
#include "lib/xml_lines.h"
#include "lib/xml_parser.h"

namespace {

// Works in place up to the NUL. The cast to unsigned char keeps bytes above 127 from reaching
// tolower as negative values, for which its behaviour is undefined.
void lower_case(char* text) {
    for (; *text; text++) {
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
    }
}

// A benchmark that comes in negative is kept as its size.
bool parse_benchmark(XML_PARSER& xp, const char* name, double& value) {
    if (!xp.parse_double(name, value)) return false;
    // A value of -2.5e9 is stored as 2.5e9. Only the three speed figures come through here; parse
    // reads p_calculated directly, so that one keeps its sign.
    value = std::fabs(value);
    return true;
}

}  // namespace

HOST_INFO::HOST_INFO() {
    // clear_host_info resets only the count of these entries, so their contents are cleared once
    // here.
    for (OPENCL_CPU_PROP& prop : opencl_cpu_prop) prop.clear();
    clear_host_info();
}

void HOST_INFO::clear_host_info() {
    timezone = 0;
    // Emptying a text means setting its first byte; the bytes behind it keep their old content, so
    // these arrays must be handled as C strings and not compared whole.
    domain_name[0] = ip_addr[0] = host_cpid[0] = '\0';
    p_ncpus = 0;
    p_vendor[0] = p_model[0] = p_features[0] = '\0';
    p_fpops = p_iops = p_membw = p_calculated = 0;
    p_vm_extensions_disabled = false;
    m_nbytes = m_cache = m_swap = d_total = d_free = 0;
    os_name[0] = os_version[0] = product_name[0] = mac_address[0] = '\0';
    virtualbox_version[0] = '\0';
    opencl_cpu_prop_count = 0;
}

// Each tag is offered to the fields in turn until one takes it, and a tag that matches none has no
// effect. Nothing is cleared first, so a field whose element is absent keeps its earlier value;
// call clear_host_info before reading into a used record if that matters.
int HOST_INFO::parse(XML_PARSER& xp, bool static_items_only) {
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.current_item, "/host_info") == 0) return 0;
        if (parse_benchmark(xp, "p_fpops", p_fpops)) continue;
        if (parse_benchmark(xp, "p_iops", p_iops)) continue;
        if (parse_benchmark(xp, "p_membw", p_membw)) continue;
        if (xp.parse_double("p_calculated", p_calculated)) continue;
        if (xp.parse_bool("p_vm_extensions_disabled", p_vm_extensions_disabled)) continue;
        if (parse_text_field(xp, "host_cpid", host_cpid)) continue;
        // The remaining tags are still read up to the end tag, but they leave their fields alone.
        // Elements with content of their own, such as coprocs, are then not handed to their own
        // parsers, so their inner tags pass through this loop one by one.
        if (static_items_only) continue;

        if (xp.parse_int("timezone", timezone)) continue;
        if (parse_text_field(xp, "domain_name", domain_name)) continue;
        if (parse_text_field(xp, "ip_addr", ip_addr)) continue;
        if (xp.parse_int("p_ncpus", p_ncpus)) continue;
        if (parse_text_field(xp, "p_vendor", p_vendor)) continue;
        if (parse_text_field(xp, "p_model", p_model)) continue;
        if (parse_text_field(xp, "p_features", p_features)) {
            // Done only on reading: a p_features value set directly in the structure keeps its
            // case, and write puts it out as it stands.
            lower_case(p_features);
            continue;
        }
        if (xp.parse_double("m_nbytes", m_nbytes)) continue;
        if (xp.parse_double("m_cache", m_cache)) continue;
        if (xp.parse_double("m_swap", m_swap)) continue;
        if (xp.parse_double("d_total", d_total)) continue;
        if (xp.parse_double("d_free", d_free)) continue;
        if (parse_text_field(xp, "os_name", os_name)) continue;
        if (parse_text_field(xp, "os_version", os_version)) continue;
        if (parse_text_field(xp, "virtualbox_version", virtualbox_version)) continue;
        // The result is dropped on purpose of the loop going on: trouble inside this element does
        // not end the reading of the host, which continues with the next tag.
        if (std::strcmp(xp.current_item, "coprocs") == 0) {
            (void)coprocs.parse(xp);
            continue;
        }
        if (std::strcmp(xp.current_item, "opencl_cpu_prop") == 0) {
            // Entries beyond the fourth are read into a scratch record and dropped.
            OPENCL_CPU_PROP scratch;
            bool has_room = opencl_cpu_prop_count < MAX_OPENCL_CPU_PLATFORMS;
            OPENCL_CPU_PROP& target = has_room ? opencl_cpu_prop[opencl_cpu_prop_count] : scratch;
            // The count moves only after a successful parse, so with a count of 1 an entry that
            // fails in slot 1 leaves that slot to the next entry. The test of has_room keeps the
            // count within the array.
            if (target.parse(xp) == 0 && has_room) opencl_cpu_prop_count++;
            continue;
        }
    }
    return ERR_XML_PARSE;
}

void HOST_INFO::write(MIOFILE& out, bool include_net_info, bool include_coprocs) const {
    out.printf("<host_info>\n");
    write_int_element(out, "timezone", timezone);
    if (include_net_info) {
        write_text_element(out, "domain_name", domain_name);
        write_text_element(out, "ip_addr", ip_addr);
    }
    write_text_element(out, "host_cpid", host_cpid);
    write_int_element(out, "p_ncpus", p_ncpus);
    write_text_element(out, "p_vendor", p_vendor);
    write_text_element(out, "p_model", p_model);
    write_text_element(out, "p_features", p_features);
    write_real_element(out, "p_fpops", p_fpops);
    write_real_element(out, "p_iops", p_iops);
    write_real_element(out, "p_membw", p_membw);
    write_real_element(out, "p_calculated", p_calculated);
    write_bool_element(out, "p_vm_extensions_disabled", p_vm_extensions_disabled);
    write_real_element(out, "m_nbytes", m_nbytes);
    write_real_element(out, "m_cache", m_cache);
    write_real_element(out, "m_swap", m_swap);
    write_real_element(out, "d_total", d_total);
    write_real_element(out, "d_free", d_free);
    write_text_element(out, "os_name", os_name);
    write_text_element(out, "os_version", os_version);
    // This text, mac_address and virtualbox_version are left out when empty, whereas the other
    // texts are written even then.
    if (product_name[0]) write_text_element(out, "product_name", product_name);
    if (include_net_info && mac_address[0]) write_text_element(out, "mac_address", mac_address);
    if (virtualbox_version[0]) write_text_element(out, "virtualbox_version", virtualbox_version);
    if (include_coprocs) {
        coprocs.write_xml(out);
        // Goes by the count and not the array size, because slots behind it may hold the remains
        // of an entry that failed to parse.
        for (int i = 0; i < opencl_cpu_prop_count; i++) opencl_cpu_prop[i].write_xml(out);
    }
    out.printf("</host_info>\n");
}

int HOST_INFO::parse_cpu_benchmarks(FILE* in) {
    char line[256];
    while (std::fgets(line, sizeof line, in)) {
        if (std::strstr(line, "</cpu_benchmarks>")) return 0;
        char value[256];
        double* target = nullptr;
        if (parse_str(line, "<p_fpops>", value, sizeof value))
            target = &p_fpops;
        else if (parse_str(line, "<p_iops>", value, sizeof value))
            target = &p_iops;
        else if (parse_str(line, "<p_membw>", value, sizeof value))
            target = &p_membw;
        else if (parse_str(line, "<p_calculated>", value, sizeof value))
            target = &p_calculated;
        else if (parse_str(line, "<m_cache>", value, sizeof value))
            target = &m_cache;
        if (target) *target = std::atof(value);
    }
    return ERR_XML_PARSE;
}

void HOST_INFO::write_cpu_benchmarks(FILE* out) const {
    // Seventeen significant digits are enough to identify any double, so a value survives being
    // written and read back: 0.1 goes out as 0.10000000000000001. The line breaks matter, since
    // parse_cpu_benchmarks takes one value from a line.
    std::fprintf(out,
                 "<cpu_benchmarks>\n"
                 "    <p_fpops>%.17g</p_fpops>\n"
                 "    <p_iops>%.17g</p_iops>\n"
                 "    <p_membw>%.17g</p_membw>\n"
                 "    <p_calculated>%.17g</p_calculated>\n"
                 "    <m_cache>%.17g</m_cache>\n"
                 "</cpu_benchmarks>\n",
                 p_fpops, p_iops, p_membw, p_calculated, m_cache);
}
