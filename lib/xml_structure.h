// The element structure of a whole document: the pull parser reads on past
// a closing tag that closes the wrong element or content after the root, so
// the readers whose files must be well formed check it as well.
#ifndef LIB_XML_STRUCTURE_H
#define LIB_XML_STRUCTURE_H

#include <cstdio>
#include <string>

struct XML_STRUCTURE_PROBLEM {
    int line = 0;      // of the item at fault, from 1
    std::string what;  // names elements only, never a value of the document
};

// Reads `in` from `start` (a position of ftell) to its end and returns true
// when a closing tag does not close the element open there, or when
// anything but whitespace, comments and processing instructions follows the
// root element. A NUL byte ends the document, as it does for the parser.
// What comes before the root, and a document that ends inside it, are left
// to the reader's own checks. The stream is left at the position it had (its
// end-of-file flag cleared); one that cannot seek passes unread.
[[nodiscard]] bool find_structure_problem(FILE* in, long start, XML_STRUCTURE_PROBLEM& problem);

#endif
