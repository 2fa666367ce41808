// Proxy settings: what the reader derives, cut-off input, the configuration
// reader and the writer's round trip.
#include "lib/proxy_info.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/error_numbers.h"
#include "lib/xml_parser.h"
#include "tests/support/record_diff.h"
#include "tests/support/records_xml.h"

namespace {

// Wraps the body in its element and reads the opening tag first, because both readers start just
// after it. `config` chooses parse_config, which derives the switches from the names, over parse.
int parse_proxy(PROXY_INFO& proxy, const std::string& body, bool config = false) {
    RECORDS_XML_TEXT text("<proxy_info>" + body + "</proxy_info>");
    EXPECT_TRUE(text.read_start_tag("proxy_info"));
    return config ? proxy.parse_config(text.parser()) : proxy.parse(text.parser());
}

// A server name makes the settings present, for HTTP and SOCKS alike; a switch or a port alone
// does not, as the <use_http_proxy/> case with port 3128 shows. Ports that are not given read as
// 0, an explicit 0 turns a switch off, and the unknown tag is passed over.
TEST(ProxyInfoParse, DerivesPresenceAndZeroesThePorts) {
    const struct {
        const char* body;
        bool present;
        bool use_http_proxy;
        int http_port;
        int socks_port;
    } cases[] = {
        {"<http_server_name>proxy</http_server_name>", true, false, 0, 0},
        {"", false, false, 0, 0},
        {"<socks_server_name>socks</socks_server_name><socks_server_port>1080</socks_server_port>",
         true, false, 0, 1080},
        {"<use_http_proxy/><http_server_port>3128</http_server_port>", false, true, 3128, 0},
        {"<use_http_proxy>0</use_http_proxy><http_server_name>p</http_server_name><junk>1</junk>",
         true, false, 0, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        PROXY_INFO proxy;
        EXPECT_EQ(parse_proxy(proxy, cases[i].body), 0) << "case " << i;
        EXPECT_EQ(proxy.present, cases[i].present) << "case " << i;
        EXPECT_EQ(proxy.use_http_proxy, cases[i].use_http_proxy) << "case " << i;
        EXPECT_EQ(proxy.http_server_port, cases[i].http_port) << "case " << i;
        EXPECT_EQ(proxy.socks_server_port, cases[i].socks_port) << "case " << i;
    }
}

// The closing tag is missing, so parsing fails, but values read before the end stay in the record.
// A caller cannot take a failed parse to have left it unchanged.
TEST(ProxyInfoParse, CutOffInputFails) {
    RECORDS_XML_TEXT text("<proxy_info><http_server_name>proxy</http_server_name>");
    ASSERT_TRUE(text.read_start_tag("proxy_info"));
    PROXY_INFO proxy;
    EXPECT_EQ(proxy.parse(text.parser()), ERR_XML_PARSE);
    EXPECT_STREQ(proxy.http_server_name, "proxy");
}

// Parsing first leaves the ports at 0 and the password set, so the checks show that clear() really
// changes them. The cleared value 80 differs from the 0 that parse gives an absent port.
TEST(ProxyInfoClear, SetsThePortsTo80) {
    PROXY_INFO proxy;
    ASSERT_EQ(parse_proxy(proxy, "<http_user_passwd>pw</http_user_passwd>"), 0);
    proxy.clear();
    EXPECT_EQ(proxy.http_server_port, 80);
    EXPECT_EQ(proxy.socks_server_port, 80);
    EXPECT_EQ(proxy.autodetect_port, 80);
    EXPECT_STREQ(proxy.http_user_passwd, "");
}

// The body holds no switches: the server name alone turns on the HTTP proxy and the user name its
// authentication. With no SOCKS name given, that proxy stays off.
TEST(ProxyInfoParseConfig, SwitchesOnWhatIsNamed) {
    PROXY_INFO proxy;
    ASSERT_EQ(parse_proxy(
                  proxy, "<http_server_name>p</http_server_name><http_user_name>u</http_user_name>",
                  true),
              0);
    EXPECT_TRUE(proxy.use_http_proxy);
    EXPECT_TRUE(proxy.use_http_auth);
    EXPECT_FALSE(proxy.use_socks_proxy);
}

TEST(ProxyInfoWrite, ReadsBackIntoAnEqualRecord) {
    PROXY_INFO proxy;
    ASSERT_EQ(
        parse_proxy(
            proxy,
            "<use_http_proxy/><use_http_auth>1</use_http_auth><use_socks_proxy>1</use_socks_proxy>"
            "<http_server_name>proxy.example.com</http_server_name><http_server_port>3128</http_server_port>"
            "<http_user_name>web user</http_user_name><http_user_passwd>p&amp;ss&lt;wo&gt;rd</http_user_passwd>"
            "<socks_server_name>socks</socks_server_name><socks_server_port>1080</socks_server_port>"
            "<socks5_user_name>s</socks5_user_name><socks5_user_passwd>&#233;t&#233;</socks5_user_passwd>"
            "<no_proxy>localhost,.example.org</no_proxy>"),
        0);
    // The decoded password is checked before writing. Otherwise a reader that left the entities as
    // they were could still give two equal records.
    ASSERT_STREQ(proxy.http_user_passwd, "p&ss<wo>rd");
    std::string xml = records_written_text([&](MIOFILE& out) { proxy.write(out); });
    PROXY_INFO back;
    RECORDS_XML_TEXT text(xml);
    // The writer puts out the enclosing element itself, so its text can be read back without
    // wrapping.
    ASSERT_TRUE(text.read_start_tag("proxy_info"));
    ASSERT_EQ(back.parse(text.parser()), 0);
    RECORD_DIFF diff;
    diff_fields(proxy, back, diff);
    EXPECT_TRUE(diff.empty()) << diff.summary();
}

}  // namespace
