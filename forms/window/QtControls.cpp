// The Qt widgets behind template controls, one class that dispatches on the control kind.

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTextBlock>
#include <algorithm>
#include <map>
#include <memory>

#include "forms/window/LineTipTextEdit.h"
#include "forms/window/QtWindowLayer.h"
#include "forms/window/ShownText.h"
#include "forms/window/WinDefs.h"

namespace win {
namespace {

// QtControl keeps one of these for its whole life and picks its static_casts on the widget by it,
// so a kind and the widget that Make builds for it must change together. kComboEdit does not come
// from KindOf; Make gives it to the edit field inside a combo box.
enum class Kind {
    kGeneric,
    kPush,
    kCheck,
    kRadio,
    kGroup,
    kEdit,
    kMultiEdit,
    kStatic,
    kPicture,
    kFrame,
    kCombo,
    kComboEdit,
    kList,
    kProgress,
    kUpDown,
    kSlider,
    kScrollBar,
    kDateTime,
    kCalendar,
    kCustom,
    kView,
};

bool SameName(const std::string& a, const char* b) {
    return QString::fromStdString(a).compare(b, Qt::CaseInsensitive) == 0;
}

// Allocated once and not freed, so the table still exists while other static objects are being
// destroyed.
std::map<std::string, CustomClassFactory>& CustomClasses() {
    static auto* classes = new std::map<std::string, CustomClassFactory>;
    return *classes;
}

// Scans the whole table instead of calling find(), since the map orders its keys by exact bytes
// while class names match without regard to case. Answers an empty factory when no name matches.
CustomClassFactory FindCustomClass(const std::string& name) {
    for (auto& [key, factory] : CustomClasses())
        if (SameName(key, name.c_str())) return factory;
    return nullptr;
}

// Turns a class name and style into a widget kind. The built-in names come first, then the view
// classes, then the registered custom classes, so a custom class under one of the earlier names is
// not reached. An unknown name gives kGeneric.
Kind KindOf(const ControlTemplate& c) {
    const std::string& n = c.className;
    if (SameName(n, "button")) {
        switch (c.style & BS_TYPEMASK) {
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
            case BS_3STATE:
            case BS_AUTO3STATE:
                return Kind::kCheck;
            case BS_RADIOBUTTON:
            case BS_AUTORADIOBUTTON:
                return Kind::kRadio;
            case BS_GROUPBOX:
                return Kind::kGroup;
            default:
                return Kind::kPush;
        }
    }
    if (SameName(n, "edit")) return (c.style & ES_MULTILINE) ? Kind::kMultiEdit : Kind::kEdit;
    if (SameName(n, "static")) {
        uint32_t type = c.style & SS_TYPEMASK;
        if (type == SS_ICON || type == SS_BITMAP) return Kind::kPicture;
        if (type == SS_GRAYFRAME) return Kind::kFrame;
        return Kind::kStatic;
    }
    if (SameName(n, "ComboBox")) return Kind::kCombo;
    if (SameName(n, "ListBox")) return Kind::kList;
    if (SameName(n, "msctls_progress32")) return Kind::kProgress;
    if (SameName(n, "msctls_updown32")) return Kind::kUpDown;
    if (SameName(n, "msctls_trackbar32")) return Kind::kSlider;
    if (SameName(n, "ScrollBar")) return Kind::kScrollBar;
    if (SameName(n, "SysDateTimePick32")) return Kind::kDateTime;
    if (SameName(n, "SysMonthCal32")) return Kind::kCalendar;
    if (IsViewClass(n)) return Kind::kView;
    if (FindCustomClass(n)) return Kind::kCustom;
    return Kind::kGeneric;
}

// Text shown by a native label: "&&" is one ampersand, a single "&" only marks a mnemonic.
QString LabelText(const QString& in) {
    QString out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '&') {
            // "Save && &Close" becomes "Save & Close": the pair yields one ampersand and the extra
            // step skips its second half, while the single one is dropped. An ampersand at the
            // very end is dropped as well.
            if (i + 1 < in.size() && in[i + 1] == '&') out += '&', ++i;
            continue;
        }
        out += in[i];
    }
    return out;
}

// The pairs are replaced before the lone carriage returns; the other way round "\r\n" would turn
// into two line breaks. "a\r\nb\rc" becomes "a\nb\nc".
QString FromCrLf(const QString& text) {
    return QString(text).replace("\r\n", "\n").replace('\r', '\n');
}
// Expects breaks of a single "\n", as Qt's text boxes give them. Text that already had "\r\n"
// would come out with "\r\r\n".
std::string ToCrLf(const QString& text) {
    return QString(text).replace("\n", "\r\n").toLocal8Bit().toStdString();
}

// A native date and time format ("dd'.'MM'.'yyyy HH':'mm tt") in Qt's notation.
QString QtDateFormat(const char* format) {
    // A null format counts as empty. Letters other than t pass unchanged, so "HH':'mm tt" becomes
    // "HH':'mm AP".
    QString f = QString::fromLocal8Bit(format ? format : "");
    QString out;
    for (qsizetype i = 0; i < f.size(); ++i) {
        QChar ch = f[i];
        if (ch == '\'') {  // quoted literal, copied with its quotes
            qsizetype end = f.indexOf('\'', i + 1);
            // A quote that is not closed runs to the end of the format; the index then stands on
            // the last character and the loop ends.
            if (end < 0) end = f.size() - 1;
            out += f.mid(i, end - i + 1);
            i = end;
        } else if (ch == 't') {
            qsizetype run = 1;
            while (i + run < f.size() && f[i + run] == 't') ++run;
            // A single t gives "A" and two or more give "AP". The index moves to the last t of the
            // run, and the loop's own step goes past it.
            out += run >= 2 ? "AP" : "A";
            i += run - 1;
        } else {
            out += ch;
        }
    }
    return out;
}

SystemTime ToSystemTime(const QDateTime& dt) {
    SystemTime t;
    QDate d = dt.date();
    QTime tm = dt.time();
    t.year = static_cast<uint16_t>(d.year());
    t.month = static_cast<uint16_t>(d.month());
    t.day = static_cast<uint16_t>(d.day());
    // Qt counts Monday as 1 up to Sunday as 7, while SystemTime follows the native count with
    // Sunday as 0. The remainder maps 7 to 0 and leaves the other days alone.
    t.dayOfWeek = static_cast<uint16_t>(d.dayOfWeek() % 7);
    t.hour = static_cast<uint16_t>(tm.hour());
    t.minute = static_cast<uint16_t>(tm.minute());
    t.second = static_cast<uint16_t>(tm.second());
    t.milliseconds = static_cast<uint16_t>(tm.msec());
    return t;
}

// The day of the week is not read, as it follows from the date. A month or day out of range, such
// as month 0, gives an invalid QDateTime.
QDateTime FromSystemTime(const SystemTime& t) {
    return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second, t.milliseconds));
}

class QtControl;

// Check boxes and radio buttons change state only through their items (and automatic radio groups).
class StateButtonCheck : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // Qt calls this during a click, before it emits clicked. Doing nothing here leaves the mark as
    // it was while the click is still reported, so the mark changes when SetCheck is called.
    void nextCheckState() override {}
};

