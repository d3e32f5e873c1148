#pragma once
// Every text the forms hand to a widget or a window title passes here on its way to the screen,
// whatever form or caller set it: names from devices, files and peers reach the controls through
// many callers, and a control shows a line break, a terminal control, a bidirectional override or a
// character of no width as it stands. Each becomes '?' (PeerText); what a kind of control shows on
// purpose stays. A form's own captions hold none of them and come through unchanged.

#include <QString>

namespace win {

// One line: a window or group title, a button, a tab, a menu entry, a tree item, a tool tip, a text
// painted by a custom control.
QString ShownLine(const char* text);
// A row whose TABs part its columns: list and combo box entries, list view cells, header titles.
QString ShownRow(const char* text);
// A control that shows several lines (a multi-line edit such as the log pane, a static text, a
// button of several lines): its line breaks and TABs stay as well.
QString ShownLines(const char* text);

}  // namespace win
