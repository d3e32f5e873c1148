// Register reads on a line that takes a real line's time: libmodbus's RTU client and our serial
// transport read the same two holding registers of one libmodbus RTU server through a paced relay
// (each burst is held for its bytes x 10 bits / baud before it goes on), one request of each in turn,
// so that both meet the same load. Reported per request: each side's time, the ratio ours/libmodbus
// and the wire time of the two frames. Our side runs without the device protocol's 20 ms pause: the
// figure is the transport's own.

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

#include "device_access/CommNetImpl.h"
#include "tests/support/serial/PtyPair.h"

namespace {

using Clock = std::chrono::steady_clock;

// Relays between two client lines and one server line, holding every burst for the time its bytes
// take on the wire; a reply goes back to the client that asked last.
class PacedRelay {
public:
    PacedRelay(int baud, int clientA, int clientB, int server)
        : baud_(baud), fds_{clientA, clientB, server} {}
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
    const int fds_[3];
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// state.range(0): the baud rate.
void BM_ReadTwoRegisters(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    PtyPair ours, theirs, server;
    RtuSlave slave(server.MasterFd(), 1);
    const int serverSide = open(server.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (!ours.Ok() || !theirs.Ok() || !server.Ok() || serverSide < 0 || !slave.Start()) {
        state.SkipWithError("no pty pairs or server");
        if (serverSide >= 0) close(serverSide);
        return;
    }
    PacedRelay relay(baud, ours.MasterFd(), theirs.MasterFd(), serverSide);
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
    const uint8_t pdu[] = {0x03, 0x00, 0x04, 0x00, 0x02};

    double libmodbusMs = 0, oursMs = 0;
    for (auto _ : state) {
        uint16_t registers[2] = {};
        Clock::time_point start = Clock::now();
        const int read = modbus_read_registers(client, 4, 2, registers);
        const int readError = errno;
        libmodbusMs += MsSince(start);
        start = Clock::now();
        std::unique_ptr<MBResult> result(net.Transact(1, pdu, sizeof pdu, 1, 0));
        oursMs += MsSince(start);
        if (read != 2 || registers[0] != 0x1004) {
            const std::string why = std::string("libmodbus's read failed or read another value: ") +
                                    (read == 2 ? "another value" : modbus_strerror(readError));
            state.SkipWithError(why.c_str());
            break;
        }
        if (result->Status() != kMBComplete || result->PduLength() != 6 || result->Pdu()[2] != 0x10 ||
            result->Pdu()[3] != 0x04) {
            const std::string why = std::string("our read failed or read another value: ") +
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
    // Request 8 bytes, reply 9 bytes, 10 bits each.
    state.counters["wire_ms"] = (8 + 9) * 10 * 1000.0 / baud;
}

BENCHMARK(BM_ReadTwoRegisters)
    ->Arg(19200)
    ->Arg(115200)
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
