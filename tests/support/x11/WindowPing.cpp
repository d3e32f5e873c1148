/*
 * Measures how long a window takes to answer pings sent as client messages. The constructor
 * connects, listens on the root window and starts a thread; Run sends a ping, waits for the
 * matching answer, records the wait and schedules the next. Figures may be called meanwhile,
 * because the counters and waits it shares with Run are guarded by lock_. Stop ends the thread
 * before taking the last figures.
 */
#include "tests/support/x11/WindowPing.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tests/support/x11/XcbAtom.h"

namespace x11test {

namespace {

// Steady time, so setting the wall clock cannot distort a wait.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Filled before the thread starts and not changed afterwards, so Run reads it without the lock.
struct WindowPinger::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t protocols = 0, ping = 0;
};

WindowPinger::WindowPinger(const std::string& display, uint32_t window, int periodMs)
    : window_(window), periodMs_(periodMs) {
    auto* connection = new Connection;
    connection->c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection->c)) {
        error_ = "cannot connect to the X server " + display;
        xcb_disconnect(connection->c);
        delete connection;
        return;
    }
    connection->root = xcb_setup_roots_iterator(xcb_get_setup(connection->c)).data->root;
    connection->protocols = InternAtom(connection->c, "WM_PROTOCOLS");
    connection->ping = InternAtom(connection->c, "_NET_WM_PING");
    // The answer goes to the root window, to those who listen for its changes (Qt) or its children's
    // (the common hints).
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection->c, connection->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection->c);
    connection_ = connection;
    startMs_ = NowMs();
    // Started last, since Run uses connection_ at once. After a failed connection there is no
    // thread, and Stop returns zero figures.
    thread_ = std::thread([this] { Run(); });
}

// The thread must be joined before the disconnect, as Run still uses the connection until then.
WindowPinger::~WindowPinger() {
    Stop();
    if (connection_) {
        xcb_disconnect(connection_->c);
        delete connection_;
    }
}

void WindowPinger::Run() {
    xcb_connection_t* c = connection_->c;
    uint32_t stamp = 0x10000000;  // apart from the window manager's own pings
    int64_t nextAt = NowMs();
    while (!stop_) {
        const int64_t now = NowMs();
        bool waiting;
        {
            std::lock_guard<std::mutex> hold(lock_);
            waiting = outstandingSinceMs_ >= 0;
            if (!waiting && now >= nextAt) {
                xcb_client_message_event_t ping{};
                ping.response_type = XCB_CLIENT_MESSAGE;
                ping.format = 32;
                ping.window = window_;
                ping.type = connection_->protocols;
                ping.data.data32[0] = connection_->ping;
                ping.data.data32[1] = ++stamp;
                ping.data.data32[2] = window_;
                xcb_send_event(c, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ping));
                xcb_flush(c);
                // A value of 0 or more marks a ping as under way and blocks the next one, so a
                // stalled window gets no pile of pings.
                outstandingSinceMs_ = now;
                ++pings_;
                waiting = true;
            }
        }
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        // While an answer is due, the 5 ms limit lets the loop notice stop_ soon; otherwise it
        // sleeps until the next ping.
        poll(&fd, 1, waiting ? 5 : static_cast<int>(std::max<int64_t>(1, nextAt - now)));
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            // The top bit marks events made by SendEvent, as the answers are; without the mask
            // they would not match.
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->type == connection_->protocols && message->data.data32[0] == connection_->ping &&
                    message->data.data32[1] == stamp) {
                    std::lock_guard<std::mutex> hold(lock_);
                    // A repeated answer to the same stamp finds -1 here and is not counted twice.
                    if (outstandingSinceMs_ >= 0) {
                        const int waited = static_cast<int>(NowMs() - outstandingSinceMs_);
                        // Strictly greater, so among equal waits the earliest keeps its start
                        // time.
                        if (waited > longestMs_) {
                            longestMs_ = waited;
                            longestAtMs_ = outstandingSinceMs_ - startMs_;
                        }
                        waitsMs_.push_back(waited);
                        outstandingSinceMs_ = -1;
                        nextAt = NowMs() + periodMs_;
                    }
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c)) break;
    }
}

PingFigures WindowPinger::Figures() {
    std::lock_guard<std::mutex> hold(lock_);
    PingFigures figures;
    figures.pings = pings_;
    figures.answered = static_cast<int>(waitsMs_.size());
    std::vector<int> waits = waitsMs_;
    // The unanswered ping joins only this copy, so a window that hangs now shows in the figures
    // without counting as answered.
    if (outstandingSinceMs_ >= 0) waits.push_back(static_cast<int>(NowMs() - outstandingSinceMs_));
    if (waits.empty()) return figures;
    std::sort(waits.begin(), waits.end());
    figures.longestMs = waits.back();
    // The open ping supplies the start time only when it has outlasted every answered one.
    figures.longestAtMs = static_cast<int>(waits.back() > longestMs_ && outstandingSinceMs_ >= 0
                                               ? outstandingSinceMs_ - startMs_
                                               : longestAtMs_);
    // With 40 waits the index is 38, the second longest; with 20 it is 19, the longest itself.
    figures.p95Ms = waits[std::min(waits.size() - 1, waits.size() * 95 / 100)];
    return figures;
}

PingFigures WindowPinger::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return Figures();
}

}  // namespace x11test
