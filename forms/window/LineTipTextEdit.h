#pragma once
// A text box of several lines that does not wrap them: a line that the box shows only in part (it runs
// past the right edge, or the box is scrolled sideways) shows whole in its tool tip, so that the end of
// a long line (the reason of a log line) can be read without scrolling.

#include <QPlainTextEdit>
#include <QString>

class LineTipTextEdit : public QPlainTextEdit {
public:
    explicit LineTipTextEdit(QWidget* parent);

    // The tool tip of a line: its text as it stands (markup shows as its characters), wrapped to fit.
    static QString TipText(const QString& line);

protected:
    bool viewportEvent(QEvent* event) override;

private:
    // True when the point of the viewport lies on a line that the box does not show whole; `line`
    // is then that line's text.
    bool CutLineAt(const QPoint& point, QString* line, QRect* lineRect) const;
};
