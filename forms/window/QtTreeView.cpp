// The tree view: items by handle, images, expansion, selection that the form may refuse, a drop
// highlight, and the start of a drag.

#include <QApplication>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <algorithm>

#include "forms/window/QtWindowLayer.h"
#include "forms/window/ShownText.h"
#include "forms/window/WinDefs.h"

namespace win {
namespace {

// Shows a tree of items and reports clicks, focus, expansion, selection and drags to the owner.
// The widget turns mouse events into gestures and hands them to the part, which notes the item and
// point concerned and then calls NotifySink; the owner reads them back through NotifyItem, NotifyX
// and NotifyY. A nonzero answer to TVN_SELCHANGINGA refuses a selection. Items store image indexes
// rather than pictures, so their icons are worked out again when the image list is replaced.
// Select and Expand silence the signals they would cause.
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kSelectedImageRole = Qt::UserRole + 2;
constexpr int kDataRole = Qt::UserRole + 3;

// A handle is the address of the item itself, so it must not be used once DeleteItem has removed
// that item.
QTreeWidgetItem* ItemOf(TreeItem item) {
    return static_cast<QTreeWidgetItem*>(item);
}

// Named ahead because the widget holds a pointer to the part. The mouse handlers call the part's
// methods, so their bodies come after both classes.
class TreeViewPart;

// Reports clicks, right clicks and the start of a drag gesture to the part.
class TreeWidget : public QTreeWidget {
public:
    TreeWidget(QWidget* parent, TreeViewPart* part) : QTreeWidget(parent), part_(part) {}
    // A press moves the current item first and selects it after.
    bool InPress() const { return inPress_; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // Not owned; the mouse handlers call it unchecked, so the part has to exist as long as the
    // tree receives mouse events.
    TreeViewPart* part_;
    QPoint pressAt_;
    // Set by a left press that was not refused; only such a press can turn into a drag.
    bool pressed_ = false;
    bool dragStarted_ = false;
    // Remembers from press to release that the base class never saw the press.
    bool refused_ = false;
    bool inPress_ = false;
};

class TreeViewPart : public QObject, public ViewPart, public TreeViewWindow {
public:
    TreeViewPart(QWidget* dialog, const ControlTemplate&, ControlWindow* owner)
        : owner_(owner), tree_(new TreeWidget(dialog, this)) {
        tree_->setHeaderHidden(true);
        tree_->setColumnCount(1);
        tree_->setSelectionMode(QAbstractItemView::SingleSelection);
        tree_->setIconSize(QSize(16, 16));
        // Focus changes have no signal in Qt's tree, so eventFilter picks them up.
        tree_->installEventFilter(this);
        connect(tree_, &QTreeWidget::currentItemChanged, this,
                [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
                    SelectionMoved(current, previous);
                });
        connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
            if (quiet_) return;
            Notify(TVN_ITEMEXPANDINGA, item);
        });
        connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
            if (!quiet_) Notify(TVN_ITEMEXPANDEDA, item);
        });
    }

    QWidget* Widget() const override { return tree_; }
    TreeViewWindow* TreeView() override { return this; }

    // NotifySink carries only the code, so item and point are stored before the call. They hold
    // until the next notification; one sent without a point resets it to 0, 0.
    void Notify(int32_t code, QTreeWidgetItem* item, QPoint at = {}) {
        notifyItem_ = item;
        notifyAt_ = at;
        NotifySink(owner_, code);
    }
    // Also reported when no item was hit; NotifyItem is then null.
    void Clicked(QPoint at, bool right) { Notify(right ? NM_RCLICK : NM_CLICK, HitItem(at), at); }
    // Asked before a press moves the selection: the form may refuse it (the tree has no focus yet).
    bool RefusesSelection(QTreeWidgetItem* item) {
        // No question for a press on empty space or on the current item: the press simply goes on.
        if (!item || item == tree_->currentItem()) return false;
        notifyItem_ = item;
        return NotifySink(owner_, TVN_SELCHANGINGA) != 0;
    }
    // Takes the point where the button went down, not where the pointer is now. A gesture that
    // began off the items is not reported.
    void DragGesture(QPoint at) {
        if (QTreeWidgetItem* item = HitItem(at)) Notify(TVN_BEGINDRAGA, item, at);
    }

    TreeItem FirstRoot() const override { return tree_->topLevelItem(0); }
    TreeItem FirstChild(TreeItem item) const override {
        QTreeWidgetItem* i = ItemOf(item);
        return i && i->childCount() > 0 ? i->child(0) : nullptr;
    }
    TreeItem NextSibling(TreeItem item) const override { return Sibling(item, 1); }
    TreeItem PreviousSibling(TreeItem item) const override { return Sibling(item, -1); }
    TreeItem ParentOf(TreeItem item) const override { return item ? ItemOf(item)->parent() : nullptr; }
    // A null parent makes a root item. A negative position appends and one too large is cut to the
    // end: with 3 children, both -1 and 7 insert at 3.
    TreeItem InsertItem(TreeItem parent, int32_t position, const char* text) override {
        auto* item = new QTreeWidgetItem(QStringList(ShownLine(text)));
        // -1 stands for no image, so a new item shows no icon until SetItemImages is called.
        item->setData(0, kImageRole, -1);
        item->setData(0, kSelectedImageRole, -1);
        QSignalBlocker block(tree_);
        if (QTreeWidgetItem* p = ItemOf(parent)) {
            p->insertChild(position < 0 ? p->childCount() : std::min(position, p->childCount()), item);
        } else {
            int count = tree_->topLevelItemCount();
            tree_->insertTopLevelItem(position < 0 ? count : std::min(position, count), item);
        }
        ++itemCount_;
        return item;
    }
    void SetItemText(TreeItem item, const char* text) override {
        if (item) ItemOf(item)->setText(0, ShownLine(text));
    }
    void SetItemImages(TreeItem item, int32_t image, int32_t selectedImage) override {
        if (!item) return;
        // A negative index leaves the stored one alone: 3 and -1 change only the normal image.
        if (image >= 0) ItemOf(item)->setData(0, kImageRole, image);
        if (selectedImage >= 0) ItemOf(item)->setData(0, kSelectedImageRole, selectedImage);
        ShowImage(ItemOf(item));
    }
    void SetItemData(TreeItem item, int64_t data) override {
        if (item) ItemOf(item)->setData(0, kDataRole, static_cast<qlonglong>(data));
    }
    // Kept as items come and go: a form that builds a big tree asks for it at every item.
    int32_t ItemCount() const override { return itemCount_; }
    void DeleteItem(TreeItem item) override {
        // Removing the current item makes Qt move to another one; blocked, that does not reach
        // SelectionMoved, and the owner is not asked about it.
        QSignalBlocker block(tree_);
        if (!item) {
            tree_->clear();
            dropHighlight_ = nullptr;
            itemCount_ = 0;
            return;
        }
        // The highlight may lie deeper in the branch being removed. It is forgotten first, as
        // SetDropHighlight would otherwise reset the colours of a deleted item.
        if (dropHighlight_ && (dropHighlight_ == item || Contains(ItemOf(item), dropHighlight_)))
            dropHighlight_ = nullptr;
        // Counted before the delete, which takes the descendants along. An item with two children,
        // one of which has a child of its own, lowers the count by 4.
        itemCount_ -= SubtreeSize(ItemOf(item));
        delete ItemOf(item);
    }
    bool IsExpanded(TreeItem item) const override { return item && ItemOf(item)->isExpanded(); }
    void Expand(TreeItem item, bool expand) override {
        if (!item) return;
        // Makes the expand and collapse handlers skip their notifications while code opens or
        // closes the item.
        quiet_ = true;
        ItemOf(item)->setExpanded(expand);
        quiet_ = false;
    }
    TreeItem Selection() const override {
        // Asks for the selected item, not the current one: the keyboard caret can sit on an item
        // that is not selected.
        QList<QTreeWidgetItem*> selected = tree_->selectedItems();
        return selected.isEmpty() ? nullptr : selected.front();
    }
    void Select(TreeItem item) override {
        QSignalBlocker block(tree_);
        // With the selection model silent too, SelectionMoved is not entered again when it calls
        // this to restore the previous item. The view does not hear of the change either, hence
        // the icon refresh and repaint at the end.
        QSignalBlocker blockModel(tree_->selectionModel());
        if (item) {
            tree_->setCurrentItem(ItemOf(item));
            ItemOf(item)->setSelected(true);
            tree_->scrollToItem(ItemOf(item));
        } else {
            tree_->clearSelection();
            tree_->setCurrentItem(nullptr);
        }
        RefreshImages();
        tree_->viewport()->update();
    }
    TreeItem DropHighlight() const override { return dropHighlight_; }
    void SetDropHighlight(TreeItem item) override {
        // At most one item is highlighted, so the old one gets its default colours back first; a
        // null handle only clears.
        if (QTreeWidgetItem* old = dropHighlight_) {
            old->setBackground(0, QBrush());
            old->setForeground(0, QBrush());
        }
        dropHighlight_ = ItemOf(item);
        if (dropHighlight_) {
            dropHighlight_->setBackground(0, tree_->palette().highlight());
            dropHighlight_->setForeground(0, tree_->palette().highlightedText());
        }
    }
    TreeItem ItemAt(int32_t x, int32_t y) const override { return HitItem(QPoint(x, y)); }
    int32_t SetIconImages(const std::vector<uint32_t>& iconIds) override {
        images_.clear();
        // An item's image index is a position in this list, so the order of the ids counts.
        for (uint32_t id : iconIds) images_.push_back(ScaledImage(ImageKind::kIcon, id, 16));
        RefreshImages();
        return static_cast<int32_t>(images_.size());
    }
    int32_t SetStripImages(uint32_t bitmapId, int32_t count) override {
        QColor face = tree_->palette().color(QPalette::Button);
        images_ = StripImages(bitmapId, count, face);
        if (!images_.empty()) {
            tree_->setIconSize(images_.front().size());
            QPalette palette = tree_->palette();
            // The background takes the same button colour that was handed to StripImages. An empty
            // strip leaves both palette and icon size unchanged.
            palette.setColor(QPalette::Base, face);
            tree_->setPalette(palette);
        }
        RefreshImages();
        return static_cast<int32_t>(images_.size());
    }
    TreeItem NotifyItem() const override { return notifyItem_; }
    int32_t NotifyX() const override { return notifyAt_.x(); }
    int32_t NotifyY() const override { return notifyAt_.y(); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == tree_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
            Notify(e->type() == QEvent::FocusIn ? NM_SETFOCUS : NM_KILLFOCUS, nullptr);
        // False lets the tree go on to handle the focus event itself.
        return false;
    }