class StateButtonRadio : public QRadioButton {
public:
    StateButtonRadio(QWidget* parent, bool automatic) : QRadioButton(parent), automatic_(automatic) {
        // Qt's own exclusivity would treat all radio buttons of one parent as a single group. The
        // groups here are bounded by WS_GROUP, so AutoCheckRadio does the clearing instead.
        setAutoExclusive(false);
    }
    std::function<void()> onAutoCheck;

protected:
    // Runs inside the click before clicked is emitted, so a sink that gets BN_CLICKED from an
    // automatic button already finds it checked. A button that is not automatic keeps its state.
    void nextCheckState() override {
        if (automatic_ && onAutoCheck) onAutoCheck();
    }

private:
    bool automatic_;
};

class DropDownCombo : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> onDropDown;
    // The callback comes before the list opens, so that entries which a sink adds on CBN_DROPDOWN
    // are there when it shows.
    void showPopup() override {
        if (onDropDown) onDropDown();
        QComboBox::showPopup();
    }
};

// Lends a QPainter to a custom window procedure in native terms. It holds a reference and a bare
// pointer, so it must not be kept beyond the paint event that made it.
class QtSurface : public PaintSurface {
public:
    explicit QtSurface(QPainter& painter, QWidget* widget) : painter_(painter), widget_(widget) {}
    void FillRect(const Rect& r, uint32_t color) override {
        if (r.Width() > 0 && r.Height() > 0)
            painter_.fillRect(r.left, r.top, r.Width(), r.Height(), ToQColor(color));
    }
    void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color) override {
        painter_.setPen(QPen(ToQColor(color), 1));
        painter_.drawLine(x1, y1, x2, y2);
    }
    void Text(int32_t x, int32_t y, const char* text, uint32_t color) override {
        painter_.setPen(ToQColor(color));
        // The given y is the top of the text, but Qt draws from the baseline, so the ascent is
        // added: with y 10 and an ascent of 12 the baseline is at 22.
        painter_.drawText(x, y + painter_.fontMetrics().ascent(), ShownLine(text));
    }
    // Only the button face has a colour of its own here; any other index answers the window
    // background. Both come from the widget's palette, so they follow SetColors.
    uint32_t SystemColor(int32_t index) override {
        return FromQColor(index == COLOR_BTNFACE ? widget_->palette().color(QPalette::Button)
                                                 : widget_->palette().color(QPalette::Window));
    }

private:
    QPainter& painter_;
    QWidget* widget_;
};

uint32_t MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    uint32_t keys = 0;
    if (buttons & Qt::LeftButton) keys |= MK_LBUTTON;
    if (buttons & Qt::RightButton) keys |= MK_RBUTTON;
    if (mods & Qt::ShiftModifier) keys |= MK_SHIFT;
    if (mods & Qt::ControlModifier) keys |= MK_CONTROL;
    return keys;
}

// Packs the point as a native message parameter, x in the low 16 bits and y in the next 16: (5, 3)
// gives 0x00030005. A coordinate of -1 is stored as 0xFFFF, so the receiver must read each half as
// a signed 16-bit value. WM_SIZE uses the same packing for width and height.
intptr_t PointParam(const QPoint& p) {
    return static_cast<intptr_t>((static_cast<uint32_t>(p.x()) & 0xFFFF) |
                                 ((static_cast<uint32_t>(p.y()) & 0xFFFF) << 16));
}

// A window of a custom class: every event becomes a message for its procedure.
class CustomWidget : public QWidget {
public:
    CustomWidget(QWidget* parent) : QWidget(parent) {
        // Without tracking, Qt sends mouse moves only while a button is held, and the procedure
        // would miss plain hovering.
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
    }
    ~CustomWidget() override {
        // The message goes out in the destructor body because proc is a member and still exists
        // there; it is destroyed after the body ends.
        if (proc) {
            DispatchScope scope;
            proc->OnMessage(WM_DESTROY, 0, 0);
        }
    }
    std::unique_ptr<CustomWindowProc> proc;

    intptr_t Send(uint32_t msg, uintptr_t w, intptr_t l) {
        // Answers 0 until the QtControl constructor has set proc, so Qt events that arrive before
        // that are dropped. A flag test on the answer, as with WM_GETDLGCODE, then reads as no
        // flags.
        if (!proc) return 0;
        DispatchScope scope;
        return proc->OnMessage(msg, w, l);
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(e);
            // Tab has to be caught here, since QWidget::event would use it to move the focus. The
            // procedure is asked first, and without one of the two flags the key moves the focus
            // as usual.
            if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                (Send(WM_GETDLGCODE, 0, 0) & (DLGC_WANTTAB | DLGC_WANTALLKEYS))) {
                keyPressEvent(key);
                return true;
            }
        }
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QtSurface surface(painter, this);
        // The pointer is cast to PaintSurface* before it becomes an integer, so the procedure must
        // turn it back into exactly that type. It is valid during this message only.
        Send(WM_PAINT, reinterpret_cast<uintptr_t>(static_cast<PaintSurface*>(&surface)), 0);
    }
    void resizeEvent(QResizeEvent*) override { Send(WM_SIZE, 0, PointParam(QPoint(width(), height()))); }
    void focusInEvent(QFocusEvent*) override { Send(WM_SETFOCUS, 0, 0); }
    void focusOutEvent(QFocusEvent*) override { Send(WM_KILLFOCUS, 0, 0); }
    void keyPressEvent(QKeyEvent* e) override {
        // Enter and Escape belong to the dialog's buttons unless the control asks for every key.
        const bool dialogKey =
            e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape;
        // An ignored key event travels on to the parent widget, which is how the dialog gets to
        // see it.
        if (dialogKey && !(Send(WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS)) return e->ignore();
        // WM_KEYDOWN goes out before the characters that the key produced. Of the characters below
        // 0x20 only Enter and Tab are passed on; Backspace, for example, reaches the procedure as
        // a key and not as a character.
        Send(WM_KEYDOWN, VirtualKeyOf(e->key()), 0);
        for (QChar ch : e->text())
            if (ch.unicode() >= 0x20 || ch == '\r' || ch == '\t') Send(WM_CHAR, ch.unicode(), 0);
    }
    void keyReleaseEvent(QKeyEvent* e) override { Send(WM_KEYUP, VirtualKeyOf(e->key()), 0); }
    void mouseMoveEvent(QMouseEvent* e) override {
        Send(WM_MOUSEMOVE, MouseKeys(e->buttons(), e->modifiers()), PointParam(e->position().toPoint()));
    }
    void mousePressEvent(QMouseEvent* e) override { Button(e, WM_LBUTTONDOWN, WM_RBUTTONDOWN); }
    void mouseReleaseEvent(QMouseEvent* e) override { Button(e, WM_LBUTTONUP, WM_RBUTTONUP); }
    // Qt sends this event in place of the second press, so a double click arrives as down, up,
    // double click and up, the order a native procedure expects.
    void mouseDoubleClickEvent(QMouseEvent* e) override { Button(e, WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK); }
    void leaveEvent(QEvent*) override { Send(WM_MOUSELEAVE, 0, 0); }

private:
    void Button(QMouseEvent* e, uint32_t left, uint32_t right) {
        if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton) return;
        Send(e->button() == Qt::LeftButton ? left : right, MouseKeys(e->buttons(), e->modifiers()),
             PointParam(e->position().toPoint()));
    }
};

