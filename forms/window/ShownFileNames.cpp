#include "forms/window/ShownFileNames.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLineEdit>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QToolTip>

#include "forms/window/ShownText.h"

namespace win {
namespace {

QString Shown(const QString& text) {
    return ShownLine(text.toUtf8().constData());
}

// A row's text and its tool tip through the filter.
class ShownNameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale& locale) const override {
        return Shown(QStyledItemDelegate::displayText(value, locale));
    }
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString tip = index.data(Qt::ToolTipRole).toString();
        if (tip.isEmpty()) {
            QToolTip::hideText();
            return false;
        }
        QToolTip::showText(event->globalPos(), Shown(tip), view->viewport(), option.rect);
        return true;
    }
};

// Reaches a combo box's style option, which its class keeps for itself and those derived from it.
struct ComboStyleOption : QComboBox {
    using QComboBox::initStyleOption;
};

// The closed folder box draws the current folder's path as its model holds it, past any delegate: it
// is drawn here instead, through the filter.
class FolderBoxPainter : public QObject {
public:
    explicit FolderBoxPainter(QComboBox* folderBox) : QObject(folderBox), folderBox_(folderBox) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || watched != folderBox_) return false;
        PaintFolderBox();
        return true;
    }

private:
    // As the dialog draws it: the path cut in the middle to fit beside the icon.
    void PaintFolderBox() {
        QStylePainter painter(folderBox_);
        painter.setPen(folderBox_->palette().color(QPalette::Text));
        QStyleOptionComboBox option;
        (folderBox_->*(&ComboStyleOption::initStyleOption))(&option);
        const QRect field = folderBox_->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                                QStyle::SC_ComboBoxEditField, folderBox_);
        option.currentText = option.fontMetrics.elidedText(Shown(option.currentText), Qt::ElideMiddle,
                                                           field.width() - option.iconSize.width() - 4);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }

    QComboBox* folderBox_;
};

void FilterView(QAbstractItemView* view) {
    if (!dynamic_cast<ShownNameDelegate*>(view->itemDelegate()))
        view->setItemDelegate(new ShownNameDelegate(view));
}

}  // namespace

void ShowNamesThroughFilter(QFileDialog* dialog) {
    if (auto* folderBox = dialog->findChild<QComboBox*>(QStringLiteral("lookInCombo")))
        folderBox->installEventFilter(new FolderBoxPainter(folderBox));
    // The list and details, the sidebar and the popups of both combo boxes.
    for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) FilterView(view);
    for (QComboBox* box : dialog->findChildren<QComboBox*>()) FilterView(box->view());
    // The completion list is a window of its own, made on first use.
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
        if (QCompleter* completer = edit->completer()) FilterView(completer->popup());
}

}  // namespace win
