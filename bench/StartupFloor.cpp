// The floor for the program's start-up: a bare Qt dialog with as many controls as the main dialog
// (group boxes, radio and push buttons, edits, texts, three hidden), shown for two seconds.
// bench_startup_probe starts it and the program the same way and times both.

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle("Startup floor");
    auto* layout = new QGridLayout(&dialog);
    auto* method = new QGroupBox("Communication Method");
    auto* methodLayout = new QGridLayout(method);
    for (int i = 0; i < 3; ++i) methodLayout->addWidget(new QRadioButton(QString("Method %1").arg(i)), 0, i);
    for (int i = 0; i < 3; ++i) methodLayout->addWidget(new QLineEdit, 1, i);  // 3 + 3 controls
    layout->addWidget(method, 0, 0, 1, 3);
    auto* devices = new QGroupBox("Devices");
    auto* devicesLayout = new QGridLayout(devices);
    devicesLayout->addWidget(new QLabel("Enter Modbus device addresses. For example: 1,3,5-12"), 0, 0);
    devicesLayout->addWidget(new QLineEdit, 1, 0);
    layout->addWidget(devices, 1, 0, 1, 3);  // 2 group boxes, a text and an edit: 10 controls so far
    for (int i = 0; i < 12; ++i)
        layout->addWidget(new QPushButton(QString("Action %1...").arg(i)), 2 + i / 3, i % 3);
    layout->addWidget(new QLabel("Ready"), 6, 0, 1, 3);  // 23 controls
    for (int i = 0; i < 3; ++i) {
        auto* hidden = new QPushButton("Hidden");
        hidden->hide();
        layout->addWidget(hidden, 7, i);  // 26 controls
    }
    dialog.show();
    // Up long enough to be drawn and timed, then it ends on its own.
    QTimer::singleShot(2000, &dialog, &QDialog::accept);
    return dialog.exec() == QDialog::Accepted ? 0 : 1;
}
