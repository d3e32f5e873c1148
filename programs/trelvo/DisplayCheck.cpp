#include "programs/trelvo/DisplayCheck.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "forms/window/WindowLayer.h"

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// What the platform plugin said while it started: the reason when it gives up, else shown after.
std::vector<std::string> g_platformSaid;

void OnStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0)
            g_platformSaid.push_back(message.toStdString());
        else
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    const char* display = std::getenv("DISPLAY");
    std::fprintf(
        stderr, "trelvo: no window can be opened on the display \"%s\": %s\n", display ? display : "",
        g_platformSaid.empty() ? "the platform plugin could not start" : g_platformSaid.back().c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

std::string MissingDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string name = platform ? platform : "";
    const bool xcb = name == "xcb" || name.rfind("xcb:", 0) == 0;
    if (!name.empty() && !xcb) return "";  // offscreen, wayland, vnc...: no display server to look for
    if (IsSet("DISPLAY")) return "";
    if (xcb) return "no display: QT_QPA_PLATFORM=xcb needs an X display and DISPLAY is not set";
    if (IsSet("WAYLAND_DISPLAY")) return "";
    return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (start it in a desktop session, over ssh "
           "-X, or under xvfb-run)";
}

void StartWindowLayerOrExit() {
    const QtMessageHandler previous = qInstallMessageHandler(OnStartMessage);
    win::StartWindowLayer();
    qInstallMessageHandler(previous);
    for (const std::string& said : g_platformSaid) std::fprintf(stderr, "%s\n", said.c_str());
}
