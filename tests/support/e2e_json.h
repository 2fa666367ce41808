// A small JSON reader for the client emulator's session report: objects,
// arrays, strings, numbers, booleans and null.
#pragma once

#include <string>
#include <utility>
#include <vector>

class JSON_VALUE {
public:
    enum class TYPE { null, boolean, number, string, array, object };

    TYPE type = TYPE::null;
    bool flag = false;
    double number = 0;
    std::string text;
    std::vector<JSON_VALUE> items;                             // array
    std::vector<std::pair<std::string, JSON_VALUE>> members;  // object, in file order

    bool is_null() const { return type == TYPE::null; }
    // The member `key` of an object, or a null value when there is none.
    const JSON_VALUE& operator[](const std::string& key) const;
    // The element `index` of an array, or a null value past its end.
    const JSON_VALUE& operator[](std::size_t index) const;
    std::size_t size() const { return type == TYPE::object ? members.size() : items.size(); }
    // The string, or "" for anything else.
    const std::string& str() const;
    // The number, or `fallback` for anything else (null included).
    double num(double fallback = 0) const { return type == TYPE::number ? number : fallback; }
    int integer(int fallback = 0) const {
        return type == TYPE::number ? static_cast<int>(number) : fallback;
    }
};

// Parses the whole of `text`; false with `error` on malformed input.
[[nodiscard]] bool parse_json(const std::string& text, JSON_VALUE& out, std::string& error);
