// Recursive-descent JSON reader for the client emulator's session report.
#include "tests/support/e2e_json.h"

#include <cstdlib>

namespace {

const JSON_VALUE& null_value() {
    static const JSON_VALUE none;
    return none;
}

class JSON_READER {
public:
    explicit JSON_READER(const std::string& text) : s_(text) {}

    bool document(JSON_VALUE& out, std::string& error) {
        bool ok = value(out, 0) && (skip_space(), pos_ == s_.size());
        if (!ok) error = "malformed JSON near byte " + std::to_string(pos_);
        return ok;
    }

private:
    static constexpr int MAX_DEPTH = 64;

    void skip_space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' ||
                                    s_[pos_] == '\t')) {
            ++pos_;
        }
    }

    bool literal(const char* word) {
        std::string w(word);
        if (s_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }

    bool value(JSON_VALUE& out, int depth) {
        if (depth > MAX_DEPTH) return false;
        skip_space();
        if (pos_ >= s_.size()) return false;
        char c = s_[pos_];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            out.type = JSON_VALUE::TYPE::string;
            return string(out.text);
        }
        if (literal("null")) return out.type = JSON_VALUE::TYPE::null, true;
        if (literal("true")) return out.type = JSON_VALUE::TYPE::boolean, out.flag = true, true;
        if (literal("false")) return out.type = JSON_VALUE::TYPE::boolean, out.flag = false, true;
        return number(out);
    }

    bool number(JSON_VALUE& out) {
        const char* start = s_.c_str() + pos_;
        char* end = nullptr;
        out.number = std::strtod(start, &end);
        if (end == start) return false;
        pos_ += static_cast<std::size_t>(end - start);
        out.type = JSON_VALUE::TYPE::number;
        return true;
    }

    static void append_utf8(std::string& text, unsigned code) {
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool escape(std::string& text) {
        if (pos_ >= s_.size()) return false;
        char c = s_[pos_++];
        switch (c) {
        case '"': case '\\': case '/': text += c; return true;
        case 'b': text += '\b'; return true;
        case 'f': text += '\f'; return true;
        case 'n': text += '\n'; return true;
        case 'r': text += '\r'; return true;
        case 't': text += '\t'; return true;
        case 'u': {
            if (pos_ + 4 > s_.size()) return false;
            std::string hex = s_.substr(pos_, 4);
            char* end = nullptr;
            unsigned long code = std::strtoul(hex.c_str(), &end, 16);
            if (end != hex.c_str() + 4) return false;
            pos_ += 4;
            append_utf8(text, static_cast<unsigned>(code));
            return true;
        }
        default: return false;
        }
    }

    bool string(std::string& text) {
        ++pos_;  // the opening quote
        text.clear();
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') return true;
            if (c == '\\') {
                if (!escape(text)) return false;
            } else {
                text += c;
            }
        }
        return false;
    }

    bool array(JSON_VALUE& out, int depth) {
        out.type = JSON_VALUE::TYPE::array;
        ++pos_;
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
        for (;;) {
            out.items.emplace_back();
            if (!value(out.items.back(), depth + 1)) return false;
            skip_space();
            if (pos_ >= s_.size()) return false;
            char c = s_[pos_++];
            if (c == ']') return true;
            if (c != ',') return false;
        }
    }

    bool object(JSON_VALUE& out, int depth) {
        out.type = JSON_VALUE::TYPE::object;
        ++pos_;
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
        for (;;) {
            skip_space();
            if (pos_ >= s_.size() || s_[pos_] != '"') return false;
            out.members.emplace_back();
            if (!string(out.members.back().first)) return false;
            skip_space();
            if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
            if (!value(out.members.back().second, depth + 1)) return false;
            skip_space();
            if (pos_ >= s_.size()) return false;
            char c = s_[pos_++];
            if (c == '}') return true;
            if (c != ',') return false;
        }
    }

    const std::string& s_;
    std::size_t pos_ = 0;
};

}  // namespace

const JSON_VALUE& JSON_VALUE::operator[](const std::string& key) const {
    if (type != TYPE::object) return null_value();
    for (const auto& member : members) {
        if (member.first == key) return member.second;
    }
    return null_value();
}

const JSON_VALUE& JSON_VALUE::operator[](std::size_t index) const {
    if (type != TYPE::array || index >= items.size()) return null_value();
    return items[index];
}

const std::string& JSON_VALUE::str() const {
    static const std::string empty;
    return type == TYPE::string ? text : empty;
}

bool parse_json(const std::string& text, JSON_VALUE& out, std::string& error) {
    out = JSON_VALUE();
    return JSON_READER(text).document(out, error);
}
