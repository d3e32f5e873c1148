/*
 * Matches the position of a tool tip event to a line of text and shows that line whole in the tip
 * when the viewport cuts it off.
 */
#include "forms/window/LineTipTextEdit.h"

#include <QHelpEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>

LineTipTextEdit::LineTipTextEdit(QWidget* parent) : QPlainTextEdit(parent) {}

QString LineTipTextEdit::TipText(const QString& line) {
    // As rich text the tip wraps a long line; escaped, no text in it is taken for markup.
    return "<p style=\"white-space:pre-wrap\">" + line.toHtmlEscaped() + "</p>";
}

// Walks the blocks downwards from the first visible one. A block's bottom edge counts as the next
// block's. The outputs mean something only when the answer is true.
bool LineTipTextEdit::CutLineAt(const QPoint& point, QString* line, QRect* lineRect) const {
    for (QTextBlock block = firstVisibleBlock(); block.isValid() && block.isVisible(); block = block.next()) {
        const QRectF bounds = blockBoundingGeometry(block).translated(contentOffset());
        if (bounds.top() > point.y()) break;
        if (bounds.bottom() <= point.y()) continue;
        const QTextLayout* layout = block.layout();
        if (!layout || layout->lineCount() == 0) return false;
        // Where the line's text starts and ends in the viewport, the sideways scrolling counted.
        const qreal left = bounds.left() + layout->lineAt(0).x();
        const qreal right = left + layout->lineAt(0).naturalTextWidth();
        // Unscrolled, a 500 pixel line starting at 4 ends at 504: a viewport 600 wide shows it
        // whole, one 300 wide cuts it.
        if (left >= 0 && right <= viewport()->width()) return false;
        *line = block.text();
        *lineRect = bounds.toAlignedRect();
        return !line->isEmpty();
    }
    return false;
}

bool LineTipTextEdit::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QPlainTextEdit::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    QString line;
    QRect lineRect;
    if (CutLineAt(help->pos(), &line, &lineRect)) {
        QToolTip::showText(help->globalPos(), TipText(line), viewport(), lineRect);
    } else {
        QToolTip::hideText();
        // Hiding comes first, so that the tip of another line does not stay up.
        event->ignore();
    }
    return true;
}
