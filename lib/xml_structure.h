// The element structure of a whole document, checked character by character
// as the pull parser reads it (XML_PARSER::check_structure): the parser
// reads on past a closing tag that closes the wrong element or content after
// the root, so the readers whose files must be well formed check it as well.
#ifndef LIB_XML_STRUCTURE_H
#define LIB_XML_STRUCTURE_H

#include <string>
#include <vector>

struct XML_STRUCTURE_PROBLEM {
    int line = 0;      // of the item at fault, from 1
    std::string what;  // names elements only, never a value of the document
};

// Fed every character of a document in order, it finds the first closing tag
// that does not close the element open there, or anything but whitespace,
// comments and processing instructions after the root element. A NUL byte
// ends the document, as it does for the parser. What comes before the root,
// and a document that ends inside it, are left to the reader's own checks.
class XML_STRUCTURE_CHECK {
public:
    // One character read; EOF, or 0, is the end of the document.
    void feed(int c);
    // Whether more characters can change the outcome.
    bool watching() const { return state_ != STATE::done; }
    // The line reached, from 1: the line feeds fed so far, plus one.
    int line() const { return line_; }
    // After the end of the document: true, with the problem, when one was found.
    bool found(XML_STRUCTURE_PROBLEM& problem) const;

private:
    enum class STATE {
        text,         // between items
        markup,       // after "<"
        instruction,  // inside "<?...?>"
        bang,         // after "<!"
        bang_dash,    // after "<!-"
        comment,      // inside "<!--...-->"
        cdata,        // inside "<![...]]>"
        declaration,  // inside "<!...>"
        tag_name,     // in a tag's name
        tag_rest,     // after a tag's name, up to its ">"
        done,         // nothing more to find
    };
    struct OPEN_ELEMENT {
        std::string name;
        int line;
    };

    void end();
    void text(int c);
    void markup(int c);
    void bang(int c);
    void skip(int c, const char* until);
    void tag_name(int c);
    void tag_rest(int c);
    void tag_end();
    void closing_tag();
    void unclosed(const char* kind);
    void fail(int line, std::string what);
    bool after_root() const { return !root_.empty() && open_.empty(); }
    std::string root_end() const { return "</" + root_ + ">"; }

    STATE state_ = STATE::text;
    int line_ = 1;
    int item_line_ = 1;  // where the item being read began
    std::string tail_;   // the last characters of a skipped item
    std::string name_;   // of the tag being read
    bool closing_ = false;
    int quote_ = 0;
    int last_ = 0;      // the last character of the tag outside quotes
    std::string root_;  // empty until the first element begins
    std::vector<OPEN_ELEMENT> open_;
    bool found_ = false;
    XML_STRUCTURE_PROBLEM problem_;
};

#endif
