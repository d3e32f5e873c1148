// The toolbar: image buttons that push, check, or check one of a group; and the column header of grids.

#include <QHeaderView>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolBar>
#include <algorithm>

#include "forms/window/QtWindowLayer.h"
#include "forms/window/ShownText.h"
#include "forms/window/WinDefs.h"

namespace win {
namespace {

// Wraps two Qt widgets for the form: a bar of icon buttons addressed by command number, and a
// horizontal column header with titles and widths. On the bar, pictures and strings have to be
// loaded before the buttons, because AddButton looks both up by index at once and puts them into
// the new action. A click on a button reaches the owner through CommandSink, and a column resize
// through NotifySink. Checks set from code and widths set through SetItems are not reported back.
class ToolBarPart : public QObject, public ViewPart, public ToolBarWindow {
public:
    ToolBarPart(QWidget* dialog, ControlWindow* owner) : owner_(owner), bar_(new QToolBar(dialog)) {
        bar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
        bar_->setIconSize(QSize(16, 16));
    }
    QWidget* Widget() const override { return bar_; }
    ToolBarWindow* ToolBar() override { return this; }

    // The common controls' standard bitmaps, drawn from the style's own pictures.
    void SetStandardImages(uint32_t) override {
        images_.clear();
        // The argument is not used. The image index given to AddButton is a position in this list,
        // so its order matters: index 2 is the save picture.
        for (QStyle::StandardPixmap p :
             {QStyle::SP_FileDialogNewFolder, QStyle::SP_DirOpenIcon, QStyle::SP_DialogSaveButton,
              QStyle::SP_DialogDiscardButton, QStyle::SP_DialogApplyButton, QStyle::SP_ArrowBack,
              QStyle::SP_ArrowForward, QStyle::SP_TrashIcon, QStyle::SP_FileDialogDetailedView,
              QStyle::SP_FileDialogListView, QStyle::SP_FileDialogContentsView, QStyle::SP_BrowserReload,
              QStyle::SP_MessageBoxQuestion, QStyle::SP_FileDialogInfoView, QStyle::SP_DialogHelpButton})
            images_.push_back(bar_->style()->standardIcon(p).pixmap(16, 16));
    }
    void SetStripImages(uint32_t bitmapId, int32_t count) override {
        images_ = StripImages(bitmapId, count, bar_->palette().color(QPalette::Button));
        // Buttons take the size of the first picture; an empty strip leaves the size as it was.
        if (!images_.empty()) bar_->setIconSize(images_.front().size());
    }
    void AddStrings(const char* strings) override {
        // Bounded: a list without its second NUL ends after 64 KiB.
        for (size_t total = 0; strings && *strings && total < 65536;) {
            std::string text(strings);
            // Strings of a later call go behind the earlier ones, so indexes already in use keep
            // their meaning.
            strings_.push_back(text);
            total += text.size() + 1;
            // Steps over the text and its NUL. For "Cut" and "Copy" the total goes to 4 and then
            // 9, and the empty string behind them ends the loop.
            strings += text.size() + 1;
        }
    }
    void AddButton(uint32_t command, int32_t image, ButtonStyle style, int32_t stringIndex) override {
        // An index outside the list, such as -1, gives the button an empty text.
        QString text = stringIndex >= 0 && stringIndex < static_cast<int32_t>(strings_.size())
                           ? ShownLine(strings_[static_cast<size_t>(stringIndex)].c_str())
                           : QString();
        QAction* action = bar_->addAction(text);
        // Find looks for this number; if two buttons share a command, the first one on the bar is
        // found.
        action->setData(static_cast<uint>(command));
        action->setToolTip(text);
        // The icon is settled here: filling images_ again later does not change buttons already
        // added.
        if (image >= 0 && image < static_cast<int32_t>(images_.size()))
            action->setIcon(QIcon(images_[static_cast<size_t>(image)]));
        if (style != ButtonStyle::kPush) action->setCheckable(true);
        action->setProperty("trelvoOption", style == ButtonStyle::kCheckGroup);
        // Qt has toggled a checkable button by the time this signal arrives, so an option clicked
        // while pressed is already up. CheckOption presses it again before the owner is told, so
        // that ButtonChecked answers correctly during the call. Setting a check from code does not
        // emit this signal.
        connect(action, &QAction::triggered, this, [this, action, command] {
            if (IsOption(action)) CheckOption(action);
            CommandSink(owner_, BN_CLICKED, static_cast<int32_t>(command));
        });
    }
    void DeleteAllButtons() override {
        // The loop runs over a list returned by value, and a deleted action leaves the bar by
        // itself. Pictures and strings stay for buttons added afterwards.
        for (QAction* action : bar_->actions()) delete action;
    }
    std::string ButtonText(int32_t position) const override {
        QList<QAction*> actions = bar_->actions();
        // Goes by position on the bar, not by command; a position outside it gives an empty
        // string.
        return position >= 0 && position < actions.size()
                   ? actions[position]->text().toLocal8Bit().toStdString()
                   : std::string();
    }
    void EnableButton(uint32_t command, bool enable) override {
        if (QAction* a = Find(command)) a->setEnabled(enable);
    }
    void CheckButton(uint32_t command, bool check) override {
        QAction* a = Find(command);
        if (!a) return;
        // Pressing an option has to release its neighbours. Unchecking one takes the plain path
        // below and can leave its group with none pressed.
        if (check && IsOption(a)) {
            CheckOption(a);
            return;
        }
        QSignalBlocker block(a);
        a->setChecked(check);
    }
    bool ButtonChecked(uint32_t command) const override {
        QAction* a = Find(command);
        return a && a->isChecked();
    }

private:
    static bool IsOption(const QAction* a) { return a->property("trelvoOption").toBool(); }
    // An option button stays pressed when clicked again, and releases the other options of its group:
    // the option buttons next to it, up to the first button of another kind.
    void CheckOption(QAction* pressed) {
        const QList<QAction*> actions = bar_->actions();
        const qsizetype at = actions.indexOf(pressed);
        if (at < 0) return;
        // Widens the range in both directions while the neighbour is an option. With push, option,
        // option, option, push and the middle one pressed, at is 2, first becomes 1 and last 3.
        qsizetype first = at, last = at;
        while (first > 0 && IsOption(actions[first - 1])) --first;
        while (last + 1 < actions.size() && IsOption(actions[last + 1])) ++last;
        for (qsizetype i = first; i <= last; ++i) {
            QSignalBlocker block(actions[i]);
            actions[i]->setChecked(actions[i] == pressed);
        }
    }
    QAction* Find(uint32_t command) const {
        for (QAction* a : bar_->actions())
            if (a->data().toUInt() == command) return a;
        return nullptr;
    }

