// Test helpers for the record readers and writers: a parser over a text,
// positioned after the record's start tag, and writers captured as text.
#ifndef TESTS_SUPPORT_RECORDS_XML_H
#define TESTS_SUPPORT_RECORDS_XML_H

#include <cstdio>
#include <functional>
#include <string>

#include "lib/xml_parser.h"

// A parser over a copy of `text`.
class RECORDS_XML_TEXT {
public:
    explicit RECORDS_XML_TEXT(std::string text);
    RECORDS_XML_TEXT(const RECORDS_XML_TEXT&) = delete;
    RECORDS_XML_TEXT& operator=(const RECORDS_XML_TEXT&) = delete;

    XML_PARSER& parser() { return xp_; }
    // Reads the first item, which must be the tag `name`.
    bool read_start_tag(const char* name);
    // The item that follows, as "<tag>" or its text; "EOF" at the end.
    std::string next_item();

private:
    std::string text_;
    MIOFILE in_;
    XML_PARSER xp_;
};

// What `write` printed through a MIOFILE bound to a stream.
std::string records_written_text(const std::function<void(MIOFILE&)>& write);

// A temporary stream holding `text`, positioned at its start; closed on
// destruction.
class RECORDS_TEMP_STREAM {
public:
    explicit RECORDS_TEMP_STREAM(const std::string& text = "");
    ~RECORDS_TEMP_STREAM();
    RECORDS_TEMP_STREAM(const RECORDS_TEMP_STREAM&) = delete;
    RECORDS_TEMP_STREAM& operator=(const RECORDS_TEMP_STREAM&) = delete;

    FILE* get() const { return file_; }
    // Everything the stream holds; leaves it positioned at its start.
    std::string contents() const;

private:
    FILE* file_;
};

#endif
