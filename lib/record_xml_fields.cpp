// Element writers shared by the record writers.
#include "lib/record_xml_fields.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/xml_lines.h"
#include "lib/xml_parser.h"

// Prints one indented element per line, with one writer for each kind of value; the write_field
// overloads choose among them by the field's type. Numbers go out as plain digits, while text is
// escaped first.
void write_int_element(MIOFILE& out, const char* name, long long value) {
    out.printf("    <%s>%lld</%s>\n", name, value, name);
}

void write_u64_element(MIOFILE& out, const char* name, std::uint64_t value) {
    out.printf("    <%s>%llu</%s>\n", name, static_cast<unsigned long long>(value), name);
}

void write_bool_element(MIOFILE& out, const char* name, bool value) {
    out.printf("    <%s>%d</%s>\n", name, value ? 1 : 0, name);
}

void write_real_element(MIOFILE& out, const char* name, double value) {
    // Fifteen digits read back exactly for most values; seventeen always do.
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    // For 0.1 the short form reads back equal and is kept; 0.1 + 0.2 would print as 0.3, a
    // different double, so it becomes 0.30000000000000004.
    if (std::strtod(text, nullptr) != value) {
        std::snprintf(text, sizeof text, "%.17g", value);
    }
    out.printf("    <%s>%s</%s>\n", name, text, name);
}

void write_text_element(MIOFILE& out, const char* name, const char* value) {
    std::string escaped;
    xml_escape(value, escaped);
    out.printf("    <%s>%s</%s>\n", name, escaped.c_str(), name);
}
