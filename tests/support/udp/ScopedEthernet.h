#pragma once
// Installs the machine's network interface as the current one for the life of the object.

#include "transports/sockets/qdNetInterface.h"

namespace udptest {

class ScopedEthernet {
public:
    ScopedEthernet() : previous_(CurrentNetInterface()) { SetCurrentNetInterface(&ethernet_); }
    ~ScopedEthernet() { SetCurrentNetInterface(previous_); }
    ScopedEthernet(const ScopedEthernet&) = delete;
    ScopedEthernet& operator=(const ScopedEthernet&) = delete;

private:
    qdEthernetInterfaceImpl ethernet_;
    qdNetInterface* previous_;
};

}  // namespace udptest
