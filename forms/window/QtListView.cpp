// The list view: a report of rows and columns with row images, selection and label editing.

#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <algorithm>

#include "forms/window/QtWindowLayer.h"
#include "forms/window/ShownText.h"
#include "forms/window/WinDefs.h"

namespace win {
namespace {

// Shows a list as top-level items of a QTreeWidget and tells the owning control about selection
// changes, double clicks and finished label edits. NotifySink passes just a code, so the row, the
// selected flag and the edited text are put in fields first and read back by the receiver during
// the call. Changes made through the row methods block the selection model's signals, so the form
// is not told of its own doings. Each row keeps its image numbers as item data, from which one
// combined icon is drawn anew when any of them changes.
constexpr int kIconRole = Qt::UserRole + 1;
// Overlay and state numbers count from 1 with 0 for none, while icon numbers count from 0 with -1
// for none.
constexpr int kOverlayRole = Qt::UserRole + 2;
constexpr int kStateRole = Qt::UserRole + 3;

class ListViewPart;

// Hands a finished label edit to the form, which keeps or refuses the new text.
class LabelDelegate : public QStyledItemDelegate {
public:
    // The tree is the parent and so owns the delegate; part_ is a plain link back to the list
    // view.
    LabelDelegate(QObject* parent, ListViewPart* part) : QStyledItemDelegate(parent), part_(part) {}
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    ListViewPart* part_;
};

// The tree is a Qt child of the dialog widget and is not deleted by this object. The connections
// name this object as their context, so Qt cuts them when it goes.
class ListViewPart : public QObject, public ViewPart, public ListViewWindow {
public:
    ListViewPart(QWidget* dialog, const ControlTemplate& t, ControlWindow* owner)
        : owner_(owner), tree_(new QTreeWidget(dialog)) {
        tree_->setRootIsDecorated(false);
        // Spares the view from measuring each row, on the condition that all rows are equally
        // high.
        tree_->setUniformRowHeights(true);
        tree_->setAllColumnsShowFocus(true);
        // A QTreeWidget starts with one column; without this the first AddColumn would land in
        // column 1.
        tree_->setColumnCount(0);
        tree_->setHeaderHidden(t.style & LVS_NOCOLUMNHEADER);
        // Otherwise the last column would fill the remaining space and ignore the width it was
        // given.
        tree_->header()->setStretchLastSection(false);
        tree_->setSelectionMode((t.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                          : QAbstractItemView::ExtendedSelection);
        // With LVS_EDITLABELS, editing starts by the edit key or a click on a selected row. It
        // also needs the editable flag that InsertRow gives each item.
        tree_->setEditTriggers((t.style & LVS_EDITLABELS)
                                   ? QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked
                                   : QAbstractItemView::NoEditTriggers);
        tree_->setItemDelegate(new LabelDelegate(tree_, this));
        tree_->setIconSize(QSize(16, 16));
        connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this](const QItemSelection& selected, const QItemSelection& deselected) {
                    // Deselected rows are reported first, so when the selection moves from row 2
                    // to row 5 the form hears 2 go before 5 comes.
                    ReportSelection(deselected, false);
                    ReportSelection(selected, true);
                });
        connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
            notifyRow_ = tree_->indexOfTopLevelItem(item);
            NotifySink(owner_, NM_DBLCLK);
        });
    }

    QWidget* Widget() const override { return tree_; }
    ListViewWindow* ListView() override { return this; }

    // Called by the delegate: true keeps the new label.
    bool EndLabelEdit(int32_t row, const QString& text) {
        notifyRow_ = row;
        editedText_ = text.toLocal8Bit().toStdString();
        return NotifySink(owner_, LVN_ENDLABELEDITA) != 0;
    }

    void AddColumn(const char* title, int32_t width) override {
        // The old count is the index of the new column, so columns are appended from left to
        // right.
        int column = tree_->columnCount();
        tree_->setColumnCount(column + 1);
        tree_->headerItem()->setText(column, ShownRow(title));
        tree_->setColumnWidth(column, std::max(0, width));
    }
    int32_t ColumnCount() const override { return tree_->columnCount(); }
    std::string ColumnTitle(int32_t column) const override {
        if (column < 0 || column >= tree_->columnCount()) return {};
        return tree_->headerItem()->text(column).toLocal8Bit().toStdString();
    }
    int32_t ColumnWidth(int32_t column) const override {
        return column >= 0 && column < tree_->columnCount() ? tree_->columnWidth(column) : 0;
    }
    int32_t RowCount() const override { return tree_->topLevelItemCount(); }
    void InsertRow(int32_t row) override {
        // Inserting can make Qt move its current row, which must not reach the form as a selection
        // change.
        QSignalBlocker block(tree_->selectionModel());
        auto* item = new QTreeWidgetItem;
        // Without this the role would be unset, and ComposeIcon would read it as 0, the first
        // icon. Overlay and state need no such start value, since 0 means none for them.
        item->setData(0, kIconRole, -1);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        // A row number past the end appends and a negative one goes to the front: with 3 rows, row
        // 10 is inserted at index 3.
        tree_->insertTopLevelItem(std::clamp(row, 0, RowCount()), item);
    }
    void ReserveRows(int32_t) override {}  // the view grows as rows come
    void SetCell(int32_t row, int32_t column, const char* text) override {
        QTreeWidgetItem* item = Row(row);
        if (!item || column < 0) return;
        if (column >= tree_->columnCount()) return;  // a cell without a column is not shown
        item->setText(column, ShownRow(text));
    }
    std::string Cell(int32_t row, int32_t column) const override {
        QTreeWidgetItem* item = Row(row);
        return item && column >= 0 ? item->text(column).toLocal8Bit().toStdString() : std::string();
    }
    void DeleteRow(int32_t row) override {
        QSignalBlocker block(tree_->selectionModel());
        // Deleting an item takes it out of the tree, and for an unknown row this is a delete of
        // null, which does nothing. A selected row vanishes without a report.
        delete Row(row);
    }
    void DeleteAllRows() override {
        QSignalBlocker block(tree_->selectionModel());
        tree_->clear();
    }
    bool RowSelected(int32_t row) const override {
        QTreeWidgetItem* item = Row(row);
        return item && item->isSelected();
    }
    void SelectRow(int32_t row, bool select) override {
        QTreeWidgetItem* item = Row(row);
        if (!item) return;
        // The view itself learns of selection changes through these signals, so with them blocked
        // it has to be told to repaint at the end.
        QSignalBlocker block(tree_->selectionModel());
        item->setSelected(select);
        // Makes the row the starting point for the keyboard. NoUpdate keeps this step from
        // changing the selection just set.
        if (select) tree_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        tree_->viewport()->update();
    }
    void EnsureVisible(int32_t row) override {
        QTreeWidgetItem* item = Row(row);
        if (!item) return;
        // Rows added since the last paint must count before the view can scroll to them.
        tree_->doItemsLayout();
        // Brings the scroll bar ranges up to date; with the old range the view could not scroll as
        // far as the new rows. The method is protected in Qt and is therefore called by name.
        QMetaObject::invokeMethod(tree_, "updateGeometries", Qt::DirectConnection);
        tree_->scrollToItem(item);
    }

    // An image that can't be loaded is left out and those after it move up: of three icons with
    // the second missing, the third gets index 1 and the count is 2. Icons already composed for
    // rows are not redrawn here, so the images should be set before the rows use them.
    void SetImages(const std::vector<uint32_t>& icons, const std::vector<uint32_t>& overlays,
                   const std::vector<uint32_t>& states, int32_t size, int32_t* iconCount,
                   int32_t* overlayCount, int32_t* stateCount) override {
        icons_.clear();
        overlays_.clear();
        states_.clear();
        const int32_t shown = 16;  // report rows show the small images
        (void)size;
        for (uint32_t id : icons)
            if (QPixmap p = ScaledImage(ImageKind::kIcon, id, shown); !p.isNull()) icons_.push_back(p);
        for (uint32_t id : overlays)
            if (QPixmap p = ScaledImage(ImageKind::kIcon, id, shown); !p.isNull()) overlays_.push_back(p);
        for (uint32_t id : states)
            if (QPixmap p = ScaledImage(ImageKind::kIcon, id, shown); !p.isNull()) states_.push_back(p);
        *iconCount = static_cast<int32_t>(icons_.size());
        *overlayCount = static_cast<int32_t>(overlays_.size());
        *stateCount = static_cast<int32_t>(states_.size());
        // Room for two images side by side, 32 by 16: the state on the left and the icon on the
        // right.
        if (!states_.empty()) tree_->setIconSize(QSize(2 * shown, shown));
    }
    void SetRowIcon(int32_t row, int32_t icon) override { SetRowImage(row, kIconRole, icon); }
    void SetRowOverlay(int32_t row, int32_t overlay) override { SetRowImage(row, kOverlayRole, overlay); }
    void SetRowState(int32_t row, int32_t state) override { SetRowImage(row, kStateRole, state); }
    int32_t RowIcon(int32_t row) const override { return RowImage(row, kIconRole, -1); }
    int32_t RowOverlay(int32_t row) const override { return RowImage(row, kOverlayRole, 0); }
    int32_t RowState(int32_t row) const override { return RowImage(row, kStateRole, 0); }

    // Meant to be read while a notification is being handled; the next one overwrites it.
    int32_t NotifyRow() const override { return notifyRow_; }
    bool NotifySelected() const override { return notifySelected_; }
    const std::string& EditedText() const override { return editedText_; }

