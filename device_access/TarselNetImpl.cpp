#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "device_access/CopiedResult.h"
#include "device_access/ReadOnlyRequest.h"
#include "device_access/StoppableNet.h"
#include "device_access/TarselNet.h"
#include "device_access/TcpTransportLink.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/HexText.h"
#include "tools/tools_src/Md5Hash.h"
#include "tools/tools_src/MsgBase.h"
#include "tools/tools_src/PeerText.h"
#include "tools/tools_src/PrintLine.h"
#include "tools/tools_src/StatusText.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/WaitableEvent.h"
#include "transports/http_json/HttpClient.h"
#include "transports/http_json/HttpReply.h"
#include "transports/http_json/JsonInterpreter.h"
#include "transports/modbus/ModbusCrc16.h"
#include "transports/modbus_tcp/ModbusTcp.h"

namespace {

constexpr size_t kTextMax = 255;
// The service answers with small records: a login with its session ID (at most 255 characters are
// kept), a device's reply as hex text (a Modbus TCP frame of at most 260 bytes: 520 digits), an error
// text (at most 1023 characters kept), with whatever members of its own the service adds. No answer
// of its comes near 64 KiB; one past it is refused with its size rather than read.
constexpr size_t kAnswerMax = 64 * 1024;
// How much of an answer a message or the error file shows.
constexpr size_t kAnswerShown = 4095;
constexpr size_t kMemberMax = 1023;
constexpr size_t kRecordMax = 1024;
constexpr int32_t kPduMax = 253;
constexpr int32_t kDeviceHeader = 7;
constexpr int32_t kDeviceTimeoutMs = 5000;
constexpr int32_t kDriverTimeoutMs = 500;
// A request tells the service how long to wait for the device; its answer is awaited that long and
// this much more, for the service's own work and the way back (never less than a login's wait).
constexpr uint32_t kServiceMarginMs = 2000;
constexpr int32_t kRtuFrameKept = 528;
constexpr int32_t kRtuFrameWithCrc = 525;
constexpr int32_t kResultMax = 256;
constexpr uint32_t kResendPauseMs = 200;
constexpr uint32_t kCategoryReport = 9, kCategoryWarning = 10, kCategoryWarningReport = 11;
constexpr int32_t kHttpUnauthorized = 401;

// Shared by every transport of the process; 16 bits, so 65535 is followed by 0.
std::atomic<uint16_t> g_transactionId{1};

std::string DigestHex(const char* text) {
    std::unique_ptr<Hash> hash(CreateMD5Hash(text));
    return hash->DigestHex();
}

// A session ID goes into every request's query: one that could add or change a query key is refused.
bool SessionFitsAQuery(const char* session) {
    for (const char* p = session; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')) return false;
    }
    return true;
}

std::string Hex(const uint8_t* data, int32_t n) {
    char text[2048];
    return BytesToHex(text, sizeof text, data, n);
}

class TarselNetImpl : public TarselNet, public ErrorHandler, public MsgBase {
public:
    explicit TarselNetImpl(HttpClientMaker makeClient)
        : MsgBase("TarselNetImpl"), makeClient_(makeClient ? makeClient : CreateHTTPClient) {
        CopyText(host_, "localhost");
    }

    void Configure(const char* host, int32_t port, const char* firstLoginText, const char* secondLoginText,
                   int32_t id, uint8_t routeToDevice) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        host = host ? host : "";
        if (!client_ || port != port_ || std::strcmp(host, host_) != 0) client_.reset();
        CopyText(host_, host);
        port_ = port;
        explicit_bzero(firstLogin_, sizeof firstLogin_);
        explicit_bzero(secondLogin_, sizeof secondLogin_);
        CopyText(firstLogin_, firstLoginText ? firstLoginText : "");
        CopyText(secondLogin_, secondLoginText ? secondLoginText : "");
        id_ = id;
        routeToDevice_ = routeToDevice;
        loggedIn_ = false;
    }

