// The line a reader has come to in a file it reads, for error messages that
// point into the file.
#ifndef LIB_STREAM_LINE_H
#define LIB_STREAM_LINE_H

#include <cstdio>

// The line of the last character read (1 for the first line, and before
// anything was read); 0 when the stream cannot seek. The position is left
// where it was.
int stream_line_number(FILE* stream);

#endif