private:
    // The range check for the methods that work on an existing row: they get null for a bad number
    // and then do nothing or return an empty value.
    QTreeWidgetItem* Row(int32_t row) const {
        return row >= 0 && row < RowCount() ? tree_->topLevelItem(row) : nullptr;
    }
    int32_t RowImage(int32_t row, int role, int32_t none) const {
        QTreeWidgetItem* item = Row(row);
        QVariant v = item ? item->data(0, role) : QVariant();
        return v.isValid() ? v.toInt() : none;
    }
    void SetRowImage(int32_t row, int role, int32_t value) {
        QTreeWidgetItem* item = Row(row);
        if (!item) return;
        item->setData(0, role, value);
        // Composed anew from all three numbers, so the order in which icon, overlay and state are
        // set does not matter.
        item->setIcon(0, ComposeIcon(item));
    }
    // The state image left of the icon, the overlay drawn over the icon.
    QIcon ComposeIcon(QTreeWidgetItem* item) const {
        // A number outside the list gives a null pixmap, which the drawing below skips.
        auto pick = [](const std::vector<QPixmap>& list, int32_t index) {
            return index >= 0 && index < static_cast<int32_t>(list.size()) ? list[static_cast<size_t>(index)]
                                                                           : QPixmap();
        };
        QPixmap icon = pick(icons_, item->data(0, kIconRole).toInt());
        // Turns the count from 1 into an index: overlay 2 picks overlays_[1], and 0 becomes -1,
        // which picks nothing.
        QPixmap overlay = pick(overlays_, item->data(0, kOverlayRole).toInt() - 1);
        QPixmap state = pick(states_, item->data(0, kStateRole).toInt() - 1);
        if (icon.isNull() && overlay.isNull() && state.isNull()) return {};
        QSize size = tree_->iconSize();
        QPixmap out(size);
        // A new pixmap has undefined contents, so it must be cleared before parts of it are drawn.
        out.fill(Qt::transparent);
        QPainter painter(&out);
        // Depends on whether the list has state images at all, not on this row, so icons line up
        // at x 16 even in rows without a state.
        int x = states_.empty() ? 0 : size.width() / 2;
        if (!state.isNull()) painter.drawPixmap(0, 0, state);
        if (!icon.isNull()) painter.drawPixmap(x, 0, icon);
        if (!overlay.isNull()) painter.drawPixmap(x, 0, overlay);
        return QIcon(out);
    }
    void ReportSelection(const QItemSelection& range, bool selected) {
        std::vector<int32_t> rows;
        // The range holds one index per cell. Taking column 0 alone gives each row once: rows 3
        // and 4 with two columns are four indexes but two reports.
        for (const QModelIndex& index : range.indexes())
            if (index.column() == 0) rows.push_back(index.row());
        // Reports go out from the top row down. The rows are plain numbers collected beforehand,
        // so the loop does not depend on the range while handlers run.
        std::sort(rows.begin(), rows.end());
        for (int32_t row : rows) {
            // Set again for each row, because a handler may change the list and cause other
            // notifications in between.
            notifyRow_ = row;
            notifySelected_ = selected;
            NotifySink(owner_, LVN_ITEMCHANGED);
        }
    }

    ControlWindow* owner_;
    QTreeWidget* tree_;
    std::vector<QPixmap> icons_, overlays_, states_;
    // -1 until the first notification.
    int32_t notifyRow_ = -1;
    bool notifySelected_ = false;
    std::string editedText_;
};

void LabelDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    // Only the first column is a label; an edit in another column is dropped and the cell keeps
    // its old text.
    if (!line || index.column() != 0) return;
    // Copied before the form is asked, because a refill in its handler can take the editor away
    // with the row.
    const QString text = line->text();
    // The form's handler may refill the list: then the edited row is gone and the form's rows stand.
    const QPersistentModelIndex edited(index);
    // The order of the two tests matters: the index has to be checked after the handler has run,
    // since that is when the row may have gone.
    if (part_->EndLabelEdit(index.row(), text) && edited.isValid())
        model->setData(edited, text, Qt::EditRole);
}

}  // namespace

// The caller owns the part, while the tree inside it belongs to the dialog widget.
std::unique_ptr<ViewPart> MakeListViewPart(QWidget* dialog, const ControlTemplate& t, ControlWindow* owner) {
    return std::make_unique<ListViewPart>(dialog, t, owner);
}

}  // namespace win
