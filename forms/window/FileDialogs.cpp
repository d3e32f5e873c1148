// The open and save dialogs, answered by a hook in tests.

#include <QFileDialog>
#include <QStringList>
#include <cstring>

#include "forms/window/QtWindowLayer.h"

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
    if (request.save) {
        QString path = QFileDialog::getSaveFileName(owner, QString(), dir, filter);
        return !path.isEmpty() && StoreResult(path.toLocal8Bit().toStdString(), fileBuf);
    }
    if (!request.multiSelect) {
        QString path = QFileDialog::getOpenFileName(owner, QString(), dir, filter);
        return !path.isEmpty() && StoreResult(path.toLocal8Bit().toStdString(), fileBuf);
    }
    QStringList paths = QFileDialog::getOpenFileNames(owner, QString(), dir, filter);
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
