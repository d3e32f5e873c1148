#include <QSettings>

#include "forms/window/QtWindowLayer.h"

namespace win {

// Qt's own dialogs keep what they last showed (the file dialog its folder, history, sidebar and view)
// in "QtProject.conf" in the user's configuration folder, read when a dialog opens and written back,
// through a link, with a lock file beside it, when it closes. That folder is whatever XDG_CONFIG_HOME
// names, a folder others may write among them: their link there would have the dialog replace a file
// of this user's, their FIFO would stop the window in the read for good, their file would choose the
// folders the dialog offers. The program keeps no such state: the toolkit's settings are pointed
// below /dev/null, a device no one can turn into a folder, so each read and write fails at once and
// no file anywhere is opened, made or followed.
void KeepNoToolkitSettings() {
    static const bool kept = [] {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
                QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
        return true;
    }();
    (void)kept;
}

}  // namespace win
