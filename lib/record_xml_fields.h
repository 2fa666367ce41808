// Element readers and writers shared by the records: text fields that keep
// their value unless a whole value was read, and writers that print one
// element per line so that the record's reader takes back exactly the same.
#ifndef LIB_RECORD_XML_FIELDS_H
#define LIB_RECORD_XML_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/xml_parser.h"

// Reads the text element `name` into `field`; a value that does not fit,
// or an element that is not complete, leaves the field as it was instead of
// holding part of the text.
template <std::size_t N>
bool parse_text_field(XML_PARSER& xp, const char* name, char (&field)[N]) {
    char value[N];
    if (!xp.parse_str(name, value, static_cast<int>(N))) return false;
    std::memcpy(field, value, std::strlen(value) + 1);
    return true;
}

// One field of a record's field list, read by the field's type.
inline bool parse_field(XML_PARSER& xp, const char* name, int& field) {
    return xp.parse_int(name, field);
}

inline bool parse_field(XML_PARSER& xp, const char* name, double& field) {
    return xp.parse_double(name, field);
}

inline bool parse_field(XML_PARSER& xp, const char* name, bool& field) {
    return xp.parse_bool(name, field);
}

inline bool parse_field(XML_PARSER& xp, const char* name, std::uint64_t& field) {
    return xp.parse_ulonglong(name, field);
}

// A 32-bit field is read wide and cut to its low 32 bits.
inline bool parse_field(XML_PARSER& xp, const char* name, std::uint32_t& field) {
    unsigned long long wide = 0;
    if (!xp.parse_ulonglong(name, wide)) return false;
    field = static_cast<std::uint32_t>(wide);
    return true;
}

template <std::size_t N>
bool parse_field(XML_PARSER& xp, const char* name, char (&field)[N]) {
    return parse_text_field(xp, name, field);
}

void write_int_element(MIOFILE& out, const char* name, long long value);
void write_u64_element(MIOFILE& out, const char* name, std::uint64_t value);
// "0" or "1".
void write_bool_element(MIOFILE& out, const char* name, bool value);
// The shortest decimal text that converts back to the same double.
void write_real_element(MIOFILE& out, const char* name, double value);
// The text entity-escaped.
void write_text_element(MIOFILE& out, const char* name, const char* value);

// One field of a record's field list, written by the field's type.
inline void write_field(MIOFILE& out, const char* name, int value) {
    write_int_element(out, name, value);
}
inline void write_field(MIOFILE& out, const char* name, bool value) {
    write_bool_element(out, name, value);
}
inline void write_field(MIOFILE& out, const char* name, double value) {
    write_real_element(out, name, value);
}
inline void write_field(MIOFILE& out, const char* name, std::uint64_t value) {
    write_u64_element(out, name, value);
}
inline void write_field(MIOFILE& out, const char* name, std::uint32_t value) {
    write_u64_element(out, name, value);
}
inline void write_field(MIOFILE& out, const char* name, const char* value) {
    write_text_element(out, name, value);
}

// How a field list (RECORD_FIELD(kind, name)) reads and writes a field by its
// kind: an element is read and written, a written one only written, a held
// one neither.
template <typename T>
bool read_element(XML_PARSER& xp, const char* name, T& field) {
    return parse_field(xp, name, field);
}
template <typename T>
bool read_written(XML_PARSER&, const char*, T&) {
    return false;
}
template <typename T>
bool read_held(XML_PARSER&, const char*, T&) {
    return false;
}
template <typename T>
void write_element(MIOFILE& out, const char* name, const T& value) {
    write_field(out, name, value);
}
template <typename T>
void write_written(MIOFILE& out, const char* name, const T& value) {
    write_field(out, name, value);
}
template <typename T>
void write_held(MIOFILE&, const char*, const T&) {}

#endif
