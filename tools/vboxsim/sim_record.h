// The line format of the stand-in's state files: one record per line, fields
// separated by single blanks, each field percent-escaped so that any text
// (blanks, line feeds, quotes) survives a round trip unchanged.
#ifndef TOOLS_VBOXSIM_SIM_RECORD_H
#define TOOLS_VBOXSIM_SIM_RECORD_H

#include <string>
#include <vector>

namespace vboxsim {

using RECORD = std::vector<std::string>;

std::string escape_field(const std::string& text);
std::string unescape_field(const std::string& field);
std::string format_record(const RECORD& fields);
RECORD parse_record(const std::string& line);
// Every non-empty line of `text` as a record.
std::vector<RECORD> parse_records(const std::string& text);

// Field helpers tolerant of short records and bad numbers.
const std::string& field(const RECORD& record, size_t index);
long long field_int(const RECORD& record, size_t index, long long fallback = 0);
double field_double(const RECORD& record, size_t index, double fallback = 0);
std::string number_text(double value);

}  // namespace vboxsim

#endif
