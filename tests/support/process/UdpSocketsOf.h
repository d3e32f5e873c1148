#pragma once
// Whether a datagram came from a given program: the local ports of the UDP sockets it holds open.

#include <sys/types.h>

#include <cstdint>
#include <set>

namespace testproc {

// The local ports of the UDP sockets (IPv4 and IPv6) open in process `pid`; empty when the process is
// gone or its descriptors cannot be read (another user's process).
std::set<uint16_t> UdpPortsOf(pid_t pid);

}  // namespace testproc