private:
    // The item whose icon or label is under a point of the control; the row's empty rest is no item.
    QTreeWidgetItem* HitItem(QPoint at) const {
        // Callers pass points of the whole control, while Qt's item lookup wants viewport points;
        // the mouse handlers add this same offset.
        QPoint inViewport = at - tree_->viewport()->pos();
        QTreeWidgetItem* item = tree_->itemAt(inViewport);
        if (!item) return nullptr;
        QRect r = tree_->visualItemRect(item);
        int textWidth = tree_->fontMetrics().horizontalAdvance(item->text(0));
        int iconWidth = item->icon(0).isNull() ? 0 : tree_->iconSize().width() + 4;
        // With the row starting at 20, a 16 pixel icon and 50 pixels of text, the edge is 20 + 20
        // + 50 + 8 = 98: x 98 still hits, 99 does not.
        int right = r.left() + iconWidth + textWidth + 8;
        return inViewport.x() <= right ? item : nullptr;
    }
    TreeItem Sibling(TreeItem item, int step) const {
        QTreeWidgetItem* i = ItemOf(item);
        if (!i) return nullptr;
        QTreeWidgetItem* parent = i->parent();
        // A root item has no parent to ask, so its index and count come from the tree.
        int index = parent ? parent->indexOfChild(i) : tree_->indexOfTopLevelItem(i);
        int count = parent ? parent->childCount() : tree_->topLevelItemCount();
        int next = index + step;
        // Stepping past either end gives null, which ends a caller's walk over the siblings.
        if (next < 0 || next >= count) return nullptr;
        return parent ? parent->child(next) : tree_->topLevelItem(next);
    }
    static int32_t SubtreeSize(QTreeWidgetItem* root) {
        int32_t size = 1;
        for (int i = 0; i < root->childCount(); ++i) size += SubtreeSize(root->child(i));
        return size;
    }
    static bool Contains(QTreeWidgetItem* root, QTreeWidgetItem* item) {
        // Climbs from the item to its root; the item itself counts as contained.
        for (QTreeWidgetItem* p = item; p; p = p->parent())
            if (p == root) return true;
        return false;
    }
    void ShowImage(QTreeWidgetItem* item) {
        int32_t index = item->data(0, item->isSelected() ? kSelectedImageRole : kImageRole).toInt();
        // A selected item without a selected image falls back to its normal one: with 2 and -1 it
        // shows 2. An index beyond the list shows no icon.
        if (item->isSelected() && index < 0) index = item->data(0, kImageRole).toInt();
        item->setIcon(0, index >= 0 && index < static_cast<int32_t>(images_.size())
                             ? QIcon(images_[static_cast<size_t>(index)])
                             : QIcon());
    }
    void RefreshImages() {
        // Visits the whole tree, so the cost grows with the number of items.
        for (QTreeWidgetItemIterator it(tree_); *it; ++it) ShowImage(*it);
    }
    // A selection the user made: the form may refuse it, and then the previous one comes back.
    void SelectionMoved(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
        // The view places its keyboard caret on an item when it gains the focus or hides the caret's
        // item: that selects nothing.
        if (current && !current->isSelected() && !tree_->InPress()) return;
        // Reached with a null item as well, when nothing is current any more.
        notifyItem_ = current;
        if (NotifySink(owner_, TVN_SELCHANGINGA) != 0) {
            // Restores without signals, so the owner gets no TVN_SELCHANGEDA for a refused change.
            Select(previous);
            return;
        }
        RefreshImages();
        Notify(TVN_SELCHANGEDA, current);
    }

    ControlWindow* owner_;
    TreeWidget* tree_;
    std::vector<QPixmap> images_;
    // Points into the tree without owning; DeleteItem has to clear it.
    QTreeWidgetItem* dropHighlight_ = nullptr;
    QTreeWidgetItem* notifyItem_ = nullptr;
    QPoint notifyAt_;
    bool quiet_ = false;
    // InsertItem and DeleteItem keep it in step with the tree; any new way to add or remove items
    // must do so too.
    int32_t itemCount_ = 0;
};

