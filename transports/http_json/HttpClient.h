#pragma once
// A small HTTP/1.1 client for the HTTP/JSON device-access service: one request per TCP connection,
// GET with a percent-encoded path or POST with a form-encoded body. A reply counts only when it
// arrived whole within the receive time-out.

#include <cstdint>

class HTTPResponce {
public:
    virtual ~HTTPResponce() = default;
    // The reply up to (not including) the blank line.
    virtual const char* Header() = 0;
    virtual const char* Body() = 0;
    virtual uint32_t BodyLength() = 0;
    virtual int32_t StatusCode() = 0;
};

class WaitableEvent;

// The error text of a request that a stop kept from going out.
inline constexpr char kHttpStoppedText[] = "HTTP request not sent: stopped";

inline constexpr uint32_t kHttpConnectLimitMs = 3000;
inline constexpr int kHttpConnectAttempts = 4;
// How long a reply is awaited unless the request says otherwise.
inline constexpr uint32_t kHttpReceiveLimitMs = 3000;

class HTTPClient {
public:
    virtual ~HTTPClient() = default;
    // Null when the connection, the send or the reply failed (*err says why, valid until the next
    // request). The caller deletes the response; it holds its own copy of the reply. A set `stop`
    // (may be null) is looked at before each connect attempt, while one waits and before the request
    // is sent: the request then does not go out and *err is kHttpStoppedText. Once sent, its reply
    // is waited for, `replyWaitMs` at most (on the active clock).
    virtual HTTPResponce* Get(const char* path, const char** err, const WaitableEvent* stop,
                              uint32_t replyWaitMs) = 0;
    // The same, its reply awaited kHttpReceiveLimitMs.
    HTTPResponce* Get(const char* path, const char** err, const WaitableEvent* stop) {
        return Get(path, err, stop, kHttpReceiveLimitMs);
    }
    virtual HTTPResponce* Post(const char* path, const char* body, uint32_t bodyLen, const char** err) = 0;
};

// Whether a failed request's error text says that a stop kept it from going out.
bool HttpRequestStopped(const char* err);

HTTPClient* CreateHTTPClient(const char* host, uint16_t port);

// GET's path encoding: letters, digits and "_.~/?=&" stay; a blank is "%20", a hyphen "%2D", any other
// byte "%" and two lower-case hexadecimal digits. False when the text did not fit (it is cut).
bool PercentEncodePath(const char* path, char* out, uint32_t outSize);