    // Logs in before the request goes out, which may take seconds: a stop pressed meanwhile ends the
    // login's connect, keeps the login from going out once it is seen, and keeps the request back.
    MBResult* Prepare(const PendingRequest& request, WaitableEvent* stop) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // A raw frame is not offered: nothing to ready.
        if (request.address < 0) return nullptr;
        if (MBResult* refused = Refusal(request.address, request.pdu, request.length, request.expectReply))
            return refused;
        return Ready(stop) ? nullptr : new MBResultError(kMBNotSent, ErrorText());
    }

    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (MBResult* refused = Refusal(address, pdu, length, expectReply != 0)) return refused;
        // The client looks at the job's stop before each connect attempt, while one waits and before
        // the request is sent.
        WaitableEvent* stop = StopOfThisRequest();
        if (!Ready(stop)) return new MBResultError(kMBNotSent, ErrorText());
        // A login done here (the session ran out since the readying) may have taken long.
        if (StopIsSet(stop)) return new MBResultError(kMBNotSent, kStoppedNotSentText);

        const std::string path =
            routeToDevice_ ? DevicePath(address, pdu, length) : DriverPath(address, pdu, length);
        const uint32_t replyWaitMs = std::max(
            kHttpReceiveLimitMs,
            static_cast<uint32_t>(routeToDevice_ ? kDeviceTimeoutMs : kDriverTimeoutMs) + kServiceMarginMs);
        const char* error = nullptr;
        std::unique_ptr<HTTPResponce> response(client_->Get(path.c_str(), &error, stop, replyWaitMs));
        if (!response) {
            if (HttpRequestStopped(error)) return new MBResultError(kMBNotSent, kStoppedNotSentText);
            PostMsg(kCategoryWarningReport, "HTTP writeRawData request Failed (%s)", error);
            SetError("Tarsel No Response: %s", error);
            WriteLastError(error);
            return new MBResultError(kMBError, ErrorText());
        }
        if (Redirected(response.get()) || TooLong(response.get()))
            return new MBResultError(kMBError, ErrorText());
        const std::string body = Body(response.get());
        std::unique_ptr<JsonInterpreter> json(CreateJsonInterpreter(body.data(), body.size()));
        replyLength_ = 0;

        if (body.find("Access denied") != std::string::npos) {
            loggedIn_ = false;
            PostMsg(kCategoryWarningReport, "Tarsel::Access denied");
            SetError("The session has Timed-Out, please try again");
            return new MBResultError(kMBError, ErrorText());
        }
        char member[kMemberMax + 1] = {};
        if (json->GetString("error", member, sizeof member, &error)) {
            // Sending again is harmless only for a request that reads, and nothing goes out once
            // the job is stopped.
            if (routeToDevice_ && IsReadOnlyRequest(pdu, length) && !StoppedWithin(stop, kResendPauseMs)) {
                std::unique_ptr<HTTPResponce> ignored(client_->Get(path.c_str(), &error, stop, replyWaitMs));
            }
            SetError("Tarsel Device Error::%s", PeerText(member).c_str());
            PostMsg(kCategoryWarningReport, "%s", ErrorText());
            return new MBResultError(kMBError, ErrorText());
        }
        if (json->GetString("responseData", member, sizeof member, &error)) return Reply(member);

        PostMsg(kCategoryWarning, "HTTP Unknown response (%s).", PeerText(Shown(body)).c_str());
        SetError("Unknown Tarsel response");
        return new MBResultError(kMBError, ErrorText());
    }

    const uint8_t* LastTx(int32_t* length) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (length) *length = requestLength_;
        return request_;
    }
    const uint8_t* LastRx(int32_t* length) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (length) *length = replyLength_;
        return reply_;
    }
    void Close() override {}
    void Lock() override { lock_.lock(); }
    void Unlock() override { lock_.unlock(); }
    const char* Describe() override { return "Tarsel"; }

