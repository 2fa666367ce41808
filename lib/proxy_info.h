// The client's proxy settings, carried in the init data so that a job could
// use the same proxy. The user names and passwords are never logged.
#ifndef LIB_PROXY_INFO_H
#define LIB_PROXY_INFO_H

class MIOFILE;
class XML_PARSER;

struct PROXY_INFO {
    bool present;  // derived: a SOCKS or HTTP server is named
    bool use_http_proxy;
    bool use_http_auth;
    char http_server_name[256];
    int http_server_port;
    char http_user_name[256];
    char http_user_passwd[256];
    bool use_socks_proxy;
    char socks_server_name[256];
    int socks_server_port;
    char socks5_user_name[256];
    char socks5_user_passwd[256];
    char no_proxy[256];
    int autodetect_protocol;  // written, never read
    char autodetect_server_name[256];
    int autodetect_port;

    PROXY_INFO() { clear(); }
    // Flags off, texts empty, the three ports 80.
    void clear();

    // Reads up to "/proxy_info" from a zeroed record (ports 0): 0, or ERR_XML_PARSE
    // when the input ends first.
    [[nodiscard]] int parse(XML_PARSER& xp);
    // parse, then switches on each proxy whose server name (and the HTTP
    // authentication whose user name) was given.
    [[nodiscard]] int parse_config(XML_PARSER& xp);
    // Writes a "proxy_info" element, texts escaped.
    void write(MIOFILE& out) const;

private:
    void zero();
};

bool operator==(const PROXY_INFO& a, const PROXY_INFO& b);

#endif
