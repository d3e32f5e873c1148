#pragma once
// Serial test support, shared by the serial port tests and the device-access transport tests:
// a pty pair in raw mode (the port under test opens SlavePath(), the test or a peer works on the
// master side), a libmodbus RTU slave that answers on the master side in its own thread, and the
// frame that libmodbus itself builds for a raw request (its own CRC).

#include <modbus/modbus.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peer/PeerCount.h"

class PtyPair {
public:
    // Opens the pair and puts the line in raw mode; check Ok().
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return master_ >= 0; }
    const std::string& Error() const { return error_; }
    int MasterFd() const { return master_; }
    // The path a serial port opens, such as /dev/pts/5.
    const std::string& SlavePath() const { return slavePath_; }

    // Writes all bytes on the master side.
    bool WriteMaster(const std::vector<uint8_t>& bytes);
    // Reads from the master side: waits up to firstByteMs for a first byte, then collects until the
    // line is quiet for quietMs or maxBytes arrived.
    std::vector<uint8_t> ReadMaster(size_t maxBytes, int firstByteMs = 2000, int quietMs = 50);
    // Drops whatever waits on the master side.
    void DrainMaster();
    // Writes from the slave side until the line holds no more (nobody reads the master meanwhile),
    // so that the next write of the port under test cannot go out. Returns the bytes written.
    size_t FillLine();
    // The bytes that wait on the slave side for the port under test to read them.
    size_t PendingAtSlave() const;

private:
    int master_ = -1;
    int slaveKeepOpen_ = -1;  // keeps the line alive while the port under test closes and reopens
    std::string slavePath_;
    std::string error_;
};

// A peer's serving thread and the pipe that tells it to stop: the serve function polls StopFd().
class PeerThread {
public:
    PeerThread() = default;
    ~PeerThread() { Stop(); }
    PeerThread(const PeerThread&) = delete;
    PeerThread& operator=(const PeerThread&) = delete;

    bool Start(std::function<void()> serve);
    // Tells the thread to stop and waits for it.
    void Stop();
    bool Running() const { return thread_.joinable(); }
    int StopFd() const { return pipe_[0]; }

private:
    int pipe_[2] = {-1, -1};
    std::thread thread_;
};

// A libmodbus RTU slave answering requests for one address on a file descriptor (a pty master).
class RtuSlave {
public:
    // Holding and input registers 0..count-1 hold the values 0x1000 + index; `coilCount` coils and
    // discrete inputs, all off.
    RtuSlave(int fd, int address, int registerCount = 100, int coilCount = 0);
    ~RtuSlave();
    RtuSlave(const RtuSlave&) = delete;
    RtuSlave& operator=(const RtuSlave&) = delete;

    bool Start();
    void Stop();
    // Raised once a reply is written out: read it with Reached() after the reply arrived.
    const PeerCount& RequestsAnswered() const { return answered_; }
    modbus_mapping_t* Mapping() { return mapping_; }

private:
    void Serve();

    int fd_;
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    PeerThread thread_;
    PeerCount answered_;
};

// The RTU frame libmodbus sends for `raw` (address, function, data: 2..254 bytes): raw followed by
// libmodbus's CRC. Empty when libmodbus refuses.
std::vector<uint8_t> LibmodbusRtuFrame(const std::vector<uint8_t>& raw);
