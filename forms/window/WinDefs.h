#pragma once
// The numbers the forms logic relies on: command ids, styles, notification codes, scroll codes and key
// codes. They keep the values of the native dialog system so that templates and callers carry over.

#include <cstdint>

namespace win {

// Command ids of the standard buttons.
constexpr uint32_t IDOK = 1;
constexpr uint32_t IDCANCEL = 2;

// Window styles.
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_VSCROLL = 0x00200000;
constexpr uint32_t WS_HSCROLL = 0x00100000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_GROUP = 0x00020000;
constexpr uint32_t WS_TABSTOP = 0x00010000;

// Button styles.
constexpr uint32_t BS_PUSHBUTTON = 0;
constexpr uint32_t BS_DEFPUSHBUTTON = 1;
constexpr uint32_t BS_CHECKBOX = 2;
constexpr uint32_t BS_AUTOCHECKBOX = 3;
constexpr uint32_t BS_RADIOBUTTON = 4;
constexpr uint32_t BS_3STATE = 5;
constexpr uint32_t BS_AUTO3STATE = 6;
constexpr uint32_t BS_GROUPBOX = 7;
constexpr uint32_t BS_AUTORADIOBUTTON = 9;
constexpr uint32_t BS_OWNERDRAW = 11;
constexpr uint32_t BS_TYPEMASK = 15;
constexpr uint32_t BS_ICON = 0x40;
constexpr uint32_t BS_BITMAP = 0x80;
constexpr uint32_t BS_MULTILINE = 0x2000;

// Edit styles.
constexpr uint32_t ES_CENTER = 1;
constexpr uint32_t ES_RIGHT = 2;
constexpr uint32_t ES_MULTILINE = 4;
constexpr uint32_t ES_PASSWORD = 0x20;
constexpr uint32_t ES_AUTOVSCROLL = 0x40;
constexpr uint32_t ES_AUTOHSCROLL = 0x80;
constexpr uint32_t ES_READONLY = 0x800;
constexpr uint32_t ES_WANTRETURN = 0x1000;
constexpr uint32_t ES_NUMBER = 0x2000;

// Static styles.
constexpr uint32_t SS_LEFT = 0;
constexpr uint32_t SS_CENTER = 1;
constexpr uint32_t SS_RIGHT = 2;
constexpr uint32_t SS_ICON = 3;
constexpr uint32_t SS_GRAYFRAME = 8;
constexpr uint32_t SS_BITMAP = 14;
constexpr uint32_t SS_TYPEMASK = 31;

// Combo box, list box, trackbar, scroll bar and picker styles.
constexpr uint32_t CBS_SIMPLE = 1;
constexpr uint32_t CBS_DROPDOWN = 2;
constexpr uint32_t CBS_DROPDOWNLIST = 3;
constexpr uint32_t CBS_SORT = 0x100;
constexpr uint32_t LBS_SORT = 2;
constexpr uint32_t LBS_MULTIPLESEL = 8;
constexpr uint32_t LBS_EXTENDEDSEL = 0x800;
constexpr uint32_t TBS_VERT = 2;
constexpr uint32_t SBS_VERT = 1;
constexpr uint32_t DTS_UPDOWN = 1;
constexpr uint32_t DTS_LONGDATEFORMAT = 4;
constexpr uint32_t DTS_TIMEFORMAT = 9;

// Dialog styles.
constexpr uint32_t DS_SETFONT = 0x40;
constexpr uint32_t DS_MODALFRAME = 0x80;
constexpr uint32_t DS_CONTROL = 0x400;
constexpr uint32_t DS_CENTER = 0x800;

// Notification codes carried by commands.
constexpr uint32_t BN_CLICKED = 0;
constexpr uint32_t EN_KILLFOCUS = 0x200;
constexpr uint32_t EN_CHANGE = 0x300;
constexpr uint32_t CBN_SELCHANGE = 1;
constexpr uint32_t CBN_EDITCHANGE = 5;
constexpr uint32_t CBN_DROPDOWN = 7;
constexpr uint32_t LBN_SELCHANGE = 1;
constexpr uint32_t LBN_DBLCLK = 2;

// Notification codes carried by notify messages.
constexpr int32_t DTN_DATETIMECHANGE = -759;
constexpr int32_t MCN_SELECT = -746;
constexpr int32_t NM_CLICK = -2;
constexpr int32_t NM_DBLCLK = -3;
constexpr int32_t NM_RCLICK = -5;
constexpr int32_t NM_SETFOCUS = -7;
constexpr int32_t NM_KILLFOCUS = -8;
constexpr int32_t LVN_ITEMCHANGED = -101;
constexpr int32_t LVN_ENDLABELEDITA = -106;
constexpr int32_t HDN_ITEMCHANGEDA = -301;
constexpr int32_t TVN_SELCHANGINGA = -401;
constexpr int32_t TVN_SELCHANGEDA = -402;
// Tree expansion: the first is sent when an item expands, the second when one collapses.
constexpr int32_t TVN_ITEMEXPANDINGA = -405;
constexpr int32_t TVN_ITEMEXPANDEDA = -406;
constexpr int32_t TVN_BEGINDRAGA = -407;
constexpr int32_t TVN_KEYDOWN = -412;
constexpr int32_t TCN_SELCHANGE = -551;

// List view styles.
constexpr uint32_t LVS_REPORT = 0x1;
constexpr uint32_t LVS_SINGLESEL = 0x4;
constexpr uint32_t LVS_EDITLABELS = 0x200;
constexpr uint32_t LVS_NOCOLUMNHEADER = 0x4000;

// Scroll codes (scroll bars, trackbars, up-down controls).
constexpr uint32_t SB_LINEUP = 0;
constexpr uint32_t SB_LINEDOWN = 1;
constexpr uint32_t SB_PAGEUP = 2;
constexpr uint32_t SB_PAGEDOWN = 3;
constexpr uint32_t SB_THUMBPOSITION = 4;
constexpr uint32_t SB_THUMBTRACK = 5;
constexpr uint32_t SB_TOP = 6;
constexpr uint32_t SB_BOTTOM = 7;
constexpr uint32_t SB_ENDSCROLL = 8;
constexpr uint32_t TB_LINEUP = 0;
constexpr uint32_t TB_LINEDOWN = 1;
constexpr uint32_t TB_PAGEUP = 2;
constexpr uint32_t TB_PAGEDOWN = 3;
constexpr uint32_t TB_THUMBPOSITION = 4;
constexpr uint32_t TB_THUMBTRACK = 5;
constexpr uint32_t TB_TOP = 6;
constexpr uint32_t TB_BOTTOM = 7;
constexpr uint32_t TB_ENDTRACK = 8;

// Button check states.
constexpr int32_t BST_UNCHECKED = 0;
constexpr int32_t BST_CHECKED = 1;
constexpr int32_t BST_INDETERMINATE = 2;

// Messages that custom window classes receive.
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_SETTEXT = 0x000C;
constexpr uint32_t WM_GETTEXT = 0x000D;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t WM_GETDLGCODE = 0x0087;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MOUSELEAVE = 0x02A3;
constexpr uint32_t WM_USER = 0x0400;

// Key state bits of mouse messages.
constexpr uint32_t MK_LBUTTON = 1;
constexpr uint32_t MK_RBUTTON = 2;
constexpr uint32_t MK_SHIFT = 4;
constexpr uint32_t MK_CONTROL = 8;

// Dialog codes answered to WM_GETDLGCODE.
constexpr uint32_t DLGC_WANTARROWS = 1;
constexpr uint32_t DLGC_WANTTAB = 2;
constexpr uint32_t DLGC_WANTALLKEYS = 4;
constexpr uint32_t DLGC_WANTCHARS = 0x80;

// Virtual key codes.
constexpr uint32_t VK_BACK = 0x08;
constexpr uint32_t VK_TAB = 0x09;
constexpr uint32_t VK_RETURN = 0x0D;
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_CONTROL = 0x11;
constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_SPACE = 0x20;
constexpr uint32_t VK_PRIOR = 0x21;
constexpr uint32_t VK_NEXT = 0x22;
constexpr uint32_t VK_END = 0x23;
constexpr uint32_t VK_HOME = 0x24;
constexpr uint32_t VK_LEFT = 0x25;
constexpr uint32_t VK_UP = 0x26;
constexpr uint32_t VK_RIGHT = 0x27;
constexpr uint32_t VK_DOWN = 0x28;
constexpr uint32_t VK_INSERT = 0x2D;
constexpr uint32_t VK_DELETE = 0x2E;
constexpr uint32_t VK_F1 = 0x70;

// Menu entry flags.
constexpr uint32_t MF_GRAYED = 0x1;
constexpr uint32_t MF_CHECKED = 0x8;
constexpr uint32_t MF_SEPARATOR = 0x800;

// Accelerator modifiers.
constexpr uint32_t FSHIFT = 0x04;
constexpr uint32_t FCONTROL = 0x08;
constexpr uint32_t FALT = 0x10;

// System colour index of the button face.
constexpr int32_t COLOR_BTNFACE = 15;

}  // namespace win
