/*
 * Opens IPv4 datagram sockets on the loopback interface and sends from them. The caller owns the
 * descriptor that a bind returns and has to close it.
 */
#include "fieldsim/SimUdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fieldsim {

int BindLoopbackUdp(uint16_t port, uint16_t* bound) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    // The address is read back after the bind because port 0 lets the kernel choose, and only
    // getsockname tells which port it took.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *bound = ntohs(address.sin_port);
    return fd;
}

void SendToLoopback(int fd, uint16_t port, const uint8_t* data, size_t length) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace fieldsim
