// Test helpers for the record readers and writers.
#include "tests/support/records_xml.h"

#include <cstdlib>

// Lets tests feed literal text to the XML parser and read back what a writer prints.
// RECORDS_XML_TEXT keeps its own copy of the text for the parser to read, and records_written_text
// points a MIOFILE at a temporary stream, runs the writer and returns the stream's contents.
RECORDS_XML_TEXT::RECORDS_XML_TEXT(std::string text) : text_(std::move(text)), xp_(&in_) {
    in_.init_buf_read(text_.c_str());
}

bool RECORDS_XML_TEXT::read_start_tag(const char* name) {
    // read_tag() returns true when there is nothing more to read, hence the negation.
    return !xp_.read_tag() && xp_.item_is_tag && std::string(xp_.current_item) == name;
}

std::string RECORDS_XML_TEXT::next_item() {
    if (xp_.read_tag()) return "EOF";
    if (xp_.item_is_tag) return std::string("<") + xp_.current_item + ">";
    return xp_.current_item;
}

RECORDS_TEMP_STREAM::RECORDS_TEMP_STREAM(const std::string& text) : file_(std::tmpfile()) {
    // Stops at once, since the calls below need a valid stream.
    if (!file_) std::abort();
    std::fwrite(text.data(), 1, text.size(), file_);
    std::rewind(file_);
}

RECORDS_TEMP_STREAM::~RECORDS_TEMP_STREAM() { std::fclose(file_); }

std::string RECORDS_TEMP_STREAM::contents() const {
    // Buffered writes must be flushed before the same stream is read.
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file_)) > 0) text.append(block, n);
    std::rewind(file_);
    return text;
}

std::string records_written_text(const std::function<void(MIOFILE&)>& write) {
    RECORDS_TEMP_STREAM stream;
    MIOFILE out;
    out.init_file(stream.get());
    write(out);
    return stream.contents();
}
