// Pull parser for the platform's XML files, the I/O handle it reads from
// (MIOFILE, which also prints to streams, memory files and buffers), and the
// small text helpers it relies on.
#ifndef LIB_XML_PARSER_H
#define LIB_XML_PARSER_H

#include <cstdio>
#include <memory>
#include <string>

#include "lib/xml_structure.h"

class MFILE;

// One handle that reads from a stream or a NUL-terminated text, or prints to
// a stream, a memory file or a caller's buffer. It owns nothing: the caller
// opens and closes the stream and keeps the text or buffer alive.
class MIOFILE {
public:
    MFILE* out_mfile = nullptr;
    char* out_buf = nullptr;
    int out_buf_size = 0;
    const char* in_buf = nullptr;
    FILE* file = nullptr;
    // When set, sees each character _nextc hands out once: one pushed back
    // is not seen again. fgets passes it by.
    XML_STRUCTURE_CHECK* check = nullptr;

    MIOFILE() = default;

    // Read from, or print to, this stream.
    void init_file(FILE* stream);
    // Read from this text; it must outlive the handle.
    void init_buf_read(const char* text);
    // Print into this memory file.
    void init_mfile(MFILE* mfile);
    // Print into this buffer of `size` bytes; the buffer is emptied.
    void init_buf_write(char* buffer, int size);

    // Appends formatted text to the output: memory file, else stream, else
    // the buffer (cut so that it holds at most out_buf_size - 1 characters).
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Next character as 0..255, or EOF at end of stream or text. A NUL byte
    // read from a stream comes back as 0; the scanners take it as the end.
    int _nextc();
    // Pushes `c` back and returns it; on a text the position moves back.
    int _ungetc(int c);
    // Reads one line, including its line feed, of at most size - 1
    // characters; returns `buf`, or null at the end of input.
    char* fgets(char* buf, int size);
    // True without a stream or when the stream is at end of file.
    bool eof();

private:
    int next_input();
    bool pushed_back_ = false;
};

// Kinds of item returned by the scanners.
constexpr int ITEM_COMMENT = 1;  // consumed internally, never handed to readers
constexpr int ITEM_EOF = 2;
constexpr int ITEM_CDATA = 3;
constexpr int ITEM_TAG = 4;
constexpr int ITEM_DATA = 5;
constexpr int ITEM_OVERFLOW = 6;

// Size of the parser's item buffer, and the length read_tag cuts items to so
// that "/" plus a name always fits a 256-byte buffer.
constexpr int XML_ITEM_SIZE = 4096;
constexpr int XML_ITEM_CUT = 246;

// Reads one document item by item. A tag is stored without its angle
// brackets, up to the first whitespace, with every "/" of the tag appended:
// "<a>" -> "a", "</a>" -> "/a", "<a x='1'/>" -> "a/".
class XML_PARSER {
public:
    char current_item[XML_ITEM_SIZE];
    bool item_is_tag;
    MIOFILE* input;

    // The item starts empty so that a parse call made before the first
    // read_tag matches nothing.
    explicit XML_PARSER(MIOFILE* in) : current_item{}, item_is_tag(false), input(in) {}
    ~XML_PARSER();
    XML_PARSER(const XML_PARSER&) = delete;
    XML_PARSER& operator=(const XML_PARSER&) = delete;

    // The strict mode, for readers whose files must be well formed: from
    // here on every character read from the input, by the parser or
    // through it, also goes through a check of the element structure, so
    // that the document is read once.
    void check_structure();
    // The line reached since the check began, from 1; 0 without it.
    int line() const;
    // Reads what is left of the input through the check; true, with the
    // first problem found, when the structure is broken. False without the
    // check.
    [[nodiscard]] bool structure_problem(XML_STRUCTURE_PROBLEM& problem);

    // Reads the next item into current_item (and the tag's attribute text
    // into attr_buf when given). Returns true when the reader must stop: end
    // of input, or an item that did not fit.
    [[nodiscard]] bool read_tag(char* attr_buf = nullptr, int attr_len = 0);

    // Scanners; each returns an ITEM_* kind.
    [[nodiscard]] int get_aux(char* buf, int len, char* attr_buf, int attr_len);
    [[nodiscard]] int scan_tag(char* buf, int len, char* attr_buf = nullptr, int attr_len = 0);
    [[nodiscard]] int scan_comment();
    [[nodiscard]] int scan_cdata(char* buf, int len);

    // Reads the first tag, passing over an XML declaration; true when it is
    // `root`.
    [[nodiscard]] bool parse_start(const char* root);

    // Typed element readers. Each returns false at once, consuming nothing,
    // when current_item is not the element; true when the value and the
    // closing tag were read and the value stored. A false result after the
    // name matched leaves the target unchanged (parse_str's buffer may hold
    // partial text).
    [[nodiscard]] bool parse_str(const char* name, char* buf, int len);
    [[nodiscard]] bool parse_string(const char* name, std::string& value);
    [[nodiscard]] bool parse_str_aux(const char* name, char* buf, int len);
    [[nodiscard]] bool parse_int(const char* name, int& value);
    [[nodiscard]] bool parse_double(const char* name, double& value);
    // Takes values up to 4294967295 only.
    [[nodiscard]] bool parse_ulong(const char* name, unsigned long& value);
    [[nodiscard]] bool parse_ulonglong(const char* name, unsigned long long& value);
    // The same for fields declared as std::uint64_t (unsigned long here).
    [[nodiscard]] bool parse_ulonglong(const char* name, unsigned long& value);
    // "<name/>" is true; otherwise a number, non-zero meaning true.
    [[nodiscard]] bool parse_bool(const char* name, bool& value);

    // Skips the element whose start tag `tag` was just read, balancing
    // nested elements; prints a note to stderr when `verbose`.
    void skip_unexpected(const char* tag, bool verbose, const char* where);

    // Copies the current element as text into `out`: 0, or ERR_XML_PARSE.
    [[nodiscard]] int copy_element(std::string& out);

private:
    std::unique_ptr<XML_STRUCTURE_CHECK> structure_;
    int scan_data(int first, char* buf, int len);
    template <typename T, typename Convert>
    bool parse_number(const char* name, T& value, Convert convert);
    bool read_closing_tag(const char* name);
    bool read_value_item(const char* name, char* buf, int len);
    void skip_element(const char* tag);
};

// Decodes the five named entities and decimal and hexadecimal character
// references in place.
void xml_unescape(char* text);

// Removes leading and trailing whitespace (space, \t, \n, \v, \f, \r) in place.
void strip_whitespace(char* text);
void strip_whitespace(std::string& text);

// Forward byte-by-byte copy including the NUL; safe when dst lies before src
// in the same buffer.
void strcpy_overlap(char* dst, const char* src);

#endif