void TreeWidget::mousePressEvent(QMouseEvent* e) {
    // Mouse positions arrive relative to the viewport; adding its offset gives the control's
    // coordinates that HitItem expects.
    pressAt_ = e->position().toPoint() + viewport()->pos();
    pressed_ = e->button() == Qt::LeftButton;
    dragStarted_ = false;
    refused_ = false;
    // The right button leaves the selection to the form (it hears of the right click on release).
    if (e->button() == Qt::RightButton) {
        setFocus(Qt::MouseFocusReason);
        // The base class is not called, as it would select the item under the pointer.
        return e->accept();
    }
    if (e->button() == Qt::LeftButton && part_->RefusesSelection(itemAt(e->position().toPoint()))) {
        refused_ = true;
        // A refused press cannot start a drag either.
        pressed_ = false;
        return e->accept();
    }
    // During this call the current item changes before it is selected. Without the flag
    // SelectionMoved would take that for a mere caret move and report nothing.
    inPress_ = true;
    QTreeWidget::mousePressEvent(e);
    inPress_ = false;
}

void TreeWidget::mouseMoveEvent(QMouseEvent* e) {
    QPoint at = e->position().toPoint() + viewport()->pos();
    if (pressed_ && !dragStarted_ && (e->buttons() & Qt::LeftButton) &&
        (at - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
        // Set once per press, so a gesture is reported a single time. The distance is the sum of
        // both axes: with a threshold of 10, a move of 6 across and 4 down is enough.
        dragStarted_ = true;
        part_->DragGesture(pressAt_);
        return;
    }
    // Once a drag has begun the base class gets no more moves, so the selection does not follow
    // the pointer.
    if (!dragStarted_) QTreeWidget::mouseMoveEvent(e);
}

void TreeWidget::mouseReleaseEvent(QMouseEvent* e) {
    QPoint at = e->position().toPoint() + viewport()->pos();
    // Saved before the reset, because the click test at the end still needs it.
    bool wasDrag = dragStarted_;
    pressed_ = dragStarted_ = false;
    // The base class did not get a refused press, so it does not get its release.
    if (!refused_) QTreeWidget::mouseReleaseEvent(e);
    refused_ = false;
    // A drag does not end in a click, but a refused press still does. The owner hears of it after
    // the base class has finished with the release.
    if (!wasDrag && (e->button() == Qt::LeftButton || e->button() == Qt::RightButton))
        part_->Clicked(at, e->button() == Qt::RightButton);
}

}  // namespace

std::unique_ptr<ViewPart> MakeTreeViewPart(QWidget* dialog, const ControlTemplate& t, ControlWindow* owner) {
    // The caller owns the part; the tree widget is a child of the dialog.
    return std::make_unique<TreeViewPart>(dialog, t, owner);
}

}  // namespace win
