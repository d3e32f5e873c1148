#pragma once
// UDP sockets of the simulator's peers, all on 127.0.0.1.

#include <cstddef>
#include <cstdint>

namespace fieldsim {

// A socket bound to 127.0.0.1:`port` (0 picks a free port, given back in `bound`); -1 on failure.
int BindLoopbackUdp(uint16_t port, uint16_t* bound);
// Sends one datagram to 127.0.0.1:`port`.
void SendToLoopback(int fd, uint16_t port, const uint8_t* data, size_t length);

}  // namespace fieldsim
