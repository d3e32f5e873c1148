#pragma once
// CommPort: a serial port (termios) that opens lazily with its configured settings, writes
// whole requests, and runs a receive thread that hands each burst of received bytes to a CommSink.
//
// A port name is a path (/dev/ttyUSB0, a pty) or a bare name taken under /dev/ (ttyUSB0).
// Each StartRead delivers at most one burst: the bytes up to the first pause of the interval (or of
// the shorter silence the sink asks for), maxBytes, or as many as the sink says are whole. One user thread
// calls the port's operations; the sink is called on the receive thread.

#include <cstdint>

// Implemented by the user of a port; called on the port's receive thread.
class CommSink {
public:
    virtual ~CommSink() = default;
    // The first byte of a burst has arrived.
    virtual void OnFirstChar() = 0;
    // A burst of n bytes.
    virtual void OnData(const uint8_t* data, uint32_t n) = 0;
    // A receive error; code is always kCommErrorCode.
    virtual void OnError(int32_t code, const char* text) = 0;
    // Asked after each read with all bytes of the burst so far: true when they are known to be
    // whole, so that the burst ends now instead of after the read interval of silence.
    virtual bool BurstComplete(const uint8_t* /*data*/, uint32_t /*n*/) { return false; }
    // Asked when the bytes so far are not known to be whole: a silence in nanoseconds, shorter than
    // the read interval, after which they end the burst because they may be whole already (a frame
    // with a good CRC whose length no structure gives); 0 for the read interval.
    virtual int64_t SilenceThatEndsBurstNs(const uint8_t* /*data*/, uint32_t /*n*/) { return 0; }
};

constexpr int32_t kCommErrorCode = 4;

enum CommParity : uint32_t {
    kParityNone = 0,
    kParityOdd = 1,
    kParityEven = 2,
    kParityMark = 3,
    kParitySpace = 4
};
enum CommStopBits : uint32_t { kOneStopBit = 0, kTwoStopBits = 2 };

struct CommPortSettings {
    char name[40] = "COM1";
    uint32_t baud = 9600;
    uint32_t parity = kParityNone;
    uint32_t dataBits = 8;
    uint32_t stopBits = kOneStopBit;
    uint32_t intervalMs = 100;  // the read interval: a burst ends after this long without a byte
};

class CommPort {
public:
    // Stops the receive thread and closes the port.
    virtual ~CommPort() = default;
    // Stores the settings (name cut to 39 characters; parity letter N, O, E, M, S in either case,
    // anything else none; data bits limited to 5..8; stop bits 2 gives two, anything else one) and
    // closes the port, so that the next use opens it with them.
    virtual void Configure(const char* name, uint32_t baud, char parity, int32_t dataBits, int32_t stopBits,
                           uint32_t intervalMs) = 0;
    // "<name>  <baud>-<parity letter>-<data bits>-<1|2>"; valid until the next call on this thread.
    virtual const char* Description() = 0;
    virtual void Close() = 0;
    // Opens when not open; false only when opening fails. Nothing the line holds is dropped: a receive
    // cycle hears it.
    virtual bool Open() = 0;
    // Opens when needed and writes all len bytes within the write time-out; false with *err on
    // failure (a short write is a failure).
    virtual bool Write(const void* data, uint32_t len, const char** err) = 0;
    // Starts one receive cycle: maxBytes < 1 means 2000 (at most 2048), intervalMs < 1 means the
    // configured interval. Errors reach sink->OnError.
    virtual void StartRead(CommSink* sink, int32_t maxBytes, int32_t intervalMs) = 0;
    // Ends a running receive cycle (waits up to 500 ms for it) and cancels one not yet begun.
    virtual void StopRead() = 0;
    // True when the line holds nothing that no sink has heard of: without a receive cycle the kernel's
    // bytes are dropped; with one running or due, nothing is dropped (the sink hears of every byte,
    // also of those still on their way through the kernel), and false while the kernel holds bytes for
    // it. False as well while a burst is arriving.
    virtual bool PurgeInput() = 0;
    // True when the port is open and holds no byte, neither in the kernel nor in a burst being read:
    // every byte read from now on came in after this moment. `burstsBegun` (may be null) gets
    // BurstsBegun() as it stands at that moment.
    virtual bool LineEmptyNow(uint64_t* burstsBegun) = 0;
    // How many bursts have had their first bytes read; a sink that asks from OnFirstChar gets its
    // burst's number.
    virtual uint64_t BurstsBegun() = 0;

    virtual bool IsOpen() const = 0;
    // False for a line whose bytes do not take the baud rate's time on a wire (a pseudo-terminal, a
    // USB modem-class port): nothing can then be concluded from how soon something came back.
    virtual bool BaudRateIsReal() const = 0;
    virtual const char* ErrorText() const = 0;
    virtual const CommPortSettings& Settings() const = 0;
    // Milliseconds for one character (11 bits) at the configured baud, rounded up.
    virtual uint32_t CharTimeMs() const = 0;
    // The limit on writing `bytes` bytes: 2 x CharTimeMs per byte plus 100 ms.
    virtual uint32_t WriteTimeoutMs(uint32_t bytes) const = 0;
};

// A port with the default settings, not open, its receive thread started; null when the thread
// could not be started.
CommPort* CreateCommPort();
