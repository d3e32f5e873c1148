// The tab control: a row of tabs over a framed page area. The pages are dialogs of their own that the
// form lays over the page area.

#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <algorithm>

#include "forms/window/QtWindowLayer.h"
#include "forms/window/ShownText.h"
#include "forms/window/WinDefs.h"

namespace win {
namespace {

// Paints the page frame under the tabs.
class TabFrame : public QWidget {
public:
    explicit TabFrame(QWidget* parent) : QWidget(parent), bar_(new QTabBar(this)) {
        bar_->setDrawBase(false);
        bar_->setExpanding(false);
    }
    QTabBar* Bar() const { return bar_; }
    // The height of a row of tabs, also while there are none yet.
    int BarHeight() const { return std::max(bar_->sizeHint().height(), fontMetrics().height() + 10); }
    void PlaceBar() { bar_->setGeometry(0, 0, width(), BarHeight()); }

protected:
    void resizeEvent(QResizeEvent*) override { PlaceBar(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QStyleOptionTabWidgetFrame option;
        option.initFrom(this);
        option.rect = QRect(0, BarHeight() - 1, width(), height() - BarHeight() + 1);
        style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, this);
    }

private:
    QTabBar* bar_;
};

class TabPart : public QObject, public ViewPart, public TabWindow {
public:
    TabPart(QWidget* dialog, ControlWindow* owner) : owner_(owner), frame_(new TabFrame(dialog)) {
        connect(frame_->Bar(), &QTabBar::currentChanged, this, [this] {
            noCurrent_ = false;
            NotifySink(owner_, TCN_SELCHANGE);
        });
        // With no current tab the bar still marks one: a click on it makes it current.
        connect(frame_->Bar(), &QTabBar::tabBarClicked, this, [this](int index) {
            if (!noCurrent_ || index < 0 || index != frame_->Bar()->currentIndex()) return;
            noCurrent_ = false;
            NotifySink(owner_, TCN_SELCHANGE);
        });
    }
    QWidget* Widget() const override { return frame_; }
    TabWindow* Tabs() override { return this; }

    void InsertTab(int32_t index, const char* text) override {
        QSignalBlocker block(frame_->Bar());
        frame_->Bar()->insertTab(index, ShownLine(text));
        frame_->PlaceBar();
    }
    void SetTabText(int32_t index, const char* text) override {
        frame_->Bar()->setTabText(index, ShownLine(text));
    }
    // Deleting the current tab leaves no tab current (the bar would pick a neighbour unasked).
    void DeleteTab(int32_t index) override {
        QSignalBlocker block(frame_->Bar());
        const bool wasCurrent = index == CurrentTab();
        frame_->Bar()->removeTab(index);
        if (wasCurrent) noCurrent_ = true;
    }
    void DeleteAllTabs() override {
        QSignalBlocker block(frame_->Bar());
        while (frame_->Bar()->count() > 0) frame_->Bar()->removeTab(0);
        noCurrent_ = false;
    }
    int32_t TabCount() const override { return frame_->Bar()->count(); }
    int32_t CurrentTab() const override { return noCurrent_ ? -1 : frame_->Bar()->currentIndex(); }
    void SetCurrentTab(int32_t index) override {
        if (index < 0 || index >= frame_->Bar()->count()) return;
        QSignalBlocker block(frame_->Bar());
        frame_->Bar()->setCurrentIndex(index);
        noCurrent_ = false;
    }
    Rect DisplayArea(const Rect& r) const override {
        const int32_t border = 4;
        Rect area{r.left + border, r.top + frame_->BarHeight() + border, r.right - border, r.bottom - border};
        if (area.right < area.left) area.right = area.left;
        if (area.bottom < area.top) area.bottom = area.top;
        return area;
    }

private:
    ControlWindow* owner_;
    TabFrame* frame_;
    bool noCurrent_ = false;
};

}  // namespace

std::unique_ptr<ViewPart> MakeTabPart(QWidget* dialog, const ControlTemplate&, ControlWindow* owner) {
    return std::make_unique<TabPart>(dialog, owner);
}

}  // namespace win
