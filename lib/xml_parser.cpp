// Pull parser over MIOFILE: scanners for tags, text, comments and CDATA, the
// typed element readers, and the text helpers they share.
#include "lib/xml_parser.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/error_numbers.h"
#include "lib/mem_file.h"

namespace {

// Working buffers for one value or one closing tag.
constexpr int VALUE_SIZE = 256;
// parse_string accepts values of up to this size minus one.
constexpr int STRING_VALUE_SIZE = 262144;
// copy_element gives up after this many characters without the closing tag.
constexpr size_t COPY_ELEMENT_LIMIT = 1023;

// The six ASCII whitespace characters; bytes of 0x80 and above never count.
bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A NUL byte read from a stream ends the input like EOF does.
bool is_end(int c) { return c == EOF || c == 0; }

bool is_closing_tag(const char* tag, const char* name) {
    return tag[0] == '/' && std::strcmp(tag + 1, name) == 0;
}

bool is_self_closing(const char* item, const char* name) {
    size_t n = std::strlen(name);
    return std::strncmp(item, name, n) == 0 && item[n] == '/' && item[n + 1] == 0;
}

bool is_stop(int kind) { return kind == ITEM_EOF || kind == ITEM_OVERFLOW; }

bool convert_int(const char* text, int& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 0);
    if (errno == ERANGE || *end || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

bool convert_double(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (errno == ERANGE || *end) return false;
    out = v;
    return true;
}

// Unsigned long is 32 bits wide on the hosts these files come from.
bool convert_ulong(const char* text, unsigned long& out) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 0);
    if (errno == ERANGE || *end || v > UINT32_MAX) return false;
    out = v;
    return true;
}

bool convert_ulonglong(const char* text, unsigned long long& out) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (errno == ERANGE || *end) return false;
    out = v;
    return true;
}

