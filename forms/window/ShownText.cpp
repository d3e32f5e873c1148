/*
 * Passes text through a character filter and reads the result as UTF-8; a null row or multi-line
 * text counts as empty.
 */
#include "forms/window/ShownText.h"

#include "tools/tools_src/PeerText.h"

namespace win {

QString ShownLine(const char* text) {
    return QString::fromStdString(PeerText(text));
}

QString ShownRow(const char* text) {
    return QString::fromStdString(LineText(text ? text : ""));
}

QString ShownLines(const char* text) {
    return QString::fromStdString(LinesText(text ? text : ""));
}

}  // namespace win
