// A small JSON reader for the client emulator's report in tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct CLIENT_EMU_JSON {
    enum class TYPE { null, boolean, number, string, array, object };
    TYPE type = TYPE::null;
    bool flag = false;
    double number = 0;
    std::string text;
    std::vector<CLIENT_EMU_JSON> items;
    std::vector<std::pair<std::string, CLIENT_EMU_JSON>> members;

    bool is_null() const { return type == TYPE::null; }
    bool has(const std::string& key) const;
    // A member or an item; a null value when there is none.
    const CLIENT_EMU_JSON& operator[](const std::string& key) const;
    const CLIENT_EMU_JSON& operator[](std::size_t index) const;
    std::size_t size() const { return type == TYPE::object ? members.size() : items.size(); }
    int integer() const { return static_cast<int>(number); }
};

// Parses a whole document; false with `error` at the first fault.
bool parse_client_emu_json(const std::string& text, CLIENT_EMU_JSON& out, std::string& error);
