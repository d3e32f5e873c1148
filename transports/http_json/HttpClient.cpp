/*
 * Sends one request over a fresh TCP connection and turns the reply into an object the caller
 * owns. Get and Post check and build the request text, then Exchange connects, sends, receives
 * into reply_ and judges the result. Failures go through error_, a buffer in the client, so an
 * error text lasts only until a later failure overwrites it. Because reply_ and error_ are shared
 * by the requests of one client and have no lock, requests on it must not overlap.
 */
#include "transports/http_json/HttpClient.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "tools/tools_src/AppMsgLog.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/WaitableEvent.h"
#include "transports/http_json/HttpReply.h"
#include "transports/sockets/TcpConnect.h"
#include "transports/sockets/TcpSocket.h"

namespace {

constexpr uint32_t kMaxRequestLine = 511;

class HTTPResponceImpl : public HTTPResponce {
public:
    // Copies header and body, so the response stays valid when the client is reused or deleted.
    HTTPResponceImpl(const HttpReplyBuffer& reply)
        : header_(reply.Header()), body_(reply.Body()), status_(reply.StatusCode()) {}
    const char* Header() override { return header_.c_str(); }
    const char* Body() override { return body_.c_str(); }
    uint32_t BodyLength() override { return static_cast<uint32_t>(body_.size()); }
    int32_t StatusCode() override { return status_; }

private:
    std::string header_;
    std::string body_;
    int32_t status_;
};

bool HasLineBreak(const char* text) {
    return text && std::strpbrk(text, "\r\n") != nullptr;
}

class HTTPClientImpl : public HTTPClient {
public:
    HTTPClientImpl(const char* host, uint16_t port) : port_(port) { CopyText(host_, host ? host : ""); }

    // The leading slash is added here, so the path "a/b" goes out as "/a/b"; Post expects the
    // caller to supply it.
    HTTPResponce* Get(const char* path, const char** err, const WaitableEvent* stop,
                      uint32_t replyWaitMs) override {
        if (HasLineBreak(path)) return FailWith(err, "HTTP path holds a line break");
        char encoded[kMaxRequestLine + 1];
        if (!PercentEncodePath(path ? path : "", encoded, sizeof encoded))
            return FailWith(err, "HTTP request too long");
        std::string request = "GET /";
        request += encoded;
        request += " HTTP/1.1\r\nHost: ";
        request += host_;
        request += "\r\n\r\n";
        // The limit covers the whole request, not just its first line. The fixed parts take 26
        // characters, so a host name of 9 leaves 476 for the encoded path.
        if (request.size() > kMaxRequestLine) return FailWith(err, "HTTP request too long");
        return Exchange(request, err, stop, replyWaitMs);
    }

    HTTPResponce* Post(const char* path, const char* body, uint32_t bodyLen, const char** err) override {
        // The path goes out as given: a line break in it would start a header of the caller's choosing.
        if (!path || HasLineBreak(path)) return FailWith(err, "HTTP path holds a line break");
        if (bodyLen > 0 && !body) return FailWith(err, "HTTP body missing");
        char head[kMaxRequestLine + 256];
        FormatText(head, sizeof head,
                   "POST %s HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nHost: %s\r\n"
                   "Content-Length: %u\r\n\r\n",
                   path, host_, bodyLen);
        // The buffer has 767 bytes. A head of 766 characters fills it and is treated as cut, so it
        // is refused rather than sent incomplete.
        if (std::strlen(head) >= sizeof head - 1) return FailWith(err, "HTTP request too long");
        std::string request = head;
        // Appended by length, so a body with zero bytes goes out whole and matches Content-Length.
        request.append(body ? body : "", bodyLen);
        // The body may hold a password or a session: only its size is logged.
        if (AppMsgLog* log = ApplicationMsgLog()) log->Printf(1, "Main", "POST:(%u bytes)", bodyLen);
        return Exchange(request, err, nullptr, kHttpReceiveLimitMs);
    }

private:
    // Returns null so that a caller can report and leave in one statement; *err points to the
    // client's own copy of the text.
    HTTPResponce* FailWith(const char** err, const char* text) {
        CopyText(error_, text);
        if (err) *err = error_;
        return nullptr;
    }

