// Proxy settings: reader, writer and comparison. Nothing here logs a value:
// the records hold user names and passwords.
#include "lib/proxy_info.h"

#include <cstring>

#include "lib/error_numbers.h"
#include "lib/record_compare.h"
#include "lib/record_xml_fields.h"
#include "lib/xml_parser.h"

void PROXY_INFO::zero() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

void PROXY_INFO::clear() {
    zero();
    http_server_port = 80;
    socks_server_port = 80;
    autodetect_port = 80;
}

int PROXY_INFO::parse(XML_PARSER& xp) {
    zero();
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.current_item, "/proxy_info") == 0) {
            present = socks_server_name[0] || http_server_name[0];
            return 0;
        }
// Each entry becomes one test: the first reader that takes the tag moves the loop on, and a tag
// that none takes is skipped.
#define RECORD_FIELD(kind, name) \
    if (read_##kind(xp, #name, name)) continue;
#include "lib/proxy_info_fields.def"
#undef RECORD_FIELD
    }
    return ERR_XML_PARSE;
}

int PROXY_INFO::parse_config(XML_PARSER& xp) {
    int retval = parse(xp);
    if (retval) return retval;
    // These lines only switch flags on; one that parse left on stays on without a name.
    if (http_server_name[0]) use_http_proxy = true;
    if (socks_server_name[0]) use_socks_proxy = true;
    if (http_user_name[0]) use_http_auth = true;
    return 0;
}

void PROXY_INFO::write(MIOFILE& out) const {
    out.printf("<proxy_info>\n");
#define RECORD_FIELD(kind, name) write_##kind(out, #name, name);
#include "lib/proxy_info_fields.def"
#undef RECORD_FIELD
    out.printf("</proxy_info>\n");
}

bool operator==(const PROXY_INFO& a, const PROXY_INFO& b) {
#define RECORD_FIELD(kind, name) \
    if (!same_field(a.name, b.name)) return false;
#include "lib/proxy_info_fields.def"
#undef RECORD_FIELD
    return true;
}
