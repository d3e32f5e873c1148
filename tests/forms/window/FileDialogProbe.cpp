// Opens the program's open-file dialog at the real backend and cancels it once it is up, as a user
// who looks and changes their mind; exits 0 then, 2 when the dialog never came up. Tests run it
// with the environment under test, and take it for hung when it does not end.

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <cstdio>

#include "forms/window/WindowLayer.h"

namespace {

bool shown = false;

void CancelWhenShown(int triesLeft) {
    QTimer::singleShot(10, [triesLeft] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            shown = true;
            dialog->reject();
        } else if (triesLeft > 0) {
            CancelWhenShown(triesLeft - 1);
        } else if (QWidget* other = QApplication::activeModalWidget()) {
            other->close();
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    win::StartWindowLayer();
    win::FileDialogRequest request;
    request.filter = "Program Files (*.TXT) (*.txt)";
    request.initialDir = argc > 1 ? argv[1] : "/";
    CancelWhenShown(1000);
    char chosen[256] = {};
    if (win::RunFileDialog(request, chosen)) std::printf("chosen: %s\n", chosen);
    return shown ? 0 : 2;
}