// Stands for one control. Changes by the user run from a Qt signal or the event filter through
// Command, Notify or Report to the sink. Changes by the program come in through the setters, which
// block the widget's signals where one could otherwise come back as a command. Dialogs delete
// widgets on their own schedule, so methods test widget_ before using it.
class QtControl : public ControlWindow, public QObject {
public:
    QtControl(QWidget* dialog, const ControlTemplate& t, Kind kind, QRect pixels, QWidget* existing = nullptr)
        : pixels_(pixels), id_(t.id), className_(t.className), style_(t.style), kind_(kind) {
        // Make runs in the body and not in the initializer list because it reads kind_ and fills
        // pixels_, editField_ and view_, which must have been constructed by then. An existing
        // widget is the edit field of a combo box: its place and visibility belong to the box and
        // stay untouched.
        widget_ = existing ? existing : Make(dialog, t);
        if (!existing) {
            // Has to follow Make, which shortens pixels_ for a combo box.
            widget_->setGeometry(pixels_);
            if (kind == Kind::kRadio && (t.style & WS_GROUP)) widget_->setProperty("trelvoGroupStart", true);
            if (!(t.style & WS_VISIBLE)) widget_->setVisible(false);
            if (t.style & WS_DISABLED) widget_->setEnabled(false);
        }
        widget_->installEventFilter(this);
        widget_->setProperty("trelvoControlId", static_cast<uint>(id_));
        if (kind_ == Kind::kCustom) {
            // KindOf gave kCustom because the class was found, so the factory is there. The
            // procedure must be in place before the messages are sent, and it learns of its
            // creation before its size.
            Custom()->proc.reset(FindCustomClass(className_)(this));
            Custom()->Send(WM_CREATE, 0, 0);
            Custom()->Send(WM_SIZE, 0, PointParam(QPoint(widget_->width(), widget_->height())));
        }
    }
    ~QtControl() override {
        // The widget itself is not deleted here; it belongs to its Qt parent and may already be
        // gone.
        if (widget_) widget_->removeEventFilter(this);
    }

    QRect pixels_;  // the template rectangle in pixels
    QWidget* Widget() const { return widget_; }

    uint32_t Id() const override { return id_; }
    const std::string& ClassName() const override { return className_; }
    uint32_t Style() const override { return style_; }
    void SetSink(ControlSink* sink) override { sink_ = sink; }
    ControlSink* Sink() const override { return sink_; }

