// Requests on a line that takes a real line's time: libmodbus's RTU client and our serial transport
// read the same two holding registers, write the same register (also as a mask write, and as the first
// request after the port was opened), read the same 20 mostly-off coils (whose answer reads as another
// master's request too) of one libmodbus RTU server, or ask a device that is not there, through a paced
// relay (each burst is held for its bytes x 10 bits / baud before it goes on, a write's answer also
// for the device's write time), one request of each in turn, so that both meet the same load. Reported
// per request: each side's time, the ratio ours/libmodbus and the wire time of the two frames. Our side
// runs without the device protocol's 20 ms pause: the figure is the transport's own.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_access/CommNetImpl.h"
#include "tests/support/serial/PtyPair.h"

namespace {

using Clock = std::chrono::steady_clock;

// Relays between two client lines and one server line, holding every burst for the time its bytes
// take on the wire; a reply goes back to the client that asked last.
class PacedRelay {
public:
    PacedRelay(int baud, int clientA, int clientB, int server, int writeMs)
        : baud_(baud), writeMs_(writeMs), fds_{clientA, clientB, server} {}
    ~PacedRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }

private:
    void Run() {
        int asked = 0;
        while (!stop_) {
            pollfd fds[3] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}, {fds_[2], POLLIN, 0}};
            if (poll(fds, 3, 20) <= 0) continue;
            for (int i = 0; i < 3; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                uint8_t burst[512];
                const ssize_t n = read(fds_[i], burst, sizeof burst);
                if (n <= 0) continue;
                const Clock::time_point in = Clock::now();
                if (i < 2) asked = i;
                Hold(in, n);
                // A device that takes its time over a write answers it that much later.
                const bool writeAnswer =
                    i == 2 && n > 1 && (burst[1] == 5 || burst[1] == 6 || burst[1] == 22);
                if (writeAnswer && writeMs_ > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(writeMs_));
                Forward(i < 2 ? fds_[2] : fds_[asked], burst, static_cast<size_t>(n));
            }
        }
    }
    // Sleeps to a little before the burst's last bit would have come and spins the rest, so the
    // relay adds its wire time and little more.
    void Hold(Clock::time_point in, ssize_t bytes) const {
        const auto wire = std::chrono::nanoseconds(int64_t{bytes} * 10 * 1000000000 / baud_);
        const auto until = in + wire;
        const auto sleepUntil = until - std::chrono::microseconds(300);
        if (Clock::now() < sleepUntil) std::this_thread::sleep_until(sleepUntil);
        while (Clock::now() < until) {
        }
    }
    static void Forward(int fd, const uint8_t* bytes, size_t count) {
        while (count > 0) {
            const ssize_t n = write(fd, bytes, count);
            if (n <= 0) return;
            bytes += n;
            count -= static_cast<size_t>(n);
        }
    }

    const int baud_;
    const int writeMs_;
    const int fds_[3];
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What each side asks of the server, one request of each in turn.
enum class Ask {
    kTwoRegisters,    // registers 4-5, holding 0x1004 and 0x1005
    kWriteRegister,   // register 6 := 0x1234
    kMostlyOffCoils,  // 20 coils from 0, coils 0 and 17 on: the answer reads as a request too
    kMaskWrite,       // register 7 := (register 7 AND 0x00F2) OR 0x0025
    kAbsentDevice,    // registers 4-5 of device 9, which is not there
    kFirstWrite,      // register 6 := 0x1234 as the first request after the port was opened
};

constexpr int kAbsentAddress = 9;

// One request of libmodbus's client; true when it did what was asked.
bool LibmodbusAsks(modbus_t* client, Ask ask) {
    switch (ask) {
        case Ask::kTwoRegisters: {
            uint16_t registers[2] = {};
            return modbus_read_registers(client, 4, 2, registers) == 2 && registers[0] == 0x1004;
        }
        case Ask::kWriteRegister:
            return modbus_write_register(client, 6, 0x1234) == 1;
        case Ask::kMostlyOffCoils: {
            uint8_t coils[20] = {};
            return modbus_read_bits(client, 0, 20, coils) == 20 && coils[0] == 1 && coils[1] == 0;
        }
        case Ask::kMaskWrite:
            return modbus_mask_write_register(client, 7, 0x00F2, 0x0025) == 1;
        case Ask::kAbsentDevice: {
            uint16_t registers[2] = {};
            modbus_set_slave(client, kAbsentAddress);
            const bool timedOut = modbus_read_registers(client, 4, 2, registers) == -1 && errno == ETIMEDOUT;
            modbus_set_slave(client, 1);
            return timedOut;
        }
        case Ask::kFirstWrite:
            modbus_close(client);
            return modbus_connect(client) == 0 && modbus_write_register(client, 6, 0x1234) == 1;
    }
    return false;
}

