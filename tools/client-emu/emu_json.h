// A small JSON writer for the report: objects, arrays, strings (valid UTF-8
// kept, other bytes replaced), numbers and null, indented by two blanks.
#pragma once

#include <string>
#include <vector>

class JSON_WRITER {
public:
    explicit JSON_WRITER(std::string& out) : out_(out) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The next value belongs to `name` in the open object.
    void key(const char* name);

    void value(const std::string& text);
    void value(const char* text) { value(std::string(text)); }
    void value(double number);  // non-finite numbers are written as null
    void value(int number);
    void value(bool flag);
    void null();
    // A time in seconds, to the millisecond; negative times are null.
    void time(double seconds);

    template <typename T>
    void field(const char* name, const T& v) {
        key(name);
        value(v);
    }
    void time_field(const char* name, double seconds) {
        key(name);
        time(seconds);
    }

private:
    void before_value();
    void newline();

    std::string& out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool after_key_ = false;
};

// `text` as a JSON string literal.
std::string json_quote(const std::string& text);
