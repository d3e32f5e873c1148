/*
 * Gathers received bytes in pending_ and cuts whole frames out of them, since TCP may split or
 * join requests. The script is called once per frame; an incomplete one waits for the next Serve.
 */
#include "tests/support/modbustcp/ScriptedTcpPeer.h"

#include <sys/socket.h>

std::vector<uint8_t> ScriptedTcpPeer::ReplyTo(const std::vector<uint8_t>& request,
                                              const std::vector<uint8_t>& pdu) {
    // The length field counts the unit id too: a 5-byte pdu gives length 6 and a 12-byte reply.
    const size_t length = pdu.size() + 1;
    std::vector<uint8_t> reply(6 + length);
    reply[0] = request[0];
    reply[1] = request[1];
    reply[4] = static_cast<uint8_t>(length >> 8);
    reply[5] = static_cast<uint8_t>(length);
    reply[6] = request[6];
    for (size_t i = 0; i < pdu.size(); ++i) reply[7 + i] = pdu[i];
    return reply;
}

bool ScriptedTcpPeer::Serve(int fd) {
    uint8_t buffer[1024];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        pending_.clear();
        return false;
    }
    pending_.insert(pending_.end(), buffer, buffer + n);
    while (pending_.size() >= 7) {
        // Bytes 4 and 5 holding 0 and 6 make a 12-byte frame.
        const size_t total = 6 + static_cast<size_t>(pending_[4] << 8 | pending_[5]);
        if (pending_.size() < total) break;
        const std::vector<uint8_t> request(pending_.begin(),
                                           pending_.begin() + static_cast<std::ptrdiff_t>(total));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
        const ScriptedAnswer answer = script_(request);
        size_t sent = 0;
        // send may take only part of the bytes; an empty answer skips the loop and sends nothing.
        while (sent < answer.bytes.size()) {
            const ssize_t m = send(fd, answer.bytes.data() + sent, answer.bytes.size() - sent, MSG_NOSIGNAL);
            if (m <= 0) return false;
            sent += static_cast<size_t>(m);
        }
        if (answer.closeAfter) {
            pending_.clear();
            return false;
        }
    }
    return true;
}