private:
    // A request the transport does not send: the failure, not sent; null for one it may send.
    MBResult* Refusal(int32_t address, const uint8_t* pdu, int32_t length, bool expectReply) {
        if (!TransportAddressAllowed(address, expectReply ? 1 : 0)) {
            SetError("Tarsel Device address %d is outside 1 to 247: nothing was sent", address);
            return new MBResultError(kMBNotSent, ErrorText());
        }
        if (length < 1 || length > kPduMax || !pdu) {
            SetError("Tarsel A request of %d bytes cannot be sent (1 to %d): nothing was sent", length,
                     kPduMax);
            return new MBResultError(kMBNotSent, ErrorText());
        }
        return nullptr;
    }

    // A client, logged in; `stop` (may be null) keeps a login from going out.
    bool Ready(WaitableEvent* stop) {
        if (!Client()) return false;
        if (!loggedIn_ && !LogIn(stop)) return false;
        loggedIn_ = true;
        return true;
    }

    // Pauses `ms` on the active clock; true, at once, when `stop` (may be null) is or becomes set.
    static bool StoppedWithin(WaitableEvent* stop, uint32_t ms) {
        if (!stop) {
            ActiveClock().SleepMs(ms);
            return false;
        }
        return WaitForEvent(stop, ms) == 0;
    }

    bool Client() {
        if (client_) return true;
        if (port_ < 1 || port_ > 65535) {
            SetError("Tarsel(%s:%d) the TCP port must be 1 to 65535", host_, port_);
            return false;
        }
        client_.reset(makeClient_(host_, static_cast<uint16_t>(port_)));
        if (client_) return true;
        SetError("Tarsel(%s:%d) no HTTP client could be made", host_, port_);
        return false;
    }

    bool LogIn(WaitableEvent* stop) {
        const std::string path =
            "services/user.ks/login?user=" + DigestHex(firstLogin_) + DigestHex(secondLogin_);
        // The query carries the login digests: only the address is reported.
        PostMsg(kCategoryReport, "HTTP GetSession request http://%s:%d/services/user.ks/login", host_, port_);
        const char* error = nullptr;
        std::unique_ptr<HTTPResponce> response(client_->Get(path.c_str(), &error, stop));
        if (!response) {
            if (HttpRequestStopped(error)) {
                SetError("%s", kStoppedNotSentText);
                return false;
            }
            SetError("Tarsel No Response: %s", error);
            WriteLastError(error);
            return false;
        }
        const std::string body = Body(response.get());
        if (response->StatusCode() == kHttpUnauthorized) {
            SetError(
                "Tarsel The service refused the login (HTTP 401): check the two login texts of the "
                "comm port in the controller definition");
            WriteLastError(body);
            return false;
        }
        if (Redirected(response.get()) || TooLong(response.get())) {
            WriteLastError(body);
            return false;
        }
        if (body.size() < 13) {
            SetError("HTTP Response to short (%d)", static_cast<int>(body.size()));
            return false;
        }
        std::unique_ptr<JsonInterpreter> json(CreateJsonInterpreter(body.data(), body.size()));
        char session[kTextMax + 1] = {};
        if (!json->GetString("login.response.sessionID", session, sizeof session, &error)) {
            SetError("JsonInterpreter::%s", error);
            WriteLastError(body);
            return false;
        }
        if (!SessionFitsAQuery(session)) {
            SetError("Tarsel The session ID of the login holds characters that a request cannot carry");
            WriteLastError(body);
            return false;
        }
        CopyText(session_, session);
        return true;
    }

    std::string DevicePath(int32_t address, const uint8_t* pdu, int32_t length) {
        const uint16_t id = g_transactionId.fetch_add(1);
        const int32_t follows = length + 1;
        const uint8_t header[kDeviceHeader] = {static_cast<uint8_t>(id >> 8),
                                               static_cast<uint8_t>(id),
                                               0,
                                               0,
                                               static_cast<uint8_t>(follows >> 8),
                                               static_cast<uint8_t>(follows),
                                               static_cast<uint8_t>(address)};
        std::memcpy(request_, header, kDeviceHeader);
        std::memcpy(request_ + kDeviceHeader, pdu, static_cast<size_t>(length));
        requestLength_ = kDeviceHeader + length;
        char path[1256];
        FormatText(path, sizeof path,
                   "services/file.ks/writeRawDataToDevice?user=%s&deviceID=%d&timeout=%d&data=%s%s", session_,
                   id_, kDeviceTimeoutMs, Hex(header, kDeviceHeader).c_str(), Hex(pdu, length).c_str());
        return path;
    }

    std::string DriverPath(int32_t address, const uint8_t* pdu, int32_t length) {
        request_[0] = static_cast<uint8_t>(address);
        std::memcpy(request_ + 1, pdu, static_cast<size_t>(length));
        requestLength_ = std::min(length + 1, kRtuFrameKept);
        if (requestLength_ <= kRtuFrameWithCrc) {
            ModbusCrc16::Append(request_, requestLength_);
            requestLength_ += 2;
        }
        char path[1256];
        FormatText(path, sizeof path, "services/file.ks/writeRawData?user=%s&driverID=%d&timeout=%d&data=%s",
                   session_, id_, kDriverTimeoutMs, Hex(request_, requestLength_).c_str());
        return path;
    }

    MBResult* Reply(const char* hex) {
        replyLength_ = HexToBytes(reply_, static_cast<int32_t>(kMemberMax / 2), hex, 0);
        // The device route's reply starts with its Modbus TCP header, the driver route's with the
        // device address and ends with the CRC, which is dropped.
        const int32_t head = routeToDevice_ ? kDeviceHeader : 1;
        const int32_t tail = routeToDevice_ ? 0 : 2;
        const int32_t pduLength = replyLength_ - head - tail;
        if (pduLength < 1) {
            SetError("Tarsel The reply data holds %d bytes, too few for a reply (at least %d)", replyLength_,
                     head + tail + 1);
            // A frame came, and it is no answer: a bad frame, as one whose header or CRC does not fit.
            return new MBResultError(kMBBadFrame, ErrorText());
        }
        int32_t unit = 0;
        if (!(routeToDevice_ ? DeviceFrameHolds(&unit) : DriverFrameHolds(&unit))) {
            PostMsg(kCategoryWarning, "%s", ErrorText());
            return new MBResultError(kMBBadFrame, ErrorText());
        }
        // The device the frame names is judged with the PDU, as every transport's reply is.
        return new MBResultTarselNetComplete(reply_, std::min(replyLength_, kResultMax), unit, reply_ + head,
                                             std::min(pduLength, kResultMax));
    }

    // The device route's reply is a Modbus TCP frame: a header that announces exactly its bytes, with
    // the request's transaction id.
    bool DeviceFrameHolds(int32_t* unit) {
        ModbusRecieveBuffer frame;
        frame.AdoptComplete(reply_, static_cast<uint32_t>(replyLength_));
        if (!frame.IsComplete()) {
            SetError("Tarsel The reply's Modbus TCP header does not announce its %d bytes: a bad frame",
                     replyLength_);
            return false;
        }
        const int32_t asked = request_[0] << 8 | request_[1];
        if (frame.TransactionId() != asked) {
            SetError("Tarsel The reply carries transaction id %d, the request %d: another request's answer",
                     frame.TransactionId(), asked);
            return false;
        }
        *unit = frame.UnitId();
        return true;
    }

    // The driver route's reply is an RTU frame: the device address, the PDU and the CRC.
    bool DriverFrameHolds(int32_t* unit) {
        if (!ModbusCrc16::Check(reply_, replyLength_)) {
            SetError("Tarsel The reply's CRC does not match: a bad frame");
            return false;
        }
        *unit = reply_[0];
        return true;
    }

    // A redirect is not followed (the login would carry its digests to where it points): it is told
    // with where it points. True when the answer is one.
    bool Redirected(HTTPResponce* response) {
        const int32_t status = response->StatusCode();
        if (status < 300 || status > 399) return false;
        std::string where;
        if (!HttpHeaderField(response->Header(), "Location", &where) || where.empty()) where = "no address";
        SetError(
            "Tarsel The service at %s:%d answered with a redirect (HTTP %d) to %s, which is not "
            "followed: set the comm port's host and port to those of the service itself",
            host_, port_, static_cast<int>(status), PeerText(where.substr(0, kTextMax)).c_str());
        PostMsg(kCategoryWarningReport, "%s", ErrorText());
        return true;
    }

    // An answer longer than any the service gives is refused whole, not read in part. True when the
    // answer is one.
    bool TooLong(HTTPResponce* response) {
        if (response->BodyLength() <= kAnswerMax) return false;
        SetError(
            "Tarsel The service's answer holds %u bytes, more than the %u any of its answers holds: "
            "it is refused; check that the comm port's host and port name the device-access service",
            response->BodyLength(), static_cast<unsigned>(kAnswerMax));
        PostMsg(kCategoryWarningReport, "%s", ErrorText());
        return true;
    }

    // The answer's body, whole (TooLong refused any longer one).
    static std::string Body(HTTPResponce* response) {
        return std::string(response->Body(), std::min<size_t>(response->BodyLength(), kAnswerMax));
    }

    // The part of an answer a message or the error file shows.
    static std::string Shown(const std::string& body) { return body.substr(0, kAnswerShown); }

    // Only the latest failure is kept; a failure to write it changes nothing else. The LOGS folder
    // may be shared: the file is one the program keeps for itself, never written through a link or
    // into a LOGS folder of another user, and what stops it is told once.
    static void WriteLastError(const std::string& text) {
        const std::string path = TarselLastErrorPath();
        const bool folderMade = CreateOwnFolder(path.c_str());
        if (const char* refused = OwnFileRefusal(path.c_str())) {
            TellOwnFileRefusal(path.c_str(), refused);
            return;
        }
        if (!folderMade) return;
        if (FILE* file = OpenOwnFile(path.c_str(), "wb")) {
            // The body is the peer's: it is kept as one line, as any other sink shows it.
            PrintLine(file, Shown(text));
            std::fclose(file);
        }
    }

    std::recursive_mutex lock_;
    HttpClientMaker makeClient_;
    char host_[kTextMax + 1] = {};
    char secondLogin_[kTextMax + 1] = {};
    char firstLogin_[kTextMax + 1] = {};
    int32_t id_ = 0;
    int32_t port_ = 80;
    bool loggedIn_ = false;
    uint8_t routeToDevice_ = 0;
    char session_[kTextMax + 1] = {};
    std::unique_ptr<HTTPClient> client_;
    uint8_t reply_[kRecordMax] = {};
    uint8_t request_[kRecordMax] = {};
    int32_t replyLength_ = 0;
    int32_t requestLength_ = 0;
};

}  // namespace

TarselNet* CreateTarselNet(HttpClientMaker makeClient) {
    return new TarselNetImpl(makeClient);
}

const char* TarselLastErrorPath() {
    static thread_local char path[1200];
    FormatText(path, sizeof path, "%sLOGS/tarsellasterror.txt", ExePathPart(3));
    return path;
}
