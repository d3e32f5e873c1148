// The open and save dialogs, answered by a hook in tests.

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <cstring>

#include "forms/window/QtWindowLayer.h"
#include "forms/window/ShownFileNames.h"
#include "forms/window/ShownText.h"

namespace win {
namespace {

FileDialogHook& Hook() {
    static auto* hook = new FileDialogHook;
    return *hook;
}

// Copies into the caller's 256-byte buffer, cut to fit and terminated; false when it does not fit.
bool StoreResult(const std::string& text, char* fileBuf) {
    if (text.size() + 1 > 256) return false;
    std::memcpy(fileBuf, text.data(), text.size());
    fileBuf[text.size()] = 0;
    return true;
}

// Qt's own dialog, not the desktop's, so that the names its views show pass the window layer's filter;
// its question before a file is replaced names the file through the filter too.
QStringList ChooseFiles(QWidget* owner, const FileDialogRequest& request, const QString& dir,
                        const QString& filter) {
    QFileDialog dialog(owner, QString(), dir, filter);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save          ? QFileDialog::AnyFile
                       : request.multiSelect ? QFileDialog::ExistingFiles
                                             : QFileDialog::ExistingFile);
    ShowNamesThroughFilter(&dialog);
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) return {};
        const QStringList chosen = dialog.selectedFiles();
        if (!request.save || chosen.isEmpty() || !QFileInfo::exists(chosen.front())) return chosen;
        const QString name = QFileInfo(chosen.front()).fileName();
        const QString question = ShownLine(name.toUtf8().constData()) +
                                 QFileDialog::tr(" already exists.\nDo you want to replace it?");
        if (QMessageBox::warning(&dialog, dialog.windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes)
            return chosen;
    }
}

}  // namespace

void SetFileDialogHook(FileDialogHook hook) {
    Hook() = std::move(hook);
}

bool RunFileDialog(const FileDialogRequest& request, char* fileBuf) {
    if (!fileBuf) return false;
    if (Hook()) {
        std::string chosen;
        if (!Hook()(request, &chosen)) return false;
        return StoreResult(chosen, fileBuf);
    }
    StartWindowLayer();
    QWidget* owner = WidgetOf(request.owner);
    QString dir = QString::fromLocal8Bit(request.initialDir.c_str());
    QString start = QString::fromLocal8Bit(request.startName.c_str());
    if (!start.isEmpty()) dir = dir.isEmpty() ? start : dir + "/" + start;
    QString filter = QString::fromLocal8Bit(request.filter.c_str());
    const QStringList paths = ChooseFiles(owner, request, dir, filter);
    if (paths.isEmpty()) return false;
    if (paths.size() == 1) return StoreResult(paths.front().toLocal8Bit().toStdString(), fileBuf);
    // Several files: the folder, then each name, each ended by a NUL, and a final NUL.
    std::string packed = QFileInfo(paths.front()).absolutePath().toLocal8Bit().toStdString();
    packed.push_back('\0');
    for (const QString& p : paths) {
        packed += QFileInfo(p).fileName().toLocal8Bit().toStdString();
        packed.push_back('\0');
    }
    if (packed.size() + 1 > 256) return false;
    std::memcpy(fileBuf, packed.data(), packed.size());
    fileBuf[packed.size()] = 0;
    return true;
}

}  // namespace win