    void SetText(const char* text) override {
        if (!widget_) return;
        // Without the blocker, a text set by the program in a box of several lines would come back
        // to the sink as EN_CHANGE.
        QSignalBlocker block(widget_);
        const QString s = ShownLine(text);
        switch (kind_) {
            case Kind::kPush:
            case Kind::kCheck:
            case Kind::kRadio:
                static_cast<QAbstractButton*>(widget_.data())
                    ->setText(style_ & BS_MULTILINE ? ShownLines(text) : s);
                break;
            case Kind::kGroup:
                static_cast<QGroupBox*>(widget_.data())->setTitle(s);
                break;
            case Kind::kEdit:
            case Kind::kComboEdit:
                // A password shows as dots, and its text is the secret itself: it stands as given.
                static_cast<QLineEdit*>(widget_.data())
                    ->setText(style_ & ES_PASSWORD ? QString::fromUtf8(text ? text : "") : s);
                break;
            case Kind::kMultiEdit:
                static_cast<QPlainTextEdit*>(widget_.data())->setPlainText(FromCrLf(ShownLines(text)));
                break;
            case Kind::kStatic:
                static_cast<QLabel*>(widget_.data())->setText(LabelText(ShownLines(text)));
                break;
            case Kind::kCombo: {
                auto* combo = static_cast<QComboBox*>(widget_.data());
                // A drop-down list has no free text, so the call changes nothing there. The line
                // edit is an object of its own and needs its own blocker.
                if (combo->isEditable()) {
                    QSignalBlocker blockEdit(combo->lineEdit());
                    combo->setEditText(s);
                }
                break;
            }
            case Kind::kCustom:
                // The procedure gets the caller's pointer, which it must copy if it wants the text
                // beyond the message.
                Custom()->Send(WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text ? text : ""));
                break;
            default:
                // These widgets show no text of their own, so it is kept in text_, where GetText
                // finds it.
                text_ = s;
                widget_->setWindowTitle(s);
                break;
        }
    }

    std::string GetText() const override {
        if (!widget_) return {};
        switch (kind_) {
            case Kind::kPush:
            case Kind::kCheck:
            case Kind::kRadio:
                return static_cast<QAbstractButton*>(widget_.data())->text().toLocal8Bit().toStdString();
            case Kind::kGroup:
                return static_cast<QGroupBox*>(widget_.data())->title().toLocal8Bit().toStdString();
            case Kind::kEdit:
            case Kind::kComboEdit:
                return static_cast<QLineEdit*>(widget_.data())->text().toLocal8Bit().toStdString();
            case Kind::kMultiEdit:
                return ToCrLf(static_cast<QPlainTextEdit*>(widget_.data())->toPlainText());
            case Kind::kStatic:
                return static_cast<QLabel*>(widget_.data())->text().toLocal8Bit().toStdString();
            case Kind::kCombo:
                return static_cast<QComboBox*>(widget_.data())->currentText().toLocal8Bit().toStdString();
            case Kind::kCustom: {
                std::string buffer(8192, '\0');
                intptr_t n =
                    Custom()->Send(WM_GETTEXT, buffer.size(), reinterpret_cast<intptr_t>(buffer.data()));
                // The procedure's count is held to 0..8191 before it is used as a length: a
                // negative answer gives an empty string, and a longer text is cut at 8191
                // characters.
                buffer.resize(static_cast<size_t>(std::clamp<intptr_t>(n, 0, 8191)));
                return buffer;
            }
            default:
                return text_.toLocal8Bit().toStdString();
        }
    }

    void Enable(bool enable) override {
        if (widget_) widget_->setEnabled(enable);
    }
    bool IsEnabled() const override { return widget_ && widget_->isEnabled(); }
    void Show(bool show) override {
        if (widget_) widget_->setVisible(show);
    }
    // Asks whether the control itself was hidden, so a control in a dialog that has not been shown
    // yet counts as visible.
    bool IsVisible() const override { return widget_ && !widget_->isHidden(); }
    Rect GetRect() const override {
        if (!widget_) return {};
        QRect g = widget_->geometry();
        // Rect has its right and bottom edges one past the last pixel: left 10 and width 30 give
        // 40, where QRect::right() would say 39.
        return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    }
    void SetRect(const Rect& r) override {
        if (widget_) widget_->setGeometry(r.left, r.top, std::max(0, r.Width()), std::max(0, r.Height()));
    }
    Rect GetScreenRect() const override {
        if (!widget_) return {};
        QPoint p = widget_->mapToGlobal(QPoint(0, 0));
        return {p.x(), p.y(), p.x() + widget_->width(), p.y() + widget_->height()};
    }
    void SetFocus() override {
        if (widget_) widget_->setFocus(Qt::OtherFocusReason);
    }
    bool HasFocus() const override { return widget_ && widget_->hasFocus(); }
    void SetColors(uint32_t text, uint32_t back, uint32_t brush) override {
        if (!widget_) return;
        // Starts from the parent's palette and not the widget's own, so a colour left out with
        // kNoColor goes back to the dialog's and does not linger from an earlier call.
        QPalette palette = widget_->parentWidget() ? widget_->parentWidget()->palette() : QPalette();
        if (text != kNoColor) {
            palette.setColor(QPalette::WindowText, ToQColor(text));
            palette.setColor(QPalette::Text, ToQColor(text));
            palette.setColor(QPalette::ButtonText, ToQColor(text));
        }
        // A brush wins over the text background. With neither given, the widget does not paint a
        // background of its own.
        uint32_t fill = brush != kNoColor ? brush : back;
        if (fill != kNoColor) {
            palette.setColor(QPalette::Window, ToQColor(fill));
            palette.setColor(QPalette::Base, ToQColor(fill));
            palette.setColor(QPalette::Button, ToQColor(fill));
        }
        widget_->setAutoFillBackground(fill != kNoColor);
        widget_->setPalette(palette);
        widget_->update();
    }
    void SetFont(const char* face, int32_t pixelHeight, bool bold, bool italic, bool underline,
                 bool strikeOut) override {
        if (!widget_) return;
        QFont font(QString::fromLocal8Bit(face ? face : ""));
        // Qt accepts only pixel sizes above 0, so zero or a negative height becomes 1.
        font.setPixelSize(std::max(1, pixelHeight));
        font.setBold(bold);
        font.setItalic(italic);
        font.setUnderline(underline);
        font.setStrikeOut(strikeOut);
        widget_->setFont(font);
        widget_->update();
    }
    void Repaint() override {
        if (widget_) widget_->update();
    }

    void SetCheck(int32_t state) override {
        if (!widget_) return;
        QSignalBlocker block(widget_);
        if (kind_ == Kind::kCheck) {
            auto* box = static_cast<QCheckBox*>(widget_.data());
            if (state == BST_INDETERMINATE) box->setTristate(true);
            box->setCheckState(state == BST_CHECKED         ? Qt::Checked
                               : state == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                            : Qt::Unchecked);
        } else if (kind_ == Kind::kRadio || kind_ == Kind::kPush) {
            auto* button = static_cast<QAbstractButton*>(widget_.data());
            // A push button becomes checkable only while it is to look pressed. With state 0 it is
            // made plain again, or clicks on it would toggle it.
            button->setCheckable(kind_ == Kind::kRadio || state != 0);
            button->setChecked(state != 0);
        }
    }
    int32_t GetCheck() const override {
        if (!widget_) return 0;
        if (kind_ == Kind::kCheck) {
            auto s = static_cast<QCheckBox*>(widget_.data())->checkState();
            return s == Qt::Checked            ? BST_CHECKED
                   : s == Qt::PartiallyChecked ? BST_INDETERMINATE
                                               : BST_UNCHECKED;
        }
        if (kind_ == Kind::kRadio || kind_ == Kind::kPush)
            return static_cast<QAbstractButton*>(widget_.data())->isChecked() ? BST_CHECKED : BST_UNCHECKED;
        return 0;
    }

    bool SetImage(ImageKind kind, uint32_t resourceId, bool replaceGreen) override {
        QImage image = resourceId ? LoadImageResource(kind, resourceId) : QImage();
        ShowImage(image, replaceGreen);
        // Id 0 removes the picture and counts as success. An id that cannot be loaded removes the
        // picture too but answers false.
        return resourceId == 0 || !image.isNull();
    }
    bool SetImageFromFile(const char* path, bool replaceGreen) override {
        QImage image;
        // Unlike SetImage, a failure here returns before ShowImage, so the earlier picture stays.
        if (!path || !image.load(QString::fromLocal8Bit(path))) return false;
        ShowImage(image, replaceGreen);
        return true;
    }

    int32_t AddEntry(const char* text) override {
        const QString s = ShownRow(text);
        int32_t at = EntryCount();
        bool sorted =
            (kind_ == Kind::kList && (style_ & LBS_SORT)) || (kind_ == Kind::kCombo && (style_ & CBS_SORT));
        if (sorted) {
            at = 0;
            // Moves past each entry that sorts before or equal to the new one, ignoring case, so
            // equal entries keep the order they were added in: with "apple" and "Pear", a new
            // "pear" goes to 2. This counts on the entries being in order already, which
            // InsertEntry does not ensure.
            while (at < EntryCount() &&
                   QString::fromStdString(EntryText(at)).compare(s, Qt::CaseInsensitive) <= 0)
                ++at;
        }
        // Passes the raw text, as InsertEntry applies ShownRow itself and the conversion would
        // otherwise run twice.
        return InsertEntry(at, text);
    }
    int32_t InsertEntry(int32_t index, const char* text) override {
        if (!widget_) return -1;
        QSignalBlocker block(widget_);
        const QString s = ShownRow(text);
        // An index out of range goes to the nearer end: with three entries, -5 becomes 0 and 99
        // becomes 3. The index used is also the answer, and a control without entries answers -1.
        index = std::clamp(index, 0, EntryCount());
        if (kind_ == Kind::kCombo) {
            static_cast<QComboBox*>(widget_.data())->insertItem(index, s);
            return index;
        }
        if (kind_ == Kind::kList) {
            static_cast<QListWidget*>(widget_.data())->insertItem(index, s);
            return index;
        }
        return -1;
    }
    void DeleteEntry(int32_t index) override {
        if (!widget_ || index < 0 || index >= EntryCount()) return;
        QSignalBlocker block(widget_);
        if (kind_ == Kind::kCombo) static_cast<QComboBox*>(widget_.data())->removeItem(index);
        // takeItem removes the entry from the list and hands over its ownership, so it must be
        // deleted here.
        if (kind_ == Kind::kList) delete static_cast<QListWidget*>(widget_.data())->takeItem(index);
    }
    void ResetEntries() override {
        if (!widget_) return;
        QSignalBlocker block(widget_);
        if (kind_ == Kind::kCombo) static_cast<QComboBox*>(widget_.data())->clear();
        if (kind_ == Kind::kList) static_cast<QListWidget*>(widget_.data())->clear();
    }
    int32_t EntryCount() const override {
        if (!widget_) return 0;
        if (kind_ == Kind::kCombo) return static_cast<QComboBox*>(widget_.data())->count();
        if (kind_ == Kind::kList) return static_cast<QListWidget*>(widget_.data())->count();
        return 0;
    }
    std::string EntryText(int32_t index) const override {
        if (!widget_ || index < 0 || index >= EntryCount()) return {};
        if (kind_ == Kind::kCombo)
            return static_cast<QComboBox*>(widget_.data())->itemText(index).toLocal8Bit().toStdString();
        // The cast holds because other kinds count 0 entries and have already left at the range
        // test.
        return static_cast<QListWidget*>(widget_.data())->item(index)->text().toLocal8Bit().toStdString();
    }
    int32_t FindExact(const char* text) const override {
        const QString s = ShownRow(text);  // as the entries were shown
        // The first match wins when several entries read the same.
        for (int32_t i = 0; i < EntryCount(); ++i)
            if (QString::fromLocal8Bit(EntryText(i).c_str()).compare(s, Qt::CaseInsensitive) == 0) return i;
        return -1;
    }
    void SetCurrent(int32_t index) override {
        if (!widget_) return;
        QSignalBlocker block(widget_);
        // An index out of range means no selection.
        if (index < 0 || index >= EntryCount()) index = -1;
        if (kind_ == Kind::kCombo) {
            auto* combo = static_cast<QComboBox*>(widget_.data());
            // A combo box that is not editable has no line edit; QSignalBlocker accepts the null
            // pointer.
            QSignalBlocker blockEdit(combo->lineEdit());
            combo->setCurrentIndex(index);
        } else if (kind_ == Kind::kList) {
            auto* list = static_cast<QListWidget*>(widget_.data());
            // In a list with multiple selection other rows may still be selected, so they are
            // cleared first.
            list->clearSelection();
            if (index >= 0) {
                list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
            } else {
                list->setCurrentRow(-1);
            }
        }
    }
    int32_t GetCurrent() const override {
        if (!widget_) return -1;
        if (kind_ == Kind::kCombo) return static_cast<QComboBox*>(widget_.data())->currentIndex();
        if (kind_ == Kind::kList) {
            // Answers the first selected row and not the row with the keyboard focus; with rows 2
            // and 5 selected that is 2.
            auto rows = SelectedEntries();
            return rows.empty() ? -1 : rows.front();
        }
        return -1;
    }
    void SelectRange(bool select, int32_t first, int32_t last) override {
        if (!widget_ || kind_ != Kind::kList) return;
        QSignalBlocker block(widget_);
        auto* list = static_cast<QListWidget*>(widget_.data());
        // The range is cut to the entries there are: -3 to 99 on five entries covers 0 to 4. If
        // first is past last after that, nothing changes.
        first = std::max(first, 0);
        last = std::min(last, EntryCount() - 1);
        for (int32_t i = first; i <= last; ++i) list->item(i)->setSelected(select);
    }
    std::vector<int32_t> SelectedEntries() const override {
        std::vector<int32_t> rows;
        if (!widget_ || kind_ != Kind::kList) return rows;
        auto* list = static_cast<QListWidget*>(widget_.data());
        for (int32_t i = 0; i < list->count(); ++i)
            if (list->item(i)->isSelected()) rows.push_back(i);
        return rows;
    }
    void SetListWidth(int32_t pixels) override {
        if (widget_ && kind_ == Kind::kCombo)
            static_cast<QComboBox*>(widget_.data())->view()->setMinimumWidth(std::max(0, pixels));
    }
    ControlWindow* EditField() override { return editField_.get(); }

    int32_t LineCount() const override {
        if (!widget_) return 0;
        if (kind_ == Kind::kMultiEdit)
            return static_cast<QPlainTextEdit*>(widget_.data())->document()->blockCount();
        return 1;
    }
    int32_t LineIndex(int32_t line) const override {
        if (!widget_ || kind_ != Kind::kMultiEdit) return line == 0 ? 0 : -1;
        auto* doc = static_cast<QPlainTextEdit*>(widget_.data())->document();
        if (line < 0 || line >= doc->blockCount()) return -1;
        QTextBlock block = doc->findBlockByNumber(line);
        // Qt counts a break as one character, while the text that GetText gives has two. In "ab",
        // "cd", "e" the last line starts at 6 for Qt and at 8 here.
        return block.position() + line;  // every earlier line break is two characters
    }
    int32_t CaretIndex() const override {
        if (!widget_) return 0;
        if (kind_ == Kind::kMultiEdit) {
            QTextCursor cursor = static_cast<QPlainTextEdit*>(widget_.data())->textCursor();
            // Counts breaks as LineIndex does, so the column is the difference of the two: in
            // "ab", "cd" a caret before the d is at 4 for Qt and 5 here, one past the line's index
            // of 4.
            return cursor.position() + cursor.blockNumber();
        }
        if (kind_ == Kind::kEdit || kind_ == Kind::kComboEdit)
            return static_cast<QLineEdit*>(widget_.data())->cursorPosition();
        return 0;
    }
    void ScrollLines(int32_t lines) override {
        if (!widget_ || kind_ != Kind::kMultiEdit) return;
        QScrollBar* bar = static_cast<QPlainTextEdit*>(widget_.data())->verticalScrollBar();
        bar->setValue(bar->value() + lines);
    }
    void SetRedraw(bool redraw) override {
        if (widget_) widget_->setUpdatesEnabled(redraw);
    }

    void SetRange(int32_t min, int32_t max) override {
        if (!widget_) return;
        QSignalBlocker block(widget_);
        // The ends are kept as they were given while the widget gets them in order. After
        // SetRange(100, 0) the widget runs from 0 to 100 and GetRange still answers 100 and 0.
        rangeMin_ = min;
        rangeMax_ = max;
        switch (kind_) {
            case Kind::kProgress:
                static_cast<QProgressBar*>(widget_.data())->setRange(std::min(min, max), std::max(min, max));
                break;
            case Kind::kUpDown:
                static_cast<QSpinBox*>(widget_.data())->setRange(std::min(min, max), std::max(min, max));
                break;
            case Kind::kSlider:
                static_cast<QSlider*>(widget_.data())->setRange(std::min(min, max), std::max(min, max));
                break;
            case Kind::kScrollBar:
                ApplyScrollRange();
                break;
            default:
                break;
        }
    }
    void GetRange(int32_t* min, int32_t* max) const override {
        if (min) *min = rangeMin_;
        if (max) *max = rangeMax_;
    }
    void SetPos(int32_t pos) override {
        if (!widget_) return;
        QSignalBlocker block(widget_);
        switch (kind_) {
            case Kind::kProgress: {
                auto* bar = static_cast<QProgressBar*>(widget_.data());
                // QProgressBar ignores a value outside its range instead of limiting it, so it is
                // limited here: 150 in 0..100 shows as 100. The other widgets limit the value
                // themselves.
                bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
                break;
            }
            case Kind::kUpDown:
                static_cast<QSpinBox*>(widget_.data())->setValue(pos);
                break;
            case Kind::kSlider:
            case Kind::kScrollBar:
                static_cast<QAbstractSlider*>(widget_.data())->setValue(pos);
                break;
            default:
                break;
        }
    }
    int32_t GetPos() const override {
        if (!widget_) return 0;
        switch (kind_) {
            case Kind::kProgress:
                return static_cast<QProgressBar*>(widget_.data())->value();
            case Kind::kUpDown:
                return static_cast<QSpinBox*>(widget_.data())->value();
            case Kind::kSlider:
            case Kind::kScrollBar:
                // Reads where the thumb stands and not value(), because a scroll bar has tracking
                // off and its value lags behind while the thumb is dragged.
                return static_cast<QAbstractSlider*>(widget_.data())->sliderPosition();
            default:
                return 0;
        }
    }
    void SetPage(int32_t page) override {
        if (!widget_) return;
        QSignalBlocker block(widget_);
        // Kept as given for GetPage, while the widgets get a page step of at least 1.
        page_ = page;
        if (kind_ == Kind::kSlider) static_cast<QSlider*>(widget_.data())->setPageStep(std::max(1, page));
        if (kind_ == Kind::kScrollBar) ApplyScrollRange();
    }
    int32_t GetPage() const override { return page_; }
    void SetStep(int32_t step) override {
        if (!widget_) return;
        step_ = step;
        if (kind_ == Kind::kSlider) {
            auto* slider = static_cast<QSlider*>(widget_.data());
            slider->setTickInterval(std::max(0, step));
            slider->setTickPosition(step > 0 ? QSlider::TicksBelow : QSlider::NoTicks);
        }
    }

    void SetDateTime(const SystemTime& time) override {
        if (!widget_) return;
        QSignalBlocker block(widget_);
        QDateTime dt = FromSystemTime(time);
        if (kind_ == Kind::kDateTime) static_cast<QDateTimeEdit*>(widget_.data())->setDateTime(dt);
        if (kind_ == Kind::kCalendar)
            static_cast<QCalendarWidget*>(widget_.data())->setSelectedDate(dt.date());
    }
    SystemTime GetDateTime() const override {
        if (!widget_) return {};
        if (kind_ == Kind::kDateTime)
            return ToSystemTime(static_cast<QDateTimeEdit*>(widget_.data())->dateTime());
        if (kind_ == Kind::kCalendar)
            return ToSystemTime(
                QDateTime(static_cast<QCalendarWidget*>(widget_.data())->selectedDate(), QTime(0, 0)));
        return {};
    }
    void SetFormat(const char* format) override {
        if (!widget_ || kind_ != Kind::kDateTime) return;
        auto* picker = static_cast<QDateTimeEdit*>(widget_.data());
        const QString qtFormat = QtDateFormat(format);
        picker->setDisplayFormat(qtFormat);
        // Reading the format back tells whether the picker took it. If so, any text left from an
        // earlier call is cleared, or it would go on standing in for the minimum date.
        if (picker->displayFormat() == qtFormat) {
            picker->setSpecialValueText(QString());
            return;
        }
        // A format of quoted text alone shows that text in place of a value, as the native picker
        // does; the next value set shows again in the format it had.
        QString text = QString::fromLocal8Bit(format ? format : "");
        // A doubled quote is a literal one. It is parked as character 1 while the enclosing quotes
        // are removed and then put back: 'Don''t know' becomes Don't know.
        text.replace("''", QChar(1)).remove('\'').replace(QChar(1), '\'');
        QSignalBlocker block(picker);
        picker->setSpecialValueText(text);
        // Qt shows the special text only while the value is the minimum, so the value is moved
        // there. GetDateTime answers that minimum until another value is set.
        picker->setDateTime(picker->minimumDateTime());
    }

    CustomWindowProc* CustomProc() const override {
        return kind_ == Kind::kCustom && widget_ ? Custom()->proc.get() : nullptr;
    }

    // The view part is asked only while its widget exists, since the dialog may delete the widget
    // before this object. Other kinds have no view part and answer null, as the next four methods
    // do.
    ListViewWindow* ListView() override { return view_ && widget_ ? view_->ListView() : nullptr; }
    TreeViewWindow* TreeView() override { return view_ && widget_ ? view_->TreeView() : nullptr; }
    TabWindow* Tabs() override { return view_ && widget_ ? view_->Tabs() : nullptr; }
    ToolBarWindow* ToolBar() override { return view_ && widget_ ? view_->ToolBar() : nullptr; }
    HeaderWindow* Header() override { return view_ && widget_ ? view_->Header() : nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        // The day table inside a calendar is the one other object this filter is installed on, so
        // its keys are dealt with before the test for the control's own widget.
        if (watched != widget_ && kind_ == Kind::kCalendar && e->type() == QEvent::KeyPress)
            return PassDialogKey(static_cast<QKeyEvent*>(e));
        if (watched != widget_ || !sink_) return false;
        // An editable combo box keeps the keyboard focus itself and feeds its edit field; focus and
        // keys are the edit field's, as they are for the native control.
        if (editField_ && editField_->sink_ &&
            (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut || e->type() == QEvent::KeyPress))
            return editField_->eventFilter(editField_->widget_, e);
        switch (e->type()) {
            case QEvent::FocusIn:
                Report([&] { sink_->OnControlFocus(true); });
                break;
            case QEvent::FocusOut:
                // The focus call goes out before EN_KILLFOCUS. Each goes through Report on its
                // own, so the sink is tested again in case the first call took it away.
                Report([&] { sink_->OnControlFocus(false); });
                if (kind_ == Kind::kEdit || kind_ == Kind::kMultiEdit || kind_ == Kind::kComboEdit)
                    Report([&] { sink_->OnControlCommand(EN_KILLFOCUS, 0); });
                break;
            case QEvent::KeyPress: {
                uint32_t vk = VirtualKeyOf(static_cast<QKeyEvent*>(e)->key());
                bool swallow = false;
                // A key without a native code is not reported. When the sink answers true, the
                // widget does not get the key.
                if (vk) Report([&] { swallow = sink_->OnControlKeyDown(vk); });
                return swallow;
            }
            case QEvent::MouseButtonPress: {
                auto* mouse = static_cast<QMouseEvent*>(e);
                if (mouse->button() == Qt::LeftButton) {
                    QPoint p = mouse->position().toPoint();
                    Report([&] { sink_->OnControlMouseDown(p.x(), p.y()); });
                }
                break;
            }
            default:
                break;
        }
        return false;
    }

