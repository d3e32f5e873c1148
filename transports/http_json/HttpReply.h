#pragma once
// Assembles one HTTP/1.1 reply as it arrives: the header up to the blank line, then a body framed by
// chunked transfer coding, by Content-Length, or else by the server closing the connection.

#include <cstdint>
#include <string>

#include "transports/sockets/TcpSocket.h"

// The value of header field `name` (without case) in a reply's header, trimmed; false when absent.
bool HttpHeaderField(const std::string& header, const char* name, std::string* value);

// The most a reply may bring; a longer one is refused rather than held.
inline constexpr uint32_t kHttpMaxReply = 16u << 20;

class HttpReplyBuffer : public RecieveBuffer {
public:
    HttpReplyBuffer();

    void Reset() override;
    const char* ErrorText() override { return error_.c_str(); }
    bool IsComplete() override { return complete_; }
    uint8_t* WritePointer() override;
    uint32_t BytesNeeded() override;
    bool Add(uint32_t n) override;

    // The server closed the connection: a reply framed by the close is complete now.
    void OnClosed();

    int32_t StatusCode() const { return status_; }
    const std::string& Header() const { return header_; }
    const std::string& Body() const { return body_; }

private:
    enum class Framing { kLength, kChunked, kUntilClose };
    bool Fail(const char* text);
    bool ParseHeader(size_t end);
    bool TakeBody();
    bool TakeChunks();

    // Line of the reply: [start_, filled_) of raw_ is received and not yet taken.
    size_t FindLineEnd(size_t from) const;

    std::string raw_;
    size_t start_ = 0;
    size_t filled_ = 0;
    uint32_t total_ = 0;  // every byte of the reply so far
    bool headerDone_ = false;
    bool complete_ = false;
    Framing framing_ = Framing::kUntilClose;
    uint64_t contentLength_ = 0;
    uint64_t chunkLeft_ = 0;
    enum class ChunkState { kSize, kData, kDataEnd, kTrailer } chunkState_ = ChunkState::kSize;
    int32_t status_ = 0;
    std::string header_;
    std::string body_;
    std::string error_;
};
