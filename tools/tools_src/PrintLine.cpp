/*
 * Prints text line by line, with PrintLines cutting at the breaks and PrintLine filtering and
 * writing.
 */
#include "tools/tools_src/PrintLine.h"

#include "tools/tools_src/PeerText.h"

void PrintLine(FILE* out, const std::string& line) {
    // The break is added after filtering, as PeerText would turn it into '?'.
    const std::string fit = PeerText(line) + "\n";
    std::fwrite(fit.data(), 1, fit.size(), out);
}

void PrintLines(FILE* out, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const size_t stop = end == std::string::npos ? text.size() : end;
        const size_t cut = stop > at && text[stop - 1] == '\r' ? stop - 1 : stop;
        PrintLine(out, text.substr(at, cut - at));
        at = stop + 1;
    }
}
