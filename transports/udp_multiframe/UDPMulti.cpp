/*
 * Carries messages too big for one datagram over UDP by cutting them into numbered frames and
 * joining them again on arrival. Send puts a header with index, payload length, frame count and
 * checksum before each piece. Receive finds the collector of the sender's host and port, checks
 * the frame, stores it in the slot of its index and delivers the message once all slots are
 * filled. A lost frame is not asked for again. The lock guards only the receiver pointer and the
 * calls to it; the collectors have none, so Receive must run on one thread at a time.
 */
#include "transports/udp_multiframe/UDPMulti.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint64_t kStaleUs = 250000;
constexpr uint64_t kUnreadableQuietUs = 10000000;
constexpr uint32_t kPaceMs = 9;
constexpr uint32_t kMaxFramesOnWire = 0xFFFF;

std::string MultiConsoleName(const char* name) {
    char cut[32];
    CopyText(cut, name);
    char out[64];
    FormatText(out, sizeof out, "UDPMulti:%s", cut);
    return out;
}

}  // namespace

uint32_t UdpmClassMaxBytes(int32_t sizeClass) {
    return sizeClass == kUdpmLargeClass ? 1000000u : 10000u;
}

// Rounds up: a size equal to the payload takes one frame, one byte more takes two.
uint32_t UdpmClassFrames(int32_t sizeClass) {
    return (UdpmClassMaxBytes(sizeClass) + kUdpmFramePayload - 1) / kUdpmFramePayload;
}

// Writes each word low byte first whatever the host's byte order, so 0x1234 goes out as 34 12;
// Read does the reverse.
void UDPMheader::Write(uint8_t* out) const {
    const uint16_t words[] = {signature, version, frameIndex, payloadLength, nframes, checksum};
    for (int i = 0; i < 6; ++i) {
        out[2 * i] = static_cast<uint8_t>(words[i]);
        out[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
}

UDPMheader UDPMheader::Read(const uint8_t* in) {
    auto word = [in](int i) { return static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8)); };
    return UDPMheader{word(0), word(1), word(2), word(3), word(4), word(5)};
}

void UDPMultiImpl::Collector::Clear() {
    port = 0;
    host[0] = 0;
    Restart();
}

// Keeps the sender's address for its next message. The data bytes stay too, since only frameLength
// tells whether a slot is filled.
void UDPMultiImpl::Collector::Restart() {
    std::fill(frameLength.begin(), frameLength.end(), 0);
    expected = 0;
    count = 0;
    lastFrameUs = 0;
}

bool UDPMultiImpl::Collector::IsStale(uint64_t nowUs) const {
    // The first test keeps the unsigned difference from wrapping. With nowUs in whole
    // milliseconds, a gap of 250 ms is still fresh and 251 ms is stale.
    return nowUs > lastFrameUs && nowUs - lastFrameUs > kStaleUs;
}

UDPMultiImpl::UDPMultiImpl(qdUdp* socket, int32_t sizeClass, uint32_t, const char* name)
    : ConsoleMsgs(MultiConsoleName(name).c_str()),
      socket_(socket),
      lock_(CreateqdSmpLock()),
      capacity_(UdpmClassFrames(sizeClass)),
      pacing_(sizeClass == kUdpmLargeClass) {
    for (Collector& collector : collectors_) {
        collector.data.assign(static_cast<size_t>(capacity_) * kUdpmFramePayload, 0);
        collector.frameLength.assign(capacity_, 0);
    }
    // Comes last because frames may arrive on the socket's thread from here on and need the
    // collectors' buffers.
    socket_->SetReceiver(this);
}

UDPMultiImpl::~UDPMultiImpl() {
    // The socket waits for a frame in progress, so nothing reaches this object afterwards.
    socket_->SetReceiver(nullptr);
    socket_.Release();
}