    // Each attempt looks at `stop` before it starts and while it waits (TcpConnect).
    std::unique_ptr<TcpSocket> Connect(const char** err, const WaitableEvent* stop) {
        // The host is copied verbatim into the Host header, where a line break would add header
        // lines.
        if (HasLineBreak(host_)) {
            FailWith(err, "Error connecting");
            return nullptr;
        }
        // Finding the host's address may take seconds of its own.
        if (Stopped(stop)) {
            FailWith(err, kHttpStoppedText);
            return nullptr;
        }
        // A null address skips the loop and ends in the "Error connecting" report below.
        std::unique_ptr<TCPAddress> address(CreateTCPAddress(host_, port_, 1));
        // With 3000 ms for each of the 4 attempts, connecting can take about 12 seconds unless
        // stop is set.
        for (int attempt = 0; address && attempt < kHttpConnectAttempts; ++attempt) {
            const char* connectError = nullptr;
            const int fd = TcpConnect(address.get(), kHttpConnectLimitMs, &connectError, stop);
            if (fd != kInvalidSocket) return std::unique_ptr<TcpSocket>(CreateTcpSocket(fd));
            if (Stopped(stop)) break;
        }
        FailWith(err, Stopped(stop) ? kHttpStoppedText : "Error connecting");
        return nullptr;
    }

    static bool Stopped(const WaitableEvent* stop) { return stop && stop->IsSet(); }

    // Stop matters only up to the send; after that the outcome depends on the reply and
    // replyWaitMs alone.
    HTTPResponce* Exchange(const std::string& request, const char** err, const WaitableEvent* stop,
                           uint32_t replyWaitMs) {
        std::unique_ptr<TcpSocket> socket = Connect(err, stop);
        if (!socket) return nullptr;
        // Stop may have been set while the last connect was succeeding, and nothing has been sent
        // yet.
        if (Stopped(stop)) return FailWith(err, kHttpStoppedText);
        const char* sendError = nullptr;
        if (!socket->Send(request.data(), static_cast<uint32_t>(request.size()), &sendError))
            return FailWith(err, sendError);
        const char* receiveError = nullptr;
        const uint32_t code = socket->Receive(&reply_, replyWaitMs, &receiveError);
        // Must come before the completeness test, since a reply framed by the close becomes
        // complete only through this call.
        if (code == kTcpClosed) reply_.OnClosed();
        socket.reset();
        // Tested before the receive code: a reply that arrived whole counts even if the wait then
        // ended in a close or time-out.
        if (reply_.IsComplete()) return new HTTPResponceImpl(reply_);
        if (code == kTcpTimeout) return FailWith(err, "HTTP reply timed out");
        if (code == kTcpClosed) return FailWith(err, "HTTP reply cut off");
        if (reply_.ErrorText()[0]) {
            FormatText(error_, sizeof error_, "HTTP reply unreadable: %s", reply_.ErrorText());
            if (err) *err = error_;
            return nullptr;
        }
        return FailWith(err, receiveError && *receiveError ? receiveError : "HTTP receive failed");
    }

    char host_[256];
    uint16_t port_;
    HttpReplyBuffer reply_;
    char error_[256] = {};
};

}  // namespace

// Compares the text and not the pointer, because *err refers to the copy in the client.
bool HttpRequestStopped(const char* err) {
    return err && std::strcmp(err, kHttpStoppedText) == 0;
}

// For example, "a-b c" becomes "a%2Db%20c", 9 characters that need an outSize of 10. A percent
// sign is encoded too, so an already encoded path would be encoded twice.
bool PercentEncodePath(const char* path, char* out, uint32_t outSize) {
    static const char kHex[] = "0123456789abcdef";
    if (!out || outSize == 0) return false;
    uint32_t used = 0;
    for (const char* c = path ? path : ""; *c; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        // Zero-filled, so strlen finds the length of the piece, 1 or 3.
        char piece[4] = {};
        if (std::isalnum(byte) && byte < 0x80) {
            piece[0] = static_cast<char>(byte);
        } else if (std::strchr("_.~/?=&", byte)) {
            piece[0] = static_cast<char>(byte);
        } else if (byte == ' ') {
            std::memcpy(piece, "%20", 3);
        } else if (byte == '-') {
            std::memcpy(piece, "%2D", 3);
        } else {
            piece[0] = '%';
            piece[1] = kHex[byte >> 4];
            piece[2] = kHex[byte & 15];
        }
        const uint32_t length = static_cast<uint32_t>(std::strlen(piece));
        // Keeps one byte for the terminator and writes pieces whole, so a cut result never ends
        // inside a "%xx".
        if (used + length >= outSize) {
            out[used] = 0;
            return false;
        }
        std::memcpy(out + used, piece, length);
        used += length;
    }
    out[used] = 0;
    return true;
}

HTTPClient* CreateHTTPClient(const char* host, uint16_t port) {
    return new HTTPClientImpl(host, port);
}