// Our request's PDU and the answer PDU it must get.
std::vector<uint8_t> OurPdu(Ask ask) {
    switch (ask) {
        case Ask::kTwoRegisters:
        case Ask::kAbsentDevice:
            return {0x03, 0x00, 0x04, 0x00, 0x02};
        case Ask::kWriteRegister:
        case Ask::kFirstWrite:
            return {0x06, 0x00, 0x06, 0x12, 0x34};
        case Ask::kMostlyOffCoils:
            return {0x01, 0x00, 0x00, 0x00, 0x14};
        case Ask::kMaskWrite:
            return {0x16, 0x00, 0x07, 0x00, 0xF2, 0x00, 0x25};
    }
    return {};
}
std::vector<uint8_t> OurAnswer(Ask ask) {
    switch (ask) {
        case Ask::kTwoRegisters:
            return {0x03, 0x04, 0x10, 0x04, 0x10, 0x05};
        case Ask::kWriteRegister:
        case Ask::kFirstWrite:
        case Ask::kMaskWrite:
            return OurPdu(ask);
        case Ask::kMostlyOffCoils:
            return {0x01, 0x03, 0x01, 0x00, 0x02};
        case Ask::kAbsentDevice:
            return {};
    }
    return {};
}

// state.range(0): the baud rate; state.range(1): what is asked (Ask); state.range(2): the device's
// write time in ms.
void BM_SerialLine(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    const auto ask = static_cast<Ask>(state.range(1));
    const int writeMs = static_cast<int>(state.range(2));
    PtyPair ours, theirs, server;
    RtuSlave slave(server.MasterFd(), 1, 100, 20);
    if (slave.Mapping() && slave.Mapping()->tab_bits) {
        for (int i = 0; i < 20; i += 17) slave.Mapping()->tab_bits[i] = 1;
    }
    const int serverSide = open(server.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (!ours.Ok() || !theirs.Ok() || !server.Ok() || serverSide < 0 || !slave.Start()) {
        state.SkipWithError("no pty pairs or server");
        if (serverSide >= 0) close(serverSide);
        return;
    }
    PacedRelay relay(baud, ours.MasterFd(), theirs.MasterFd(), serverSide, writeMs);
    relay.Start();

    modbus_t* client = modbus_new_rtu(theirs.SlavePath().c_str(), baud, 'N', 8, 1);
    if (client == nullptr || modbus_connect(client) != 0) {
        state.SkipWithError("libmodbus client did not connect");
        if (client) modbus_free(client);
        close(serverSide);
        return;
    }
    modbus_set_slave(client, 1);
    CommNetImpl net;
    net.Configure(ours.SlavePath().c_str(), baud, 500, 'N');
    const std::vector<uint8_t> pdu = OurPdu(ask);
    const std::vector<uint8_t> answer = OurAnswer(ask);

    double libmodbusMs = 0, oursMs = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        const bool theirsDone = LibmodbusAsks(client, ask);
        const int theirError = errno;
        libmodbusMs += MsSince(start);
        start = Clock::now();
        if (ask == Ask::kFirstWrite) net.Configure(ours.SlavePath().c_str(), baud, 500, 'N');
        const int address = ask == Ask::kAbsentDevice ? kAbsentAddress : 1;
        std::unique_ptr<MBResult> result(
            net.Transact(address, pdu.data(), static_cast<int32_t>(pdu.size()), 1, 0));
        oursMs += MsSince(start);
        if (!theirsDone) {
            const std::string why = std::string("libmodbus's request failed or read another value: ") +
                                    modbus_strerror(theirError);
            state.SkipWithError(why.c_str());
            break;
        }
        const bool oursDone =
            ask == Ask::kAbsentDevice
                ? result->Status() == kMBTimeout
                : result->Status() == kMBComplete &&
                      std::vector<uint8_t>(result->Pdu(), result->Pdu() + result->PduLength()) == answer;
        if (!oursDone) {
            const std::string why = std::string("our request failed or read another value: ") +
                                    (result->Status() == kMBComplete ? "another value" : result->ErrorText());
            state.SkipWithError(why.c_str());
            break;
        }
    }
    modbus_close(client);
    modbus_free(client);
    close(serverSide);
    const double requests = static_cast<double>(state.iterations());
    state.counters["libmodbus_ms"] = libmodbusMs / requests;
    state.counters["trelvo_ms"] = oursMs / requests;
    state.counters["ratio"] = oursMs / libmodbusMs;
    // Request 8 bytes and the answer's, 10 bits each.
    state.counters["wire_ms"] = static_cast<double>(8 + answer.size() + 3) * 10 * 1000.0 / baud;
}

BENCHMARK(BM_SerialLine)
    ->ArgNames({"baud", "ask", "write_ms"})
    ->Args({19200, static_cast<int>(Ask::kTwoRegisters), 0})
    ->Args({115200, static_cast<int>(Ask::kTwoRegisters), 0})
    ->Args({19200, static_cast<int>(Ask::kWriteRegister), 0})
    ->Args({115200, static_cast<int>(Ask::kWriteRegister), 0})
    ->Args({19200, static_cast<int>(Ask::kWriteRegister), 40})
    ->Args({19200, static_cast<int>(Ask::kMaskWrite), 0})
    ->Args({19200, static_cast<int>(Ask::kMostlyOffCoils), 0})
    ->Args({9600, static_cast<int>(Ask::kMostlyOffCoils), 0})
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A second each (the reply time-out on both sides), or a port opened each time: fewer requests.
BENCHMARK(BM_SerialLine)
    ->ArgNames({"baud", "ask", "write_ms"})
    ->Args({19200, static_cast<int>(Ask::kAbsentDevice), 0})
    ->Args({19200, static_cast<int>(Ask::kFirstWrite), 0})
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
