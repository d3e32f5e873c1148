/*
 * Answers questions about a window's place and frame by asking the X server directly. Each public
 * call opens its own connection, which closes on return, and reads the root of the first screen.
 * Nothing is kept between calls, so an answer holds only for that moment; a failed connection
 * gives false or no value.
 */
#include "tests/support/x11/WindowManager.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/x11/XcbAtom.h"

namespace x11test {

namespace {

using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

// xcb_connect returns an object even on failure, so the error must be asked for. The reset also
// frees the failed connection, and callers need only test for null.
Connection Connect(const std::string& display) {
    Connection c(xcb_connect(display.c_str(), nullptr), xcb_disconnect);
    if (xcb_connection_has_error(c.get())) c.reset();
    return c;
}

// The 32-bit values of a property of `window` (empty when it has none).
std::vector<uint32_t> Cardinals(xcb_connection_t* c, xcb_window_t window, const char* name, xcb_atom_t type) {
    const xcb_atom_t atom = InternAtom(c, name, true);
    std::vector<uint32_t> values;
    if (atom == XCB_ATOM_NONE) return values;
    // The length 16 counts 32-bit units, so at most 64 bytes come back. A property of another type
    // yields no values.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom, type, 0, 16), nullptr);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

}  // namespace

bool WindowManagerRunning(const std::string& display) {
    Connection c = Connect(display);
    if (!c) return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    return !Cardinals(c.get(), root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).empty();
}

namespace {

std::optional<Rect> ScreenRect(xcb_connection_t* c, xcb_window_t window) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    // Under a reparenting window manager the geometry's x and y are relative to the frame, so the
    // window's own origin is translated to the root instead.
    xcb_translate_coordinates_reply_t* at =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
    std::optional<Rect> rect;
    if (size && at) rect = Rect{at->dst_x, at->dst_y, size->width, size->height};
    std::free(size);
    std::free(at);
    return rect;
}

}  // namespace

std::optional<Rect> ScreenRectOf(const std::string& display, uint32_t window) {
    Connection c = Connect(display);
    return c ? ScreenRect(c.get(), window) : std::nullopt;
}

std::optional<Point> CloseButtonOf(const std::string& display, uint32_t window) {
    Connection c = Connect(display);
    if (!c) return std::nullopt;
    // left, right, top, bottom
    const std::vector<uint32_t> frame = Cardinals(c.get(), window, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
    if (frame.size() < 4 || frame[2] == 0) return std::nullopt;
    const std::optional<Rect> client = ScreenRect(c.get(), window);
    if (!client) return std::nullopt;
    // With extents 1, 1, 20, 1 and a client 300 wide at (100, 50), frameRight is 401 and the point
    // is (401 - 12, 50 - 10) = (389, 40).
    const int frameRight = client->x + client->width + static_cast<int>(frame[1]);
    const int titleBar = static_cast<int>(frame[2]);
    return Point{frameRight - titleBar * 3 / 5, client->y - titleBar / 2};
}

}  // namespace x11test
