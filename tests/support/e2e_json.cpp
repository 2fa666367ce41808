// Reading the client emulator's session report.
#include "tests/support/e2e_json.h"

#include <nlohmann/json.hpp>

// Wraps nodes of one parsed nlohmann::json document in read-only values that answer a wrong type
// with null or a fallback. parse_json makes the root, and each lookup passes on the shared
// document with a pointer into its tree, so a nested value stays valid after the root is gone. A
// lookup in a null value gives another null value, so lookups can be chained without checks.
bool JSON_VALUE::is_null() const { return !node_ || node_->is_null(); }

JSON_VALUE JSON_VALUE::operator[](const std::string& key) const {
    if (!node_ || !node_->is_object()) return JSON_VALUE();
    auto member = node_->find(key);
    return member == node_->end() ? JSON_VALUE() : JSON_VALUE(document_, &*member);
}

JSON_VALUE JSON_VALUE::operator[](std::size_t index) const {
    if (!node_ || !node_->is_array() || index >= node_->size()) return JSON_VALUE();
    return JSON_VALUE(document_, &(*node_)[index]);
}

std::size_t JSON_VALUE::size() const { return node_ && node_->is_structured() ? node_->size() : 0; }

bool JSON_VALUE::has(const std::string& key) const {
    return node_ && node_->is_object() && node_->contains(key);
}

const std::string& JSON_VALUE::str() const {
    static const std::string empty;
    // The static string gives null values something to refer to; any other result points into the
    // document and lasts only while some value holds it.
    return node_ && node_->is_string() ? node_->get_ref<const std::string&>() : empty;
}

double JSON_VALUE::num(double fallback) const {
    return node_ && node_->is_number() ? node_->get<double>() : fallback;
}

int JSON_VALUE::integer(int fallback) const {
    // The cast cuts toward zero, so 2.9 gives 2.
    return node_ && node_->is_number() ? static_cast<int>(node_->get<double>()) : fallback;
}

bool JSON_VALUE::boolean(bool fallback) const {
    return node_ && node_->is_boolean() ? node_->get<bool>() : fallback;
}

bool parse_json(const std::string& text, JSON_VALUE& out, std::string& error) {
    auto document = std::make_shared<nlohmann::json>(
        nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false));
    if (document->is_discarded()) {
        out = JSON_VALUE();
        error = "malformed JSON (" + std::to_string(text.size()) + " bytes)";
        return false;
    }
    out = JSON_VALUE(document, document.get());
    return true;
}