private:
    // Enter and Escape go to the dialog's buttons, as a dialog hands them to a control that does not
    // ask for every key.
    bool PassDialogKey(QKeyEvent* key) {
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter && key->key() != Qt::Key_Escape)
            return false;
        // Sent to the window directly, and true is returned so that the day table does not act on
        // the key as well.
        QCoreApplication::sendEvent(widget_->window(), key);
        return true;
    }
    template <typename F>
    void Report(F&& call) {
        // The calls this class makes to its sink pass through here, which gives them one test for
        // a missing sink and a DispatchScope around the handler.
        if (!sink_) return;
        DispatchScope scope;
        call();
    }
    void Command(uint32_t code, int32_t arg) {
        Report([&] { sink_->OnControlCommand(code, arg); });
    }
    void Notify(int32_t code) {
        Report([&] { sink_->OnControlNotify(code); });
    }

    // Valid only for kCustom with a live widget; the cast itself checks neither.
    CustomWidget* Custom() const { return static_cast<CustomWidget*>(widget_.data()); }

    void ShowImage(QImage image, bool replaceGreen) {
        if (!widget_) return;
        // The image is taken by value because this recolours it in place. The button colour of the
        // moment is used, so a later SetColors does not recolour a picture already shown.
        if (!image.isNull() && replaceGreen) ReplaceGreen(image, widget_->palette().color(QPalette::Button));
        QPixmap pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
        // Chosen by the widget's real type, so any button or label can carry a picture and other
        // widgets ignore the call. A null image clears the one shown.
        if (auto* button = qobject_cast<QAbstractButton*>(widget_.data())) {
            button->setIcon(QIcon(pixmap));
            if (!pixmap.isNull()) button->setIconSize(pixmap.size());
        } else if (auto* label = qobject_cast<QLabel*>(widget_.data())) {
            label->setPixmap(pixmap);
        }
    }

    // A native scroll bar ranges over min..max with a page; its thumb stops at max - page + 1.
    void ApplyScrollRange() {
        auto* bar = static_cast<QScrollBar*>(widget_.data());
        int32_t lo = std::min(rangeMin_, rangeMax_);
        int32_t hi = std::max(rangeMin_, rangeMax_);
        int32_t page = std::max(page_, 0);
        // With 0..99 and a page of 10 the thumb stops at 90; with no page it stops at 99. The
        // difference is taken in 64 bits so that extreme ranges do not overflow, and a page larger
        // than the range leaves the single position lo.
        int64_t top = static_cast<int64_t>(hi) - std::max(page - 1, 0);
        bar->setRange(lo, static_cast<int32_t>(std::max<int64_t>(lo, top)));
        bar->setPageStep(std::max(page, 1));
    }

    QWidget* Make(QWidget* dialog, const ControlTemplate& t);
    void AutoCheckRadio();

    uint32_t id_;
    std::string className_;
    uint32_t style_;
    Kind kind_;
    // Becomes null by itself when Qt deletes the widget, for instance together with its dialog.
    QPointer<QWidget> widget_;
    // Not owned. While it is null, events pass to the widget without a report.
    ControlSink* sink_ = nullptr;
    QString text_;
    // The range starts as the 0 to 100 that Make gives the widgets.
    int32_t rangeMin_ = 0, rangeMax_ = 100, page_ = 0, step_ = 0;
    // Set for an editable combo box only. It is owned here, while the line edit it drives belongs
    // to the combo box.
    std::unique_ptr<QtControl> editField_;
    std::unique_ptr<ViewPart> view_;
};

