#pragma once
// The TCP connect with a time-out that every TCP client here uses.

#include <cstdint>

#include "transports/sockets/TcpAddress.h"

class WaitableEvent;

inline constexpr int kInvalidSocket = -1;
inline constexpr char kTcpConnectStoppedText[] = "TCP connect stopped";

// An IPv4 TCP connection to `to` within `timeoutMs` (on the active clock), non-blocking and with
// Nagle's delay off; kInvalidSocket on failure with *err set. A set `stop` (may be null) is looked at
// before the connect starts, between the slices of its wait (50 ms) and once it is made: the connect
// then ends at once and no socket is handed on. The text belongs to the calling thread and stays until its
// next connect: "TCP connect timeout", "TCP connect error, server not running", "TCP connect error: %s", "TCP
// connect stopped", "socket failed with error %d ", or the address's own error.
int TcpConnect(const TCPAddress* to, uint32_t timeoutMs, const char** err,
               const WaitableEvent* stop = nullptr);

// Sends every byte on a non-blocking socket, waiting while the peer takes nothing, for at most
// `limitMs` on the active clock. 0, or the error (ETIMEDOUT when the peer took too long).
int SendWhole(int fd, const uint8_t* data, uint32_t length, uint32_t limitMs);

// Closes a socket; kInvalidSocket is ignored. Leaves `fd` at kInvalidSocket.
void CloseSocket(int* fd);
