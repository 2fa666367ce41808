// Counting the lines before a stream's position.
#include "lib/stream_line.h"

int stream_line_number(FILE* stream) {
    long position = std::ftell(stream);
    if (position < 0 || std::fseek(stream, 0, SEEK_SET) != 0) return 0;
    int line = 1;
    for (long i = 0; i + 1 < position; ++i) {
        int c = std::fgetc(stream);
        if (c == EOF) break;
        if (c == '\n') ++line;
    }
    // Back to the reader's position, wherever the count stopped.
    if (std::fseek(stream, position, SEEK_SET) != 0) return 0;
    return line;
}
