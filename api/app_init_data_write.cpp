// Writer of the init data document.
#include <cstring>
#include <string>

#include "api/app_init_data.h"
#include "lib/error_numbers.h"
#include "lib/xml_lines.h"
#include "lib/xml_parser.h"

namespace {

constexpr const char* PP_OPEN = "<project_preferences>";
constexpr const char* PP_CLOSE = "</project_preferences>\n";

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The reader keeps the whole element, its tags included, and copies the
// content line by line up to the line of the closing tag. Writing the
// content straight after the start tag, with the closing tag on a line of
// its own, therefore reads back as exactly the text held.
void write_project_preferences(FILE* out, const std::string& text) {
    std::string content = text;
    if (starts_with(content, std::string(PP_OPEN) + "\n"))
        content.erase(0, std::strlen(PP_OPEN) + 1);
    if (ends_with(content, PP_CLOSE)) content.resize(content.size() - std::strlen(PP_CLOSE));
    if (!content.empty() && content.back() != '\n') content += '\n';
    std::fprintf(out, "%s%s%s", PP_OPEN, content.c_str(), PP_CLOSE);
}

// Writing one plain field, by how the document lists it (app_init_data_fields.def).
void write_value(FILE* out, const char* name, int value) {
    std::fprintf(out, "<%s>%d</%s>\n", name, value, name);
}

void write_value(FILE* out, const char* name, double value) {
    std::fprintf(out, "<%s>%f</%s>\n", name, value, name);
}

void write_value(FILE* out, const char* name, bool value) { write_value(out, name, value ? 1 : 0); }

void write_value_joined(FILE* out, const char* name, bool value) {
    std::fprintf(out, "<%s>%d</%s>", name, value ? 1 : 0, name);
}

void write_text_always(FILE* out, const char* name, const char* value) {
    std::string escaped;
    xml_escape(value, escaped);
    std::fprintf(out, "<%s>%s</%s>\n", name, escaped.c_str(), name);
}

void write_text(FILE* out, const char* name, const char* value) {
    if (value[0]) write_text_always(out, name, value);
}

void write_raw(FILE* out, const char*, const std::optional<std::string>& text) {
    if (text && !text->empty()) write_project_preferences(out, *text);
}

}  // namespace

int write_init_data_file(FILE* out, const APP_INIT_DATA& a) {
    std::fprintf(out, "<app_init_data>\n");
#define INIT_DATA_FIELD(how, field, empty) write_##how(out, #field, a.field);
#include "api/app_init_data_fields.def"
#undef INIT_DATA_FIELD
    MIOFILE mf;
    mf.init_file(out);
    a.host_info.write(mf, true, true);
    // A document without proxy settings reads as cleared ones; written out,
    // they would come back with the ports the reader gives absent elements.
    if (!(a.proxy_info == PROXY_INFO())) a.proxy_info.write(mf);
    a.global_prefs.write(mf);
    std::fprintf(out, "</app_init_data>\n");
    return std::ferror(out) ? ERR_FWRITE : 0;
}
