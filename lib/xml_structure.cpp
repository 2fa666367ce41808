// Checking a document's element structure in one pass over the stream,
// with a stack of the elements open.
#include "lib/xml_structure.h"

#include <string>
#include <utility>
#include <vector>

namespace {

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// How a scan ended: fine as far as the document goes; stopped at what the
// reader reports itself (a document that does not begin with an element, or
// ends inside the root); or a problem was found.
enum class SCAN { ok, ended, problem };

class STRUCTURE_SCAN {
public:
    STRUCTURE_SCAN(FILE* in, XML_STRUCTURE_PROBLEM& problem) : in_(in), problem_(problem) {}

    SCAN run();

private:
    struct OPEN_ELEMENT {
        std::string name;
        int line;
    };

    int next();
    bool skip_until(const std::string& end);
    SCAN markup(int line);
    SCAN declaration(int line);
    SCAN tag(int first, int line);
    SCAN closing_tag(const std::string& name, int line);
    SCAN unclosed(int line, const char* kind);
    SCAN fail(int line, std::string what);
    bool after_root() const { return !root_.empty() && open_.empty(); }
    std::string root_end() const { return "</" + root_ + ">"; }

    FILE* in_;
    XML_STRUCTURE_PROBLEM& problem_;
    int line_ = 1;
    std::string root_;  // empty until the first element begins
    std::vector<OPEN_ELEMENT> open_;
};

// The next character, or EOF at the end or at a NUL byte.
int STRUCTURE_SCAN::next() {
    int c = std::fgetc(in_);
    if (c == EOF || c == 0) return EOF;
    if (c == '\n') ++line_;
    return c;
}

// Reads up to and including `end`; false when the document ends first.
bool STRUCTURE_SCAN::skip_until(const std::string& end) {
    std::string tail;
    for (int c; (c = next()) != EOF;) {
        tail += static_cast<char>(c);
        if (tail.size() > end.size()) tail.erase(0, 1);
        if (tail == end) return true;
    }
    return false;
}

SCAN STRUCTURE_SCAN::fail(int line, std::string what) {
    problem_.line = line;
    problem_.what = std::move(what);
    return SCAN::problem;
}

// An item begun at `line` that the document ends inside.
SCAN STRUCTURE_SCAN::unclosed(int line, const char* kind) {
    if (!after_root()) return SCAN::ended;
    return fail(line, std::string("a ") + kind + " after " + root_end() + " is not closed");
}

SCAN STRUCTURE_SCAN::run() {
    for (int c; (c = next()) != EOF;) {
        if (c == '<') {
            SCAN result = markup(line_);
            if (result != SCAN::ok) return result;
        } else if (!is_space(c)) {
            // Text before the root is the reader's to refuse.
            if (root_.empty()) return SCAN::ended;
            if (after_root()) return fail(line_, "text after " + root_end());
        }
    }
    return SCAN::ok;
}

// After "<": a processing instruction, a comment, CDATA section or
// declaration, or a tag.
SCAN STRUCTURE_SCAN::markup(int line) {
    int c = next();
    if (c == EOF) return SCAN::ended;
    if (c == '?') return skip_until("?>") ? SCAN::ok : unclosed(line, "processing instruction");
    if (c == '!') return declaration(line);
    return tag(c, line);
}

// After "<!": a comment, a CDATA section (text, so nothing for after the
// root) or a declaration up to its ">".
SCAN STRUCTURE_SCAN::declaration(int line) {
    int c = next();
    if (c == '-' && (c = next()) == '-') {
        return skip_until("-->") ? SCAN::ok : unclosed(line, "comment");
    }
    if (c == '[') {
        if (after_root()) return fail(line, "text after " + root_end());
        return skip_until("]]>") ? SCAN::ok : SCAN::ended;
    }
    if (c == '>' || (c != EOF && skip_until(">"))) return SCAN::ok;
    return unclosed(line, "declaration");
}

// After "<" and its first character `first`: the name, then the rest up to
// the ">" that is not inside quotes.
SCAN STRUCTURE_SCAN::tag(int first, int line) {
    bool closing = first == '/';
    int c = closing ? next() : first;
    std::string name;
    for (; c != EOF && !is_space(c) && c != '/' && c != '>'; c = next())
        name += static_cast<char>(c);
    int last = 0;
    for (int quote = 0; c != EOF && (c != '>' || quote); c = next()) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (!is_space(c)) {
            last = c;
        }
    }
    if (c == EOF) return unclosed(line, "tag");
    if (after_root()) {
        return fail(line, "<" + std::string(closing ? "/" : "") + name + "> after " + root_end() +
                              ": a document has one root element");
    }
    // A document that does not begin with an element is the reader's to refuse.
    if (root_.empty() && (closing || name.empty())) return SCAN::ended;
    if (name.empty()) return fail(line, "a tag without a name");
    if (closing) return closing_tag(name, line);
    if (root_.empty()) root_ = name;
    if (last != '/') open_.push_back({name, line});
    return SCAN::ok;
}

SCAN STRUCTURE_SCAN::closing_tag(const std::string& name, int line) {
    const OPEN_ELEMENT& inner = open_.back();
    if (inner.name == name) {
        open_.pop_back();
        return SCAN::ok;
    }
    std::string opened =
        inner.line == line ? "" : ", opened on line " + std::to_string(inner.line) + ",";
    for (const OPEN_ELEMENT& element : open_) {
        if (element.name == name) {
            return fail(line,
                        "<" + inner.name + ">" + opened + " is not closed before </" + name + ">");
        }
    }
    return fail(line, "<" + inner.name + ">" + opened + " is closed by </" + name + ">");
}

}  // namespace

bool find_structure_problem(FILE* in, long start, XML_STRUCTURE_PROBLEM& problem) {
    const long position = std::ftell(in);
    if (start < 0 || position < 0 || std::fseek(in, start, SEEK_SET) != 0) return false;
    problem = XML_STRUCTURE_PROBLEM();
    bool found = STRUCTURE_SCAN(in, problem).run() == SCAN::problem;
    std::clearerr(in);
    (void)std::fseek(in, position, SEEK_SET);
    return found;
}
