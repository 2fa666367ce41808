// Line-oriented XML helpers: find one element in a line or message by plain
// text search, copy a whole element out of a stream, and escape text for
// writers.
#ifndef LIB_XML_LINES_H
#define LIB_XML_LINES_H

#include <cstdio>
#include <string>

class MIOFILE;

// Looks for "<name/>", "<name />" or "<name>number</name>" (base 0) in
// `text`. Returns whether one was found; `value` is untouched otherwise.
[[nodiscard]] bool parse_bool(const char* text, const char* name, bool& value);

// Finds `pattern` (normally "<name>") in `text` and takes the text between
// the end of that start tag and the next "<", cut to size - 1 characters,
// stripped of surrounding whitespace and entity-decoded.
[[nodiscard]] bool parse_str(const char* text, const char* pattern, char* out, int size);
// The same into a string; values are cut to 1023 characters.
[[nodiscard]] bool parse_str(const char* text, const char* pattern, std::string& out);

// Copies the double-quoted value that follows `name` in an attribute text,
// at most size - 1 characters; `out` is empty when there is none.
void parse_attr(const char* attrs, const char* name, char* out, int size);

// Copies the element "<name>" whose start tag was just read from `in` as raw
// text, enclosing tags included, into a heap text the caller frees with
// free(). Returns 0; ERR_XML_PARSE when the stream ends first; ERR_MALLOC when memory runs
// out. `*out` is set only on success.
[[nodiscard]] int dup_element(FILE* in, const char* name, char** out);
// The same through a parser's input, so that a check of the document's
// structure sees what it copies.
[[nodiscard]] int dup_element(MIOFILE& in, const char* name, char** out);

// Appends `tail` to the heap text `p`, enlarging it: 0, or ERR_MALLOC with `p`
// freed and set to null.
[[nodiscard]] int strcatdup(char*& p, const char* tail);

// Decodes entities and character references in place.
void xml_unescape(std::string& text);

// Escapes text for an XML value: "&" -> "&amp;", "<" -> "&lt;", bytes of 0x80
// and above and tab, line feed and carriage return -> "&#N;", other control
// characters dropped. The buffer form stops 8 bytes before the end of `out`.
void xml_escape(const char* in, char* out, int size);
void xml_escape(const char* in, std::string& out);

#endif
