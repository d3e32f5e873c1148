#pragma once
// The atom of a name at the X server, as the helpers of this folder ask for it.

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace x11test {

// XCB_ATOM_NONE when the server has no such atom (with `onlyIfExists`) or does not answer.
inline xcb_atom_t InternAtom(xcb_connection_t* c, const char* name, bool onlyIfExists = false) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

}  // namespace x11test