// Only the 16-bit frame count limits the size here, while a receiving object refuses more frames
// than its own size class allows. Frames are built in the shared sendBuffer_ without a lock, so
// calls on one object must not overlap.
bool UDPMultiImpl::Send(const uint8_t* data, int32_t length, const char* host, uint16_t port,
                        const char** error) {
    if (length <= 0 || !data) {
        if (error) *error = FormatErrorText("Empty message to (%s%d) not sent", host, port);
        return false;
    }
    const uint32_t nframes = (static_cast<uint32_t>(length) + kUdpmFramePayload - 1) / kUdpmFramePayload;
    if (nframes > kMaxFramesOnWire) {
        if (error) *error = FormatErrorText("Message of %d bytes is too long to send", length);
        return false;
    }
    UDPMheader header{kUdpmSignature, kUdpmVersion, 0, 0, static_cast<uint16_t>(nframes), 0};
    for (uint32_t i = 0; i < nframes; ++i) {
        // Pauses before frames 1, 4, 7 and so on, so at most three frames go out in a row: a
        // message of seven frames has two pauses, 18 ms in all.
        if (pacing_ && nframes > 1 && i % 3 == 1) ActiveClock().SleepMs(kPaceMs);
        const uint32_t offset = i * kUdpmFramePayload;
        const uint32_t payload =
            std::min<uint32_t>(kUdpmFramePayload, static_cast<uint32_t>(length) - offset);
        header.frameIndex = static_cast<uint16_t>(i);
        header.payloadLength = static_cast<uint16_t>(payload);
        // The field still holds the previous frame's checksum here, and the received one in
        // CheckFrame, so Sum must not depend on it.
        header.checksum = header.Sum();
        header.Write(sendBuffer_);
        std::memcpy(sendBuffer_ + kUdpmHeaderSize, data + offset, payload);
        if (!socket_->Send(sendBuffer_, static_cast<int32_t>(kUdpmHeaderSize + payload), host, port, error)) {
            return false;
        }
    }
    return true;
}

void UDPMultiImpl::SetReceiver(qdUdpReceiver* receiver) {
    qdLockGuard guard(lock_.Get());
    receiver_ = receiver;
}

void UDPMultiImpl::OnError(const char* text) {
    qdLockGuard guard(lock_.Get());
    if (receiver_) receiver_->OnError(text);
}

void UDPMultiImpl::OnClosed() {
    qdLockGuard guard(lock_.Get());
    if (receiver_) receiver_->OnClosed();
}

// A sender's fresh, unfinished message goes on in its own collector. Otherwise the first empty or
// stale one is taken, and what a stale one had collected is lost. Null when every collector holds
// a fresh message of another sender.
UDPMultiImpl::Collector* UDPMultiImpl::FindCollector(const char* fromHost, uint16_t fromPort,
                                                     uint64_t nowUs) {
    for (Collector& collector : collectors_) {
        if (collector.count > 0 && !collector.IsStale(nowUs) && collector.port == fromPort &&
            std::strcmp(collector.host, fromHost) == 0) {
            return &collector;
        }
    }
    for (Collector& collector : collectors_) {
        if (collector.count == 0 || collector.IsStale(nowUs)) {
            collector.Clear();
            collector.port = fromPort;
            CopyText(collector.host, fromHost);
            return &collector;
        }
    }
    return nullptr;
}

// The order matters: the length is checked before Read takes its 12 bytes, and the count is held
// to capacity_ before the index is held to the count, which keeps the slot number inside the
// collector. The last test ties the payload length to the bytes that really came.
const char* UDPMultiImpl::CheckFrame(const uint8_t* data, int32_t length, UDPMheader* header) const {
    if (length < kUdpmHeaderSize) return "Frame len < UDPMheader";
    if (length > MAX_USER_UDP_BUFFER) return "Frame len > MAX_USER_UDP_BUFFER";
    *header = UDPMheader::Read(data);
    if (header->signature != kUdpmSignature) return "Frame Signature Error";
    if (header->version > kUdpmVersion) return "Frame Version Error";
    if (header->checksum != header->Sum()) return "Frame checksum Error";
    if (header->nframes == 0) return "zero nframes";
    if (header->nframes > capacity_) return "nframes exceeds max frames ";
    if (header->frameIndex >= header->nframes) return "frame index out of bounds";
    if (length != header->payloadLength + kUdpmHeaderSize) return "Frame len mismatch";
    return nullptr;
}

