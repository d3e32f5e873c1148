/*
 * Builds the images and dialog templates that the tests of the richer controls open by id.
 * RegisterViewDialogs is the single entry point: it registers the generated icons and bitmap
 * first, then one template after another. Some templates are top-level windows, while others are
 * child dialogs sized to sit inside a tab control or frame of the kTabs window. Positions and
 * styles are chosen in the templates alone; anchoring and events come from the definitions a test
 * supplies.
 */
#pragma once
// Dialog templates of the richer controls for the forms tests: list views, a tree, tabs with pages, a
// frame, a toolbar, a scrolling section and a multi-line group.

#include <QBuffer>
#include <QImage>

#include "forms/window/Resources.h"
#include "forms/window/TemplateControls.h"
#include "forms/window/WinDefs.h"
#include "tests/forms/forms_src/TestDialogs.h"

namespace viewdialogs {

constexpr uint32_t kLists = 520;    // list view 3001 (with a definition, editable labels), 3002 (plain)
constexpr uint32_t kTree = 521;     // tree 3010, list box 3011
constexpr uint32_t kTabs = 522;     // tabs 3020, frame 3040, toolbar 3030, edit 3050
constexpr uint32_t kPageA = 523;    // child: edit 3101, button 3102
constexpr uint32_t kPageB = 524;    // child, visible in its template: static 3111
constexpr uint32_t kFramed = 525;   // child: edit 3121 (stretches), button 3122 (moves right)
constexpr uint32_t kSection = 526;  // section 3200 over templates 3201, 3202, 3203; group 3300

// Icon resources 800.. as small squares of distinct colours; bitmap 810 a strip of four.
inline void RegisterViewImages() {
    // Encodes the image as PNG in memory, so the tests need no image files. The size travels with
    // the pointer because PNG data contains zero bytes and cannot be measured as a string.
    auto add = [](win::ImageKind kind, uint32_t id, const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        win::RegisterImageResource(kind, id, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                   static_cast<size_t>(bytes.size()));
    };
    const QColor colors[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta, Qt::gray};
    // Yields ids 800 (red) to 806 (gray). The bound must match the length of colors, which is
    // indexed without a check.
    for (uint32_t i = 0; i < 7; ++i) {
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(colors[i]);
        add(win::ImageKind::kIcon, 800 + i, icon);
    }
    // Four 16-pixel cells side by side, where cell i covers x from i * 16 to i * 16 + 15. Pixel 37
    // is 2 * 16 + 5, so it lies in cell 2 and is blue.
    QImage strip(64, 16, QImage::Format_ARGB32);
    for (int i = 0; i < 4; ++i)
        for (int x = 0; x < 16; ++x)
            for (int y = 0; y < 16; ++y)
                strip.setPixelColor(i * 16 + x, y, i == 0 ? QColor(0, 255, 0) : colors[i]);
    add(win::ImageKind::kBitmap, 810, strip);
}

inline void RegisterViewDialogs() {
    using namespace win;
    using dlgtemplate::Control;
    using dlgtemplate::Dialog;
    using dlgtemplate::Hidden;
    RegisterViewImages();

    // Both lists use the report view. Without LVS_SINGLESEL, 3001 allows several selected rows,
    // while 3002 holds one at most.
    RegisterDialogTemplate(Dialog(
        kLists, "Lists", 0, 0, 300, 200, WS_POPUP | WS_CAPTION | WS_VISIBLE,
        {
            Control(3001, "SysListView32", "", 5, 5, 280, 90, LVS_REPORT | LVS_EDITLABELS | WS_TABSTOP),
            Control(3002, "SysListView32", "", 5, 100, 280, 90, LVS_REPORT | LVS_SINGLESEL | WS_TABSTOP),
        }));

    // The list box also gives the focus somewhere to go: the tree tests focus 3011 to take it away
    // from the tree.
    RegisterDialogTemplate(Dialog(kTree, "Tree", 0, 0, 260, 200,
                                  WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_VISIBLE,
                                  {
                                      Control(3010, "SysTreeView32", "", 5, 5, 150, 190, WS_TABSTOP),
                                      Control(3011, "listbox", "", 160, 5, 90, 190, WS_TABSTOP),
                                  }));

    // The list order is also the tab order: the toolbar has no WS_TABSTOP, so Tab moves between
    // 3020 and 3050. The tabs and the frame are the same size, 150 by 120, and do not overlap.
    RegisterDialogTemplate(Dialog(kTabs, "Tabs", 0, 0, 320, 220,
                                  WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_VISIBLE,
                                  {
                                      Control(3030, "ToolbarWindow32", "", 0, 0, 320, 16, 0),
                                      Control(3020, "SysTabControl32", "", 5, 20, 150, 120, WS_TABSTOP),
                                      Control(3040, "static", "", 165, 20, 150, 120, SS_GRAYFRAME),
                                      Control(3050, "edit", "", 5, 150, 100, 14, WS_TABSTOP),
                                  }));

    // At 140 by 90 the page fits within the 150 by 120 tab control, with room left for the tab
    // strip.
    RegisterDialogTemplate(
        Dialog(kPageA, "", 0, 0, 140, 90, WS_CHILD | WS_VISIBLE,
               {
                   Control(3101, "edit", "", 5, 5, 100, 14, WS_TABSTOP),
                   Control(3102, "button", "Go", 5, 25, 50, 14, BS_PUSHBUTTON | WS_TABSTOP),
               }));
    // Both pages carry WS_VISIBLE, so the templates do not settle which one is showing.
    RegisterDialogTemplate(Dialog(kPageB, "", 0, 0, 140, 90, WS_CHILD | WS_VISIBLE,
                                  {Control(3111, "static", "Second page", 5, 5, 100, 10, SS_LEFT)}));
    // Fits inside the 150 by 120 frame. The edit ends at x 85 and the button at 90, out of a width
    // of 100.
    RegisterDialogTemplate(Dialog(kFramed, "", 0, 0, 100, 60, WS_CHILD | WS_VISIBLE,
                                  {
                                      Control(3121, "edit", "", 5, 5, 80, 14, WS_TABSTOP),
                                      Control(3122, "button", "Apply", 40, 30, 50, 14, BS_PUSHBUTTON),
                                  }));

    // The hidden controls 3201 to 3203 share y 30 and serve as the pattern for one row: edit,
    // label, edit. Group 3200 ends at y 155, just above group 3300 at 160. Within 3300, two edits
    // sit beside a vertical scroll bar, and 3304 follows them as a static, so code that gathers
    // the group's edits meets a control of another kind.
    RegisterDialogTemplate(Dialog(kSection, "Section", 0, 0, 300, 260,
                                  WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_VISIBLE,
                                  {
                                      Control(3200, "button", "Points", 5, 5, 290, 150, BS_GROUPBOX),
                                      Hidden(3201, "edit", "", 10, 30, 60, 12, WS_TABSTOP),
                                      Hidden(3202, "static", "", 75, 30, 80, 12, SS_LEFT),
                                      Hidden(3203, "edit", "", 160, 30, 40, 12, WS_TABSTOP),
                                      Control(3300, "button", "Notes", 5, 160, 290, 90, BS_GROUPBOX),
                                      Control(3301, "edit", "", 10, 175, 250, 14, 0),
                                      Control(3302, "edit", "", 10, 195, 250, 14, 0),
                                      Control(3303, "ScrollBar", "", 270, 175, 10, 60, SBS_VERT),
                                      Control(3304, "static", "not an edit", 10, 215, 100, 10, SS_LEFT),
                                  }));
}

}  // namespace viewdialogs
