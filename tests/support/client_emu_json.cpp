// A small recursive-descent JSON reader for the emulator's report.
#include "tests/support/client_emu_json.h"

#include <cstdlib>

namespace {

// Turns JSON text into a tree of CLIENT_EMU_JSON nodes and answers lookups on that tree.
// parse_client_emu_json empties the result and hands the text to READER, whose value() picks a
// routine by the next character, while array() and object() call value() again for what they
// contain. The routines share one position in the text, which moves forward as input is accepted,
// so a failure leaves it near the fault. Lookups return references and fall back to a shared null
// node, which lets a test chain keys without checking each step.
class READER {
public:
    explicit READER(const std::string& text) : s_(text) {}

    bool document(CLIENT_EMU_JSON& out, std::string& error) {
        // Trailing blanks are skipped before the end check, so "[1] \n" passes, while "[1] 2"
        // fails with the position at the 2.
        bool ok = value(out);
        skip();
        ok = ok && pos_ == s_.size();
        if (!ok) error = "JSON error near offset " + std::to_string(pos_);
        return ok;
    }

private:
    void skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\t' || s_[pos_] == '\r')) ++pos_;
    }
    // Skips blanks even when the character does not match, so a failed try may still move the
    // position, but only to the next token.
    bool eat(char c) {
        skip();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool word(const char* w) {
        std::string text(w);
        // compare() cuts the range at the end of the text, so a shortened word such as "tru" is a
        // mismatch. What follows the word is left for the caller to reject.
        if (s_.compare(pos_, text.size(), text) != 0) return false;
        pos_ += text.size();
        return true;
    }
    // Encodes one code unit in one to three bytes; four hex digits reach at most 0xFFFF, so no
    // longer form is needed. For example 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
    void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    bool string(std::string& out) {
        if (!eat('"')) return false;
        // The loop ends at an unescaped quote or at the end of the text; the final eat() tells the
        // two apart and fails on an unterminated string.
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return false;
            char e = s_[pos_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u':
                    // Checked before the digits are taken, so that the position never passes the
                    // end of the text.
                    if (pos_ + 4 > s_.size()) return false;
                    append_utf8(out, static_cast<unsigned>(std::strtoul(s_.substr(pos_, 4).c_str(), nullptr, 16)));
                    pos_ += 4;
                    break;
                // Covers the quote, the backslash and the slash, which stand for themselves.
                default: out += e; break;
            }
        }
        return eat('"');
    }
    bool array(CLIENT_EMU_JSON& out) {
        out.type = CLIENT_EMU_JSON::TYPE::array;
        if (eat(']')) return true;
        // After a comma another value is required, so "[1,]" fails: value() meets the bracket,
        // which starts no value.
        do {
            out.items.emplace_back();
            if (!value(out.items.back())) return false;
        } while (eat(','));
        return eat(']');
    }
    bool object(CLIENT_EMU_JSON& out) {
        out.type = CLIENT_EMU_JSON::TYPE::object;
        if (eat('}')) return true;
        do {
            out.members.emplace_back();
            skip();
            // The parts are read strictly in this order by short circuit. A repeated key is stored
            // again rather than replaced, and lookups then find the first one.
            if (!string(out.members.back().first) || !eat(':') || !value(out.members.back().second)) return false;
        } while (eat(','));
        return eat('}');
    }
    bool value(CLIENT_EMU_JSON& out) {
        skip();
        if (pos_ >= s_.size()) return false;
        char c = s_[pos_];
        if (c == '{' || c == '[') {
            ++pos_;
            return c == '{' ? object(out) : array(out);
        }
        if (c == '"') {
            out.type = CLIENT_EMU_JSON::TYPE::string;
            return string(out.text);
        }
        // Sets no type: the node is still as constructed, and its default type is null.
        if (word("null")) return true;
        if (word("true") || word("false")) {
            out.type = CLIENT_EMU_JSON::TYPE::boolean;
            // Tells the words apart by their last two letters: "true" ends in "ue", "false" in
            // "se". A word has just matched, so both positions exist.
            out.flag = s_[pos_ - 1] == 'e' && s_[pos_ - 2] == 'u';
            return true;
        }
        char* end = nullptr;
        out.number = std::strtod(s_.c_str() + pos_, &end);
        // strtod leaves the end at the start when it finds no number; this is also where any
        // unknown character is turned down.
        if (end == s_.c_str() + pos_) return false;
        out.type = CLIENT_EMU_JSON::TYPE::number;
        pos_ = static_cast<std::size_t>(end - s_.c_str());
        return true;
    }

    // Refers to the caller's text, which must outlive the reader.
    const std::string& s_;
    std::size_t pos_ = 0;
};

const CLIENT_EMU_JSON& null_value() {
    // Static, so that the references handed out by the lookups stay valid after the call.
    static const CLIENT_EMU_JSON none;
    return none;
}

}  // namespace

bool CLIENT_EMU_JSON::has(const std::string& key) const {
    for (const auto& m : members) {
        if (m.first == key) return true;
    }
    return false;
}

const CLIENT_EMU_JSON& CLIENT_EMU_JSON::operator[](const std::string& key) const {
    for (const auto& m : members) {
        if (m.first == key) return m.second;
    }
    return null_value();
}

// Looks only among array items, so an object gives the null node for any index even though size()
// counts its members.
const CLIENT_EMU_JSON& CLIENT_EMU_JSON::operator[](std::size_t index) const {
    return index < items.size() ? items[index] : null_value();
}

bool parse_client_emu_json(const std::string& text, CLIENT_EMU_JSON& out, std::string& error) {
    out = CLIENT_EMU_JSON();
    return READER(text).document(out, error);
}
