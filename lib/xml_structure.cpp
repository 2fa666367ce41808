// Checking a document's element structure one character at a time, with a
// stack of the elements open.
#include "lib/xml_structure.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void XML_STRUCTURE_CHECK::feed(int c) {
    if (c == '\n') ++line_;
    if (state_ == STATE::done) return;
    if (c == EOF || c == 0) return end();
    switch (state_) {
        case STATE::text:
            return text(c);
        case STATE::markup:
            return markup(c);
        case STATE::instruction:
            return skip(c, "?>");
        case STATE::bang:
            return bang(c);
        case STATE::bang_dash:
            if (c != '-') return bang(c);
            tail_.clear();
            state_ = STATE::comment;
            return;
        case STATE::comment:
            return skip(c, "-->");
        case STATE::cdata:
            return skip(c, "]]>");
        case STATE::declaration:
            return skip(c, ">");
        case STATE::tag_name:
            return tag_name(c);
        case STATE::tag_rest:
            return tag_rest(c);
        case STATE::done:
            return;
    }
}

bool XML_STRUCTURE_CHECK::found(XML_STRUCTURE_PROBLEM& problem) const {
    if (!found_) return false;
    problem = problem_;
    return true;
}

void XML_STRUCTURE_CHECK::fail(int line, std::string what) {
    problem_.line = line;
    problem_.what = std::move(what);
    found_ = true;
    state_ = STATE::done;
}

// An item that the document ends inside.
void XML_STRUCTURE_CHECK::unclosed(const char* kind) {
    if (!after_root()) {
        state_ = STATE::done;
        return;
    }
    fail(item_line_, std::string("a ") + kind + " after " + root_end() + " is not closed");
}

// The end of the document: a section that never ends is text, and a
// document that ends in the root or in a tag before it is the reader's to
// refuse.
void XML_STRUCTURE_CHECK::end() {
    switch (state_) {
        case STATE::instruction:
            return unclosed("processing instruction");
        case STATE::bang:
        case STATE::bang_dash:
        case STATE::declaration:
            return unclosed("declaration");
        case STATE::comment:
            return unclosed("comment");
        case STATE::tag_name:
        case STATE::tag_rest:
            return unclosed("tag");
        default:
            state_ = STATE::done;
    }
}

void XML_STRUCTURE_CHECK::text(int c) {
    if (c == '<') {
        item_line_ = line_;
        state_ = STATE::markup;
    } else if (!is_space(c)) {
        // Text before the root is the reader's to refuse.
        if (root_.empty()) {
            state_ = STATE::done;
        } else if (after_root()) {
            fail(line_, "text after " + root_end());
        }
    }
}

// After "<": a processing instruction, a comment, CDATA section or
// declaration, or a tag.
void XML_STRUCTURE_CHECK::markup(int c) {
    tail_.clear();
    if (c == '?') {
        state_ = STATE::instruction;
    } else if (c == '!') {
        state_ = STATE::bang;
    } else {
        closing_ = c == '/';
        name_.clear();
        quote_ = 0;
        last_ = 0;
        state_ = STATE::tag_name;
        if (!closing_) tag_name(c);
    }
}

// After "<!" (or "<!-" and another character): a comment, a CDATA section
// (text, so nothing for after the root) or a declaration up to its ">".
void XML_STRUCTURE_CHECK::bang(int c) {
    tail_.clear();
    if (c == '-') {
        state_ = STATE::bang_dash;
    } else if (c == '[') {
        if (after_root()) return fail(item_line_, "text after " + root_end());
        state_ = STATE::cdata;
    } else {
        state_ = c == '>' ? STATE::text : STATE::declaration;
    }
}

// Reads up to and including `until`.
void XML_STRUCTURE_CHECK::skip(int c, const char* until) {
    tail_ += static_cast<char>(c);
    if (tail_.size() > std::strlen(until)) tail_.erase(0, 1);
    if (tail_ == until) state_ = STATE::text;
}

void XML_STRUCTURE_CHECK::tag_name(int c) {
    if (!is_space(c) && c != '/' && c != '>') {
        name_ += static_cast<char>(c);
        return;
    }
    state_ = STATE::tag_rest;
    tag_rest(c);
}

// The rest up to the ">" that is not inside quotes.
void XML_STRUCTURE_CHECK::tag_rest(int c) {
    if (quote_) {
        if (c == quote_) quote_ = 0;
    } else if (c == '>') {
        tag_end();
    } else if (c == '"' || c == '\'') {
        quote_ = c;
    } else if (!is_space(c)) {
        last_ = c;
    }
}

void XML_STRUCTURE_CHECK::tag_end() {
    state_ = STATE::text;
    if (after_root()) {
        return fail(item_line_, "<" + std::string(closing_ ? "/" : "") + name_ + "> after " +
                                    root_end() + ": a document has one root element");
    }
    // A document that does not begin with an element is the reader's to refuse.
    if (root_.empty() && (closing_ || name_.empty())) {
        state_ = STATE::done;
        return;
    }
    if (name_.empty()) return fail(item_line_, "a tag without a name");
    if (closing_) return closing_tag();
    if (root_.empty()) root_ = name_;
    if (last_ != '/') open_.push_back({name_, item_line_});
}

void XML_STRUCTURE_CHECK::closing_tag() {
    const OPEN_ELEMENT& inner = open_.back();
    if (inner.name == name_) {
        open_.pop_back();
        return;
    }
    std::string opened =
        inner.line == item_line_ ? "" : ", opened on line " + std::to_string(inner.line) + ",";
    for (const OPEN_ELEMENT& element : open_) {
        if (element.name == name_) {
            return fail(item_line_,
                        "<" + inner.name + ">" + opened + " is not closed before </" + name_ + ">");
        }
    }
    fail(item_line_, "<" + inner.name + ">" + opened + " is closed by </" + name_ + ">");
}
