// Element writers shared by the record writers: one element per line, each
// value written so that the record's reader takes back exactly the same.
#ifndef LIB_XML_WRITE_FIELDS_H
#define LIB_XML_WRITE_FIELDS_H

#include <cstdint>

class MIOFILE;

void write_int_element(MIOFILE& out, const char* name, long long value);
void write_u64_element(MIOFILE& out, const char* name, std::uint64_t value);
// "0" or "1".
void write_bool_element(MIOFILE& out, const char* name, bool value);
// The shortest decimal text that converts back to the same double.
void write_real_element(MIOFILE& out, const char* name, double value);
// The text entity-escaped.
void write_text_element(MIOFILE& out, const char* name, const char* value);

#endif