    ControlWindow* owner_;
    QToolBar* bar_;
    std::vector<QPixmap> images_;
    std::vector<std::string> strings_;
};

// Keeps the titles in a model that belongs to the header widget, and tells the owner when a
// section changes its width by other means than SetItems.
class HeaderPart : public QObject, public ViewPart, public HeaderWindow {
public:
    HeaderPart(QWidget* dialog, ControlWindow* owner)
        : owner_(owner),
          header_(new QHeaderView(Qt::Horizontal, dialog)),
          model_(new QStandardItemModel(header_)) {
        header_->setModel(model_);
        header_->setStretchLastSection(false);
        header_->setSectionsClickable(true);
        connect(header_, &QHeaderView::sectionResized, this, [this] {
            if (!setting_) NotifySink(owner_, HDN_ITEMCHANGEDA);
        });
    }
    QWidget* Widget() const override { return header_; }
    HeaderWindow* Header() override { return this; }

    void SetItems(const std::vector<std::string>& titles, const std::vector<int32_t>& widths) override {
        // resizeSection emits the same signal as the user's dragging; the flag keeps the owner
        // from hearing of widths it has just set.
        setting_ = true;
        model_->clear();
        model_->setColumnCount(static_cast<int>(titles.size()));
        for (size_t i = 0; i < titles.size(); ++i) {
            model_->setHorizontalHeaderItem(static_cast<int>(i),
                                            new QStandardItem(ShownRow(titles[i].c_str())));
            // A negative width becomes 0, and a title without a matching width keeps the header's
            // default.
            if (i < widths.size()) header_->resizeSection(static_cast<int>(i), std::max(0, widths[i]));
        }
        setting_ = false;
    }
    int32_t ItemCount() const override { return header_->count(); }
    // The left edge is counted in the visible area, so it shifts when the header is scrolled.
    // Unscrolled, left to right, with widths 80 and 50, index 1 gives 80 and 50; an index out of
    // range gives 0 and 0.
    void ItemExtent(int32_t index, int32_t* left, int32_t* width) const override {
        *left = index >= 0 && index < header_->count() ? header_->sectionViewportPosition(index) : 0;
        *width = index >= 0 && index < header_->count() ? header_->sectionSize(index) : 0;
    }

private:
    ControlWindow* owner_;
    // Must stay declared before model_, whose construction already uses it as the parent.
    QHeaderView* header_;
    QStandardItemModel* model_;
    bool setting_ = false;
};

}  // namespace

std::unique_ptr<ViewPart> MakeToolBarPart(QWidget* dialog, const ControlTemplate&, ControlWindow* owner) {
    // The caller owns the part, while the widget inside is a child of the dialog.
    return std::make_unique<ToolBarPart>(dialog, owner);
}

std::unique_ptr<ViewPart> MakeHeaderPart(QWidget* dialog, const ControlTemplate&, ControlWindow* owner) {
    return std::make_unique<HeaderPart>(dialog, owner);
}

}  // namespace win
