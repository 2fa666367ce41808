// The client emulator's session report as tests read it. Looking up a member
// or an item that is not there gives a null value, so that a test reading a
// short report fails its expectations instead of stopping.
#ifndef TESTS_SUPPORT_E2E_JSON_H
#define TESTS_SUPPORT_E2E_JSON_H

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>
#include <string>

class JSON_VALUE {
public:
    JSON_VALUE() = default;  // null

    bool is_null() const;
    // The member `key` of an object, or a null value when there is none.
    JSON_VALUE operator[](const std::string& key) const;
    // The element `index` of an array, or a null value past its end.
    JSON_VALUE operator[](std::size_t index) const;
    // Members of an object, elements of an array; 0 for anything else.
    std::size_t size() const;
    bool has(const std::string& key) const;
    // The string, or "" for anything else.
    const std::string& str() const;
    // The number, or `fallback` for anything else (null included).
    double num(double fallback = 0) const;
    int integer(int fallback = 0) const;
    // The boolean, or `fallback` for anything else.
    bool boolean(bool fallback = false) const;

private:
    friend bool parse_json(const std::string& text, JSON_VALUE& out, std::string& error);
    JSON_VALUE(std::shared_ptr<const nlohmann::json> document, const nlohmann::json* node)
        : document_(std::move(document)), node_(node) {}

    std::shared_ptr<const nlohmann::json> document_;  // keeps `node_` alive
    const nlohmann::json* node_ = nullptr;            // null: a null value
};

// Parses the whole of `text`; false with `error` on malformed input.
[[nodiscard]] bool parse_json(const std::string& text, JSON_VALUE& out, std::string& error);

#endif