// Creates the widget for kind_ and connects its signals with this object as the context, so the
// connections end when it is destroyed. Position, visibility and enabling are left to the
// constructor.
QWidget* QtControl::Make(QWidget* dialog, const ControlTemplate& t) {
    QString text = QString::fromLocal8Bit(t.text.c_str());
    switch (kind_) {
        case Kind::kPush: {
            auto* button = new QPushButton(text, dialog);
            // In a dialog Qt would make each push button a candidate for the default button, which
            // Enter presses while it has the focus.
            button->setAutoDefault(false);
            connect(button, &QPushButton::clicked, this, [this] { Command(BN_CLICKED, 0); });
            return button;
        }
        case Kind::kCheck: {
            auto* box = new StateButtonCheck(text, dialog);
            connect(box, &QCheckBox::clicked, this, [this] { Command(BN_CLICKED, 0); });
            return box;
        }
        case Kind::kRadio: {
            auto* radio = new StateButtonRadio(dialog, (t.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON);
            radio->setText(text);
            radio->onAutoCheck = [this] { AutoCheckRadio(); };
            connect(radio, &QRadioButton::clicked, this, [this] { Command(BN_CLICKED, 0); });
            return radio;
        }
        case Kind::kGroup: {
            auto* group = new QGroupBox(LabelText(text), dialog);
            group->setFocusPolicy(Qt::NoFocus);
            // The box is a sibling of the controls drawn inside it, so without this it could take
            // clicks meant for a control it overlaps.
            group->setAttribute(Qt::WA_TransparentForMouseEvents);
            return group;
        }
        case Kind::kEdit: {
            auto* edit = new QLineEdit(text, dialog);
            if (t.style & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
            edit->setReadOnly(t.style & ES_READONLY);
            if (t.style & ES_CENTER) edit->setAlignment(Qt::AlignHCenter);
            if (t.style & ES_RIGHT) edit->setAlignment(Qt::AlignRight);
            // textEdited comes from typing only and not from setText.
            connect(edit, &QLineEdit::textEdited, this, [this] { Command(EN_CHANGE, 0); });
            return edit;
        }
        case Kind::kMultiEdit: {
            auto* edit = new LineTipTextEdit(dialog);
            edit->setPlainText(FromCrLf(text));
            edit->setReadOnly(t.style & ES_READONLY);
            edit->setTabChangesFocus(true);
            if (t.style & ES_AUTOHSCROLL) edit->setLineWrapMode(QPlainTextEdit::NoWrap);
            // QPlainTextEdit has no signal for typing alone; this one also fires for setPlainText,
            // which is why it is connected after the first text and SetText blocks signals.
            connect(edit, &QPlainTextEdit::textChanged, this, [this] { Command(EN_CHANGE, 0); });
            return edit;
        }
        case Kind::kStatic: {
            auto* label = new QLabel(LabelText(text), dialog);
            // A name in angle brackets is text: as rich text it would be markup, an image loaded
            // from the path it names, or nothing at all.
            label->setTextFormat(Qt::PlainText);
            uint32_t type = t.style & SS_TYPEMASK;
            label->setAlignment((type == SS_CENTER  ? Qt::AlignHCenter
                                 : type == SS_RIGHT ? Qt::AlignRight
                                                    : Qt::AlignLeft) |
                                Qt::AlignTop);
            // The left, centred and right types come first in the native numbering and break their
            // lines at the edge; later types stay on one line.
            label->setWordWrap(type <= SS_RIGHT);
            return label;
        }
        case Kind::kPicture:
            return new QLabel(dialog);
        case Kind::kFrame: {
            auto* frame = new QFrame(dialog);
            frame->setFrameShape(QFrame::Box);
            return frame;
        }
        case Kind::kCombo: {
            auto* combo = new DropDownCombo(dialog);
            // The low two bits of the style hold the combo box type, and only the drop-down list
            // has no edit field.
            combo->setEditable((t.style & 3) != CBS_DROPDOWNLIST);
            // By default Qt would add typed text to the entries on Enter.
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->onDropDown = [this] { Command(CBN_DROPDOWN, 0); };
            // activated comes from a choice by the user, even of the entry already chosen, and not
            // from SetCurrent.
            connect(combo, qOverload<int>(&QComboBox::activated), this,
                    [this] { Command(CBN_SELCHANGE, 0); });
            if (QLineEdit* edit = combo->lineEdit()) {
                connect(edit, &QLineEdit::textEdited, this, [this] { Command(CBN_EDITCHANGE, 0); });
                // The edit field gets the combo box's own id. It takes its sink separately,
                // through EditField().
                ControlTemplate editTemplate{t.id, "Edit", "", 0, 0, 0, 0, WS_CHILD | WS_VISIBLE};
                editField_ =
                    std::make_unique<QtControl>(nullptr, editTemplate, Kind::kComboEdit, QRect(), edit);
            }
            // The template height includes the dropped-down list; the closed box keeps its natural height.
            pixels_.setHeight(std::min(pixels_.height(), combo->sizeHint().height()));
            return combo;
        }
        case Kind::kList: {
            auto* list = new QListWidget(dialog);
            list->setSelectionMode((t.style & LBS_EXTENDEDSEL)   ? QAbstractItemView::ExtendedSelection
                                   : (t.style & LBS_MULTIPLESEL) ? QAbstractItemView::MultiSelection
                                                                 : QAbstractItemView::SingleSelection);
            // This signal also fires when the program changes the selection, so SetCurrent and
            // SelectRange block signals.
            connect(list, &QListWidget::itemSelectionChanged, this, [this] { Command(LBN_SELCHANGE, 0); });
            connect(list, &QListWidget::itemDoubleClicked, this, [this] { Command(LBN_DBLCLK, 0); });
            return list;
        }
        case Kind::kProgress: {
            auto* bar = new QProgressBar(dialog);
            bar->setTextVisible(false);
            bar->setRange(0, 100);
            bar->setValue(0);
            return bar;
        }
        case Kind::kUpDown: {
            auto* spin = new QSpinBox(dialog);
            spin->setRange(0, 100);
            // Connected after the range is set, so building the control reports nothing. Later
            // changes by the program are kept quiet by the blockers in SetPos and SetRange.
            connect(spin, qOverload<int>(&QSpinBox::valueChanged), this,
                    [this](int value) { Command(SB_THUMBPOSITION, value); });
            return spin;
        }
        case Kind::kSlider:
        case Kind::kScrollBar: {
            // The vertical flag is a different style constant for each of the two classes, so the
            // kind must decide which is tested.
            bool vertical = kind_ == Kind::kSlider ? (t.style & TBS_VERT) : (t.style & SBS_VERT);
            QAbstractSlider* slider;
            if (kind_ == Kind::kSlider) {
                slider = new QSlider(vertical ? Qt::Vertical : Qt::Horizontal, dialog);
            } else {
                slider = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, dialog);
                // With tracking off, value() keeps the old position while the thumb moves. The
                // handlers below need that old value to put the thumb back.
                slider->setTracking(false);
            }
            slider->setRange(0, 100);
            bool isBar = kind_ == Kind::kScrollBar;
            connect(slider, &QAbstractSlider::actionTriggered, this, [this, slider, isBar](int action) {
                if (action == QAbstractSlider::SliderNoAction) return;
                // Qt emits this signal with the new thumb position set but the value not yet
                // changed, so the position is read before the thumb is put back. At value 10, a
                // step down reports SB_LINEDOWN with 11 and the bar stays at 10 until SetPos(11).
                int32_t pos = slider->sliderPosition();
                // A native scroll bar stays where it is until its form moves it.
                if (isBar && action != QAbstractSlider::SliderMove)
                    slider->setSliderPosition(slider->value());
                Command(ScrollCodeOfAction(action), pos);
            });
            connect(slider, &QAbstractSlider::sliderReleased, this, [this, slider, isBar] {
                // Again read before the thumb goes back, so the sink learns where it was dropped.
                // The blocker keeps the way back from being reported, and SB_ENDSCROLL follows as
                // the last code of the drag.
                int32_t pos = slider->sliderPosition();
                if (isBar) {
                    QSignalBlocker block(slider);
                    slider->setSliderPosition(slider->value());
                }
                Command(SB_THUMBPOSITION, pos);
                Command(SB_ENDSCROLL, 0);
            });
            return slider;
        }
        case Kind::kDateTime: {
            auto* picker = new QDateTimeEdit(QDateTime::currentDateTime(), dialog);
            // The start of the native file time range; Qt's own minimum is later. SetFormat also
            // uses this minimum to show a text in place of a date.
            picker->setMinimumDate(QDate(1601, 1, 1));
            // DTS_TIMEFORMAT has more than one bit, so the whole value is compared; testing for
            // any bit would take other styles for it.
            picker->setDisplayFormat((t.style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT ? "HH:mm:ss"
                                     : (t.style & DTS_LONGDATEFORMAT)             ? "dddd, d MMMM yyyy"
                                                                                  : "yyyy-MM-dd");
            connect(picker, &QDateTimeEdit::dateTimeChanged, this, [this] { Notify(DTN_DATETIMECHANGE); });
            return picker;
        }
        case Kind::kCalendar: {
            auto* calendar = new QCalendarWidget(dialog);
            calendar->setMinimumDate(QDate(1601, 1, 1));
            // Its day table has the keyboard and keeps Enter: the dialog's buttons get it (below).
            if (auto* days = calendar->findChild<QAbstractItemView*>()) days->installEventFilter(this);
            // A double click on a day emits activated in addition to clicked, so one choice may be
            // reported more than once.
            connect(calendar, &QCalendarWidget::clicked, this, [this] { Notify(MCN_SELECT); });
            connect(calendar, &QCalendarWidget::activated, this, [this] { Notify(MCN_SELECT); });
            return calendar;
        }
        case Kind::kCustom: {
            // The procedure is not attached here: its factory takes the control itself, so the
            // constructor does that once widget_ is set.
            auto* custom = new CustomWidget(dialog);
            return custom;
        }
        case Kind::kView:
            // The view part is kept for its typed interface, while the dialog is the parent of its
            // widget.
            view_ = MakeViewPart(dialog, t, this);
            return view_->Widget();
        default: {
            auto* frame = new QFrame(dialog);
            text_ = text;
            return frame;
        }
    }
}

// An automatic radio button checks itself and clears the other automatic radio buttons of its group:
// the run of radio buttons around it in tab order, bounded by controls with WS_GROUP.
void QtControl::AutoCheckRadio() {
    QWidget* dialog = widget_ ? widget_->parentWidget() : nullptr;
    static_cast<QAbstractButton*>(widget_.data())->setChecked(true);
    if (!dialog) return;
    // Takes direct children only, in the order they were added to the dialog, which stands for the
    // tab order here.
    QList<QRadioButton*> radios = dialog->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
    qsizetype self = radios.indexOf(static_cast<QRadioButton*>(widget_.data()));
    auto groupStart = [](QRadioButton* r) { return r->property("trelvoGroupStart").toBool(); };
    for (qsizetype i = self + 1; i < radios.size() && !groupStart(radios[i]); ++i)
        radios[i]->setChecked(false);
    // The test is on the button being left, so the group's first button is cleared too before the
    // walk stops. With A and D starting groups in A, B, C, D, a click on C clears B and A, and the
    // forward walk stops at D. Clearing does not emit clicked, so no BN_CLICKED goes out for
    // these.
    for (qsizetype i = self; i > 0 && !groupStart(radios[i]); --i) radios[i - 1]->setChecked(false);
}

}  // namespace

// The up codes also stand for left and the down codes for right, so one mapping serves both
// directions. An action without a case counts as the end of scrolling.
uint32_t ScrollCodeOfAction(int action) {
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            return SB_LINEUP;
        case QAbstractSlider::SliderSingleStepAdd:
            return SB_LINEDOWN;
        case QAbstractSlider::SliderPageStepSub:
            return SB_PAGEUP;
        case QAbstractSlider::SliderPageStepAdd:
            return SB_PAGEDOWN;
        case QAbstractSlider::SliderToMinimum:
            return SB_TOP;
        case QAbstractSlider::SliderToMaximum:
            return SB_BOTTOM;
        case QAbstractSlider::SliderMove:
            return SB_THUMBTRACK;
        default:
            return SB_ENDSCROLL;
    }
}