int digit_value(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the character reference at `p` ("&#65;", "&#x41;"; the ";" may be
// missing) into `out`. Returns the position after it, or null when `p` holds
// no usable reference: no digits, or a value whose low 8 bits are 0, which
// would cut the text short.
const char* decode_reference(const char* p, char& out) {
    const char* q = p + 2;
    int base = 10;
    if (*q == 'x' || *q == 'X') {
        base = 16;
        ++q;
    }
    unsigned value = 0;
    const char* digits = q;
    for (int d; (d = digit_value(*q, base)) >= 0; ++q) value = (value * base + d) & 0xFF;
    if (q == digits || value == 0) return nullptr;
    out = static_cast<char>(value);
    return *q == ';' ? q + 1 : q;
}

struct NAMED_ENTITY {
    const char* text;
    char value;
};

constexpr NAMED_ENTITY NAMED_ENTITIES[] = {
    {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'},
};

}  // namespace

// ---- MIOFILE ---------------------------------------------------------------

void MIOFILE::init_file(FILE* stream) { file = stream; }

void MIOFILE::init_buf_read(const char* text) { in_buf = text; }

void MIOFILE::init_mfile(MFILE* mfile) { out_mfile = mfile; }

void MIOFILE::init_buf_write(char* buffer, int size) {
    out_buf = buffer;
    out_buf_size = size;
    if (buffer && size > 0) buffer[0] = 0;
}

void MIOFILE::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (out_mfile) {
        out_mfile->vprintf(format, args);
    } else if (file) {
        std::vfprintf(file, format, args);
    } else if (out_buf && out_buf_size > 0) {
        size_t size = static_cast<size_t>(out_buf_size);
        size_t used = strnlen(out_buf, size);
        if (used + 1 < size) std::vsnprintf(out_buf + used, size - used, format, args);
    }
    va_end(args);
}

int MIOFILE::_nextc() {
    int c = next_input();
    if (check && !pushed_back_) check->feed(c);
    pushed_back_ = false;
    return c;
}

int MIOFILE::next_input() {
    if (file) return std::fgetc(file);
    if (!in_buf) return EOF;
    unsigned char c = static_cast<unsigned char>(*in_buf);
    if (c == 0) return EOF;
    ++in_buf;
    return c;
}

int MIOFILE::_ungetc(int c) {
    if (c == EOF) return c;
    pushed_back_ = true;
    if (file) return std::ungetc(c, file);
    if (in_buf) --in_buf;
    return c;
}

// On a text this behaves as stdio's fgets does on a stream: an over-long
// line comes back in pieces and a last line without a line feed is returned.
char* MIOFILE::fgets(char* buf, int size) {
    if (file) return std::fgets(buf, size, file);
    if (!in_buf || *in_buf == 0 || size < 1) return nullptr;
    int n = 0;
    while (n < size - 1 && in_buf[n]) {
        if (in_buf[n++] == '\n') break;
    }
    std::memcpy(buf, in_buf, n);
    buf[n] = 0;
    in_buf += n;
    return buf;
}

bool MIOFILE::eof() { return !file || std::feof(file); }

// ---- Strict mode -----------------------------------------------------------

XML_PARSER::~XML_PARSER() {
    if (structure_ && input && input->check == structure_.get()) input->check = nullptr;
}

void XML_PARSER::check_structure() {
    structure_ = std::make_unique<XML_STRUCTURE_CHECK>();
    input->check = structure_.get();
}

int XML_PARSER::line() const { return structure_ ? structure_->line() : 0; }

bool XML_PARSER::structure_problem(XML_STRUCTURE_PROBLEM& problem) {
    if (!structure_) return false;
    while (structure_->watching()) (void)input->_nextc();
    return structure_->found(problem);
}

// ---- Scanners --------------------------------------------------------------

int XML_PARSER::get_aux(char* buf, int len, char* attr_buf, int attr_len) {
    for (;;) {
        int c = input->_nextc();
        if (is_end(c)) return ITEM_EOF;
        if (is_space(c)) continue;
        if (c != '<') return scan_data(c, buf, len);
        int kind = scan_tag(buf, len, attr_buf, attr_len);
        if (kind == ITEM_COMMENT) continue;
        if (is_stop(kind)) return kind;
        strip_whitespace(buf);
        return kind;
    }
}

// Character data starting with `first`, up to the next "<" (left in the input).
int XML_PARSER::scan_data(int first, char* buf, int len) {
    if (len < 2) return ITEM_OVERFLOW;
    int n = 0;
    buf[n++] = static_cast<char>(first);
    for (;;) {
        int c = input->_nextc();
        if (is_end(c)) {
            buf[n] = 0;
            return ITEM_EOF;
        }
        if (c == '<') {
            input->_ungetc(c);
            buf[n] = 0;
            strip_whitespace(buf);
            return ITEM_DATA;
        }
        if (n >= len - 1) {
            buf[n] = 0;
            return ITEM_OVERFLOW;
        }
        buf[n++] = static_cast<char>(c);
    }
}

// Called after "<". The name ends at the first whitespace; every "/" is
// appended to it; the rest goes to the attribute buffer when one is given.
int XML_PARSER::scan_tag(char* buf, int len, char* attr_buf, int attr_len) {
    if (len < 1) return ITEM_OVERFLOW;
    if (attr_len < 1) attr_buf = nullptr;
    int n = 0;
    int attr_n = 0;
    bool name_ended = false;
    buf[0] = 0;
    if (attr_buf) attr_buf[0] = 0;
    for (int count = 0;; ++count) {
        int c = input->_nextc();
        if (is_end(c)) return ITEM_EOF;
        if (c == '>') return ITEM_TAG;
        bool to_name = c == '/' || (!name_ended && !is_space(c));
        bool to_attr = !to_name && attr_buf && (!is_space(c) || name_ended);
        if (is_space(c)) name_ended = true;
        if (to_name) {
            if (n >= len - 1) return ITEM_OVERFLOW;
            buf[n++] = static_cast<char>(c);
            buf[n] = 0;
        } else if (to_attr && attr_n < attr_len - 1) {
            attr_buf[attr_n++] = static_cast<char>(c);
            attr_buf[attr_n] = 0;
        }
        if (count == 2 && n == 3 && std::strncmp(buf, "!--", 3) == 0) return scan_comment();
        if (count == 7 && n == 8 && std::strncmp(buf, "![CDATA[", 8) == 0) {
            return scan_cdata(buf, len - n);
        }
    }
}

// Called after "<!--"; only the last three characters matter, so comments of
// any length are passed over in constant memory.
int XML_PARSER::scan_comment() {
    char tail[3] = {0, 0, 0};
    for (;;) {
        int c = input->_nextc();
        if (is_end(c)) return ITEM_EOF;
        tail[0] = tail[1];
        tail[1] = tail[2];
        tail[2] = static_cast<char>(c);
        if (tail[0] == '-' && tail[1] == '-' && tail[2] == '>') return ITEM_COMMENT;
    }
}

// Called after "<![CDATA["; stores at most len - 1 characters, "]]>"
// included, from the start of buf. A section that does not fit is read to
// its end and reported as an overflow.
int XML_PARSER::scan_cdata(char* buf, int len) {
    int n = 0;
    bool overflowed = false;
    char tail[3] = {0, 0, 0};
    for (;;) {
        int c = input->_nextc();
        if (is_end(c)) return ITEM_EOF;
        if (n < len - 1) {
            buf[n++] = static_cast<char>(c);
        } else {
            overflowed = true;
        }
        tail[0] = tail[1];
        tail[1] = tail[2];
        tail[2] = static_cast<char>(c);
        if (tail[0] == ']' && tail[1] == ']' && tail[2] == '>') {
            if (overflowed) return ITEM_OVERFLOW;
            buf[n - 3] = 0;
            return ITEM_CDATA;
        }
    }
}

bool XML_PARSER::read_tag(char* attr_buf, int attr_len) {
    int kind = get_aux(current_item, sizeof current_item, attr_buf, attr_len);
    if (is_stop(kind)) return true;
    item_is_tag = kind == ITEM_TAG;
    if (std::strlen(current_item) > static_cast<size_t>(XML_ITEM_CUT)) {
        current_item[XML_ITEM_CUT] = 0;
    }
    return false;
}

// ---- Element readers -------------------------------------------------------

bool XML_PARSER::parse_start(const char* root) {
    char buf[VALUE_SIZE];
    for (int attempt = 0; attempt < 2; ++attempt) {
        int kind = get_aux(buf, sizeof buf, nullptr, 0);
        if (is_stop(kind)) return false;
        if (kind != ITEM_TAG) {
            item_is_tag = false;
            return false;
        }
        item_is_tag = true;
        if (attempt == 0 && !std::strstr(buf, "?xml")) break;
    }
    return std::strcmp(buf, root) == 0;
}

bool XML_PARSER::parse_str(const char* name, char* buf, int len) {
    if (is_self_closing(current_item, name)) {
        if (len > 0) buf[0] = 0;
        return true;
    }
    if (std::strcmp(current_item, name) != 0) return false;
    return parse_str_aux(name, buf, len);
}

bool XML_PARSER::parse_string(const char* name, std::string& value) {
    if (is_self_closing(current_item, name)) {
        value.clear();
        return true;
    }
    if (std::strcmp(current_item, name) != 0) return false;
    std::unique_ptr<char[]> work(new char[STRING_VALUE_SIZE]);
    if (!parse_str_aux(name, work.get(), STRING_VALUE_SIZE)) return false;
    value = work.get();
    return true;
}

bool XML_PARSER::parse_str_aux(const char* name, char* buf, int len) {
    int kind = get_aux(buf, len, nullptr, 0);
    if (is_stop(kind)) return false;
    if (kind == ITEM_TAG) {
        if (!is_closing_tag(buf, name)) return false;
        buf[0] = 0;
        return true;
    }
    if (!read_closing_tag(name)) return false;
    if (kind == ITEM_DATA) xml_unescape(buf);
    return true;
}

// Reads the item after a value; true when it is the element's closing tag.
bool XML_PARSER::read_closing_tag(const char* name) {
    char tag[VALUE_SIZE];
    int kind = get_aux(tag, sizeof tag, nullptr, 0);
    if (is_stop(kind)) return false;
    item_is_tag = kind == ITEM_TAG;
    return item_is_tag && is_closing_tag(tag, name);
}

// When current_item is the start tag of `name`, reads the item after it into
// `buf` and notes whether it is a tag; false when it is not the element or
// the input stops.
bool XML_PARSER::read_value_item(const char* name, char* buf, int len) {
    if (std::strcmp(current_item, name) != 0) return false;
    int kind = get_aux(buf, len, nullptr, 0);
    if (is_stop(kind)) return false;
    item_is_tag = kind == ITEM_TAG;
    return true;
}

// Shared body of the numeric readers; the target is written only once the
// closing tag has been seen, and an empty element stores zero.
template <typename T, typename Convert>
bool XML_PARSER::parse_number(const char* name, T& value, Convert convert) {
    char buf[VALUE_SIZE];
    if (!read_value_item(name, buf, sizeof buf)) return false;
    if (item_is_tag) {
        if (!is_closing_tag(buf, name)) return false;
        value = 0;
        return true;
    }
    T parsed;
    if (!convert(buf, parsed)) return false;
    if (!read_closing_tag(name)) return false;
    value = parsed;
    return true;
}

bool XML_PARSER::parse_int(const char* name, int& value) {
    return parse_number(name, value, convert_int);
}

bool XML_PARSER::parse_double(const char* name, double& value) {
    return parse_number(name, value, convert_double);
}

bool XML_PARSER::parse_ulong(const char* name, unsigned long& value) {
    return parse_number(name, value, convert_ulong);
}

bool XML_PARSER::parse_ulonglong(const char* name, unsigned long long& value) {
    return parse_number(name, value, convert_ulonglong);
}

bool XML_PARSER::parse_ulonglong(const char* name, unsigned long& value) {
    static_assert(sizeof(unsigned long) == sizeof(unsigned long long),
                  "unsigned long is the 64-bit type here");
    unsigned long long wide = value;
    if (!parse_ulonglong(name, wide)) return false;
    value = static_cast<unsigned long>(wide);
    return true;
}

bool XML_PARSER::parse_bool(const char* name, bool& value) {
    if (is_self_closing(current_item, name)) {
        value = true;
        return true;
    }
    char buf[VALUE_SIZE];
    if (!read_value_item(name, buf, sizeof buf)) return false;
    // "<name></name>" is no boolean value; its closing tag is consumed.
    if (item_is_tag) return false;
    char* end = nullptr;
    long number = std::strtol(buf, &end, 0);
    if (*end) return false;
    if (!read_closing_tag(name)) return false;
    value = number != 0;
    return true;
}

void XML_PARSER::skip_unexpected(const char* tag, bool verbose, const char* where) {
    if (verbose) {
        std::fprintf(stderr, "Unrecognized XML tag '<%s>' in %s; skipping\n", tag, where);
    }
    if (std::strchr(tag, '/')) return;
    skip_element(tag);
}

// Reads up to the closing tag of `tag`. Elements opened on the way are kept
// on a stack, so nested elements of the same name are balanced and no input
// can exhaust the call stack.
void XML_PARSER::skip_element(const char* tag) {
    std::vector<std::string> open{tag};
    while (!open.empty()) {
        int c = input->_nextc();
        if (is_end(c)) return;
        if (c != '<') continue;
        char buf[VALUE_SIZE];
        if (scan_tag(buf, sizeof buf) != ITEM_TAG) continue;
        if (is_closing_tag(buf, open.back().c_str())) {
            open.pop_back();
        } else if (!std::strchr(buf, '/')) {
            open.emplace_back(buf);
        }
    }
}

int XML_PARSER::copy_element(std::string& out) {
    std::string name = current_item;
    if (!name.empty() && name.back() == '/') {
        out = "<" + name + ">";
        return 0;
    }
    if (name.find('/') != std::string::npos) return ERR_XML_PARSE;
    std::string end_tag = "</" + name + ">";
    std::string text;
    while (text.size() < COPY_ELEMENT_LIMIT) {
        int c = input->_nextc();
        if (is_end(c)) return ERR_XML_PARSE;
        text += static_cast<char>(c);
        if (text.size() >= end_tag.size() &&
            text.compare(text.size() - end_tag.size(), end_tag.size(), end_tag) == 0) {
            text.resize(text.size() - end_tag.size());
            strip_whitespace(text);
            out = "<" + name + ">" + text + end_tag;
            return 0;
        }
    }
    return ERR_XML_PARSE;
}

// ---- Text helpers ----------------------------------------------------------

void xml_unescape(char* text) {
    char* out = text;
    const char* p = text;
    while (*p) {
        if (*p != '&') {
            *out++ = *p++;
            continue;
        }
        const NAMED_ENTITY* named = nullptr;
        for (const NAMED_ENTITY& e : NAMED_ENTITIES) {
            if (std::strncmp(p, e.text, std::strlen(e.text)) == 0) {
                named = &e;
                break;
            }
        }
        const char* next = nullptr;
        if (named) {
            *out++ = named->value;
            p += std::strlen(named->text);
        } else if (p[1] == '#' && (next = decode_reference(p, *out)) != nullptr) {
            ++out;
            p = next;
        } else {
            *out++ = *p++;
        }
    }
    *out = 0;
}

void strip_whitespace(char* text) {
    size_t lead = 0;
    while (is_space(static_cast<unsigned char>(text[lead]))) ++lead;
    if (lead) strcpy_overlap(text, text + lead);
    size_t n = std::strlen(text);
    while (n > 0 && is_space(static_cast<unsigned char>(text[n - 1]))) text[--n] = 0;
}

void strip_whitespace(std::string& text) {
    size_t lead = 0;
    while (lead < text.size() && is_space(static_cast<unsigned char>(text[lead]))) ++lead;
    text.erase(0, lead);
    size_t n = text.size();
    while (n > 0 && is_space(static_cast<unsigned char>(text[n - 1]))) --n;
    text.resize(n);
}

void strcpy_overlap(char* dst, const char* src) {
    while ((*dst++ = *src++) != 0) {}
}
