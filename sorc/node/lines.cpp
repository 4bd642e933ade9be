// Text files read by line position: the configuration, the chain file and
// the verb file. A line ends with LF (CR LF reads as LF); a line longer
// than the reader's limit is cut and the rest of it skipped.
#include "node/node.h"

std::array<char, LINE_SIZE> line{};

bool read_text_line(std::FILE* f, char* buf, int limit, bool* cut)
{
    if (cut)
        *cut = false;
    if (limit < 2) {
        if (limit == 1)
            buf[0] = 0;
        return false;
    }
    int n = 0;
    int c = 0;
    while (n < limit - 1 && (c = std::getc(f)) != EOF) {
        if (c == '\r') {
            int next = std::getc(f);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, f);
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buf[n] = 0;
    if (n == 0 && c == EOF)
        return false;
    if (n > 0 && buf[n - 1] != '\n')
        while ((c = std::getc(f)) != EOF && c != '\n')
            if (cut)
                *cut = true;
    return true;
}
