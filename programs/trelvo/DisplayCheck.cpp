/*
 * Tells from the environment, and then from a trial X connection, why no window can open, and
 * starts the window layer so that a platform plugin's failure ends in one readable line. The two
 * checks return an empty string when they find no obstacle. The start swaps in a message handler
 * that gathers the platform's messages in g_platformSaid, and puts the earlier handler back
 * afterwards. The checks belong before the start, because a fatal message during it ends the
 * process.
 */
#include "programs/trelvo/DisplayCheck.h"

#include <xcb/xcb.h>

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "forms/window/WindowLayer.h"

namespace {

// A variable set to nothing counts as unset, so an empty DISPLAY is treated as no display.
bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// What the platform plugin said while it started: the reason when it gives up, else shown after.
std::vector<std::string> g_platformSaid;

void OnStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        // Six characters are compared, so subcategories such as qt.qpa.plugin are held back as
        // well; other messages go straight to stderr.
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
    // _Exit runs no destructors or exit handlers and need not flush stdio, hence the fflush before
    // it.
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

std::string UnansweringDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string name = platform ? platform : "";
    const bool xcb = name == "xcb" || name.rfind("xcb:", 0) == 0;
    // Only where the window goes to an X server: Qt prefers Wayland where it is named.
    if (!IsSet("DISPLAY") || (!name.empty() && !xcb) || (name.empty() && IsSet("WAYLAND_DISPLAY"))) return "";
    const std::string display = std::getenv("DISPLAY");
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns a connection object even on failure, so the error is read from it and it
    // is disconnected either way; the read must come before the disconnect frees it.
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error == 0) return "";
    if (error == XCB_CONN_CLOSED_PARSE_ERR)
        return "DISPLAY=" + display + " names no X display (such as :0 or host:0)";
    if (error == XCB_CONN_CLOSED_INVALID_SCREEN) return "the X server on " + display + " has no such screen";
    return "no X server answers on " + display +
           " (or it refuses this user): start one there, or set DISPLAY to one that runs";
}

void StartWindowLayerOrExit() {
    const QtMessageHandler previous = qInstallMessageHandler(OnStartMessage);
    win::StartWindowLayer();
    qInstallMessageHandler(previous);
    for (const std::string& said : g_platformSaid) std::fprintf(stderr, "%s\n", said.c_str());
}