void UDPMultiImpl::Receive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) {
    // Staleness is an interval: a clock set back or forward must not change it.
    const uint64_t nowUs = ActiveClock().SteadyMs() * 1000;
    Collector* collector = FindCollector(fromHost, fromPort, nowUs);
    char line[256];
    if (!collector) {
        FormatText(line, sizeof line, "No collector available for(%s%d)", fromHost, fromPort);
        TellUnreadable(nowUs, kConsoleWarning, line);
        return;
    }
    UDPMheader header{};
    if (const char* failure = CheckFrame(data, length, &header)) {
        FormatText(line, sizeof line, "Error(%s) Processing Receive from(%s%d)", failure, fromHost, fromPort);
        TellUnreadable(nowUs, kConsoleError, line);
        // One bad frame drops all that had been collected from this sender.
        collector->Clear();
        return;
    }
    // Another frame count is another message: the one collected so far lost frames (or was the first
    // part of a message that never came whole), and the sender has gone on to its next message.
    if (collector->count > 0 && header.nframes != collector->expected) collector->Restart();
    if (collector->count == 0) collector->expected = header.nframes;
    std::memcpy(collector->data.data() + static_cast<size_t>(header.frameIndex) * kUdpmFramePayload,
                data + kUdpmHeaderSize, header.payloadLength);
    collector->lastFrameUs = nowUs;
    // A repeated frame overwrites its slot without being counted again: frames 0, 0 and 1 of three
    // give a count of 2.
    uint16_t& recorded = collector->frameLength[header.frameIndex];
    // A frame of length 0 is counted once too: its slot holds one more than its length.
    if (recorded == 0) ++collector->count;
    recorded = static_cast<uint16_t>(header.payloadLength + 1);
    if (collector->count == collector->expected) {
        Deliver(*collector);
        collector->Clear();
    }
}

// The first line is printed at once, and later ones are only counted until 10 s have passed. Of
// lines at 0, 3, 8 and 12 s, the first and the last are printed, the last with 2 more held back.
void UDPMultiImpl::TellUnreadable(uint64_t nowUs, uint32_t level, const char* line) {
    if (told_ && nowUs - toldUs_ < kUnreadableQuietUs) {
        ++heldBack_;
        return;
    }
    if (heldBack_ > 0)
        Print(level, "%s (and %u more unreadable datagrams since the last such line)", line, heldBack_);
    else
        Print(level, "%s", line);
    told_ = true;
    toldUs_ = nowUs;
    heldBack_ = 0;
}

// Call it only for a complete message: an empty slot holds 0, and taking 1 off would wrap to a
// huge length. With frames of 100, 0 and 50 bytes, the third moves to offset 100 and the length is
// 150.
void UDPMultiImpl::Deliver(Collector& collector) {
    // Frames shorter than full are closed up, so no byte of an earlier message is ever handed on.
    size_t length = 0;
    for (uint32_t i = 0; i < collector.expected; ++i) {
        const size_t frameLength = collector.frameLength[i] - 1u;
        const size_t from = static_cast<size_t>(i) * kUdpmFramePayload;
        if (from != length && frameLength > 0) {
            std::memmove(collector.data.data() + length, collector.data.data() + from, frameLength);
        }
        length += frameLength;
    }
    // Held during the call, so SetReceiver returns only when the receiver is done. The receiver
    // gets the collector's own buffer, which later messages reuse, so it must copy what it keeps.
    qdLockGuard guard(lock_.Get());
    if (receiver_) {
        receiver_->Receive(collector.data.data(), static_cast<int32_t>(length), collector.host,
                           collector.port);
    }
}
