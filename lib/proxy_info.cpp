// Proxy settings: reader, writer and comparison. Nothing here logs a value:
// the records hold user names and passwords.
#include "lib/proxy_info.h"

#include <cstring>

#include "lib/record_compare.h"
#include "lib/error_numbers.h"
#include "lib/record_xml_fields.h"
#include "lib/xml_parser.h"

namespace {
}

void PROXY_INFO::zero() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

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
        if (xp.parse_bool("use_http_proxy", use_http_proxy)) continue;
        if (xp.parse_bool("use_socks_proxy", use_socks_proxy)) continue;
        if (xp.parse_bool("use_http_auth", use_http_auth)) continue;
        if (parse_text_field(xp, "socks_server_name", socks_server_name)) continue;
        if (xp.parse_int("socks_server_port", socks_server_port)) continue;
        if (parse_text_field(xp, "http_server_name", http_server_name)) continue;
        if (xp.parse_int("http_server_port", http_server_port)) continue;
        if (parse_text_field(xp, "socks5_user_name", socks5_user_name)) continue;
        if (parse_text_field(xp, "socks5_user_passwd", socks5_user_passwd)) continue;
        if (parse_text_field(xp, "http_user_name", http_user_name)) continue;
        if (parse_text_field(xp, "http_user_passwd", http_user_passwd)) continue;
        if (parse_text_field(xp, "no_proxy", no_proxy)) continue;
    }
    return ERR_XML_PARSE;
}

int PROXY_INFO::parse_config(XML_PARSER& xp) {
    int retval = parse(xp);
    if (retval) return retval;
    if (http_server_name[0]) use_http_proxy = true;
    if (socks_server_name[0]) use_socks_proxy = true;
    if (http_user_name[0]) use_http_auth = true;
    return 0;
}

void PROXY_INFO::write(MIOFILE& out) const {
    out.printf("<proxy_info>\n");
    write_bool_element(out, "use_http_proxy", use_http_proxy);
    write_bool_element(out, "use_socks_proxy", use_socks_proxy);
    write_bool_element(out, "use_http_auth", use_http_auth);
    write_text_element(out, "socks_server_name", socks_server_name);
    write_int_element(out, "socks_server_port", socks_server_port);
    write_text_element(out, "http_server_name", http_server_name);
    write_int_element(out, "http_server_port", http_server_port);
    write_text_element(out, "socks5_user_name", socks5_user_name);
    write_text_element(out, "socks5_user_passwd", socks5_user_passwd);
    write_text_element(out, "http_user_name", http_user_name);
    write_text_element(out, "http_user_passwd", http_user_passwd);
    write_text_element(out, "no_proxy", no_proxy);
    write_int_element(out, "autodetect_protocol", autodetect_protocol);
    write_text_element(out, "autodetect_server_name", autodetect_server_name);
    write_int_element(out, "autodetect_port", autodetect_port);
    out.printf("</proxy_info>\n");
}

bool operator==(const PROXY_INFO& a, const PROXY_INFO& b) {
#define RECORD_FIELD(kind, name) \
    if (!same_##kind(a.name, b.name)) return false;
#include "lib/proxy_info_fields.def"
#undef RECORD_FIELD
    return true;
}