bool RegisterCustomWindowClass(const std::string& className, CustomClassFactory factory) {
    // Refuses a name already taken in any letter case, so the first registration stands. A class
    // must be registered before its controls are created, or KindOf makes them generic frames.
    if (className.empty() || !factory || FindCustomClass(className)) return false;
    CustomClasses()[className] = std::move(factory);
    return true;
}

ControlWindow* CreateControlWindow(QWidget* dialog, const ControlTemplate& t) {
    int32_t baseX = 0, baseY = 0;
    DialogBaseUnits(dialog->font(), &baseX, &baseY);
    // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
    // base height; the added 2 and 4 round to the nearest pixel. With a base width of 7, 50 units
    // give 352 / 4 = 88. The product is taken in 64 bits so that it cannot overflow.
    auto toX = [&](int v) { return static_cast<int>((static_cast<int64_t>(v) * baseX + 2) / 4); };
    auto toY = [&](int v) { return static_cast<int>((static_cast<int64_t>(v) * baseY + 4) / 8); };
    QRect pixels(toX(t.x), toY(t.y), toX(t.cx), toY(t.cy));
    return new QtControl(dialog, t, KindOf(t), pixels);
}

// Places the control by the given pixels and ignores the template's own rectangle, which is in
// dialog units. A negative width or height becomes 0.
ControlWindow* CreateControlWindowAt(QWidget* dialog, const ControlTemplate& t, const Rect& pixels) {
    return new QtControl(
        dialog, t, KindOf(t),
        QRect(pixels.left, pixels.top, std::max(0, pixels.Width()), std::max(0, pixels.Height())));
}

void DeleteControlWindow(ControlWindow* control) {
    // The pointer must come from one of the two functions above, since the cast does not check it.
    // Null is allowed, and the Qt widget is left to its parent.
    delete static_cast<QtControl*>(control);
}

// Null comes back for a null control and also for one whose widget Qt has already deleted. The
// same unchecked cast applies.
QWidget* WidgetOf(const ControlWindow* control) {
    return control ? static_cast<const QtControl*>(control)->Widget() : nullptr;
}

}  // namespace win
