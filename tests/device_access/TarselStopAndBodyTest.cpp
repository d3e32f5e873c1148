// The HTTP service transport against an HTTP server written here on a loopback socket: a body that
// holds two answers run together is no answer, a Stop pressed while the service logs in, while a
// read waits or once a request went out lets nothing more go out, a refusal or a redirect is told in
// words, and an answer is read whole up to its bound. The server calls the test's hook when it has a
// request in hand, before it answers, so a stop happens exactly where the row puts it.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_access/StoppableNet.h"
#include "device_access/TarselNet.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/files/ScopedProgramHome.h"
#include "tests/support/modbustcp/LoopbackServer.h"
#include "tools/tools_src/WaitableEvent.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kDriverRoute = 0;

// What the server answers: a body, with a status and header lines of its own when given.
struct HttpAnswer {
    HttpAnswer(std::string text) : body(std::move(text)) {}  // NOLINT: a body alone is the usual answer
    HttpAnswer(std::string line, std::string fields, std::string text)
        : status(std::move(line)), headers(std::move(fields)), body(std::move(text)) {}
    std::string status = "200 OK";
    std::string headers;  // each line ended by CR LF
    std::string body;
};

class ScriptedHttpServer : public LoopbackServer {
public:
    // The answer for a request path (without its leading slash).
    using Script = std::function<HttpAnswer(const std::string& path)>;
    explicit ScriptedHttpServer(Script script) : script_(std::move(script)) {}
    ~ScriptedHttpServer() override { Stop(); }

    std::vector<std::string> Paths() {
        std::lock_guard<std::mutex> hold(lock_);
        return paths_;
    }
    int CountOf(const std::string& start) {
        int count = 0;
        for (const std::string& path : Paths()) count += path.rfind(start, 0) == 0 ? 1 : 0;
        return count;
    }

private:
    bool Serve(int fd) override {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            pending_.erase(fd);
            return false;
        }
        std::string& pending = pending_[fd];
        pending.append(buffer, static_cast<size_t>(n));
        if (pending.find("\r\n\r\n") == std::string::npos) return true;
        // "GET /path HTTP/1.1"
        const size_t start = pending.find(' ') + 2;
        const std::string path = pending.substr(start, pending.find(' ', start) - start);
        pending_.erase(fd);
        {
            std::lock_guard<std::mutex> hold(lock_);
            paths_.push_back(path);
        }
        const HttpAnswer answer = script_(path);
        const std::string reply =
            "HTTP/1.1 " + answer.status + "\r\n" + answer.headers +
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(answer.body.size()) +
            "\r\nConnection: close\r\n\r\n" + answer.body;
        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        return false;
    }

    Script script_;
    std::map<int, std::string> pending_;
    std::mutex lock_;
    std::vector<std::string> paths_;
};

const std::string kLoginReply = R"({"login":{"response":{"sessionID":"s1d"}}})";

bool IsLogin(const std::string& path) {
    return path.rfind("services/user.ks/login", 0) == 0;
}

uint16_t Crc16(const Bytes& data) {
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// An RTU frame with its CRC, as the body's hex text.
std::string FrameHex(Bytes frame) {
    const uint16_t crc = Crc16(frame);
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    std::string hex;
    char digits[3];
    for (uint8_t byte : frame) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        hex += digits;
    }
    return hex;
}

// The driver's RTU answer to a read of one register at device 1, as the body's hex text.
std::string RegisterAnswerHex(uint16_t value) {
    return FrameHex({0x01, 0x03, 0x02, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

std::string DataBody(uint16_t value) {
    return "{\"responseData\":\"" + RegisterAnswerHex(value) + "\"}";
}

// The register a driver-route read asks for, from the hex text of its RTU frame.
uint16_t RegisterAsked(const std::string& path) {
    const std::string data = path.substr(path.find("data=") + 5);
    return static_cast<uint16_t>(std::stoul(data.substr(4, 4), nullptr, 16));
}

uint16_t ValueOf(uint16_t reg) {
    return static_cast<uint16_t>(3000 + reg);
}

std::unique_ptr<MBResult> ReadRegister(ovNet& net, uint16_t reg) {
    const uint8_t pdu[] = {0x03, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg), 0x00, 0x01};
    return std::unique_ptr<MBResult>(net.Transact(1, pdu, sizeof pdu, 1, 0));
}

std::unique_ptr<MBResult> WriteRegister(ovNet& net, uint16_t reg, uint16_t value) {
    const uint8_t pdu[] = {0x06, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return std::unique_ptr<MBResult>(net.Transact(1, pdu, sizeof pdu, 1, 0));
}

// A row that fails the login or goes without a response writes the error file: it makes a program
// home of its own.
std::unique_ptr<TarselNet> Connect(const ScriptedHttpServer& server, uint8_t route = kDriverRoute) {
    std::unique_ptr<TarselNet> net(CreateTarselNet());
    net->Configure("127.0.0.1", server.Port(), "engineer", "pw", 7, route);
    return net;
}

// Read n's body holds the answer to read n-1, then its own: the service's previous answer sent again
// in front of ours. Whatever lies between them, neither is taken.
TEST(TarselPeer, ABodyOfTwoAnswersIsNoAnswer) {
    const struct {
        const char* what;
        std::string between;  // null: the body holds only its own answer, then this
        bool twoAnswers;
    } cases[] = {
        {"joined", "", true},
        {"a line break between", "\r\n", true},
        {"a NUL between", std::string(1, '\0'), true},
        {"its own answer and whitespace (control)", " \r\n\t", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t previous = 0;
        ScriptedHttpServer server([&](const std::string& path) {
            if (IsLogin(path)) return kLoginReply;
            const uint16_t value = ValueOf(RegisterAsked(path));
            const std::string body =
                c.twoAnswers ? DataBody(previous) + c.between + DataBody(value) : DataBody(value) + c.between;
            previous = value;
            return body;
        });
        ASSERT_TRUE(server.Start());
        std::unique_ptr<TarselNet> net = Connect(server);
        int wrong = 0, right = 0;
        for (uint16_t reg = 100; reg < 119; ++reg) {
            std::unique_ptr<MBResult> result = ReadRegister(*net, reg);
            if (result->Status() != kMBComplete) {
                EXPECT_STREQ(result->ErrorText(), "Unknown Tarsel response");
                continue;
            }
            ASSERT_EQ(result->PduLength(), 4);
            const uint16_t value = static_cast<uint16_t>(result->Pdu()[2] << 8 | result->Pdu()[3]);
            (value == ValueOf(reg) ? right : wrong) += 1;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(right, c.twoAnswers ? 0 : 19);
    }
}

// The service logs in within the first request; the user presses Stop while it does.
TEST(TarselPeer, AStopDuringTheLoginKeepsTheRequestBack) {
    for (bool write : {true, false}) {
        SCOPED_TRACE(write ? "a write" : "a read");
        StoppableNet* job = nullptr;
        ScriptedHttpServer server([&](const std::string& path) {
            if (!IsLogin(path)) return DataBody(0);
            job->Stop();
            return kLoginReply;
        });
        ASSERT_TRUE(server.Start());
        std::unique_ptr<TarselNet> net = Connect(server);
        StoppableNet stoppable(net.get());
        job = &stoppable;
        std::unique_ptr<MBResult> result =
            write ? WriteRegister(stoppable, 5, 77) : ReadRegister(stoppable, 5);
        EXPECT_EQ(result->Status(), kMBNotSent);
        EXPECT_STREQ(result->ErrorText(), kStoppedNotSentText);
        EXPECT_EQ(server.CountOf("services/file.ks/"), 0) << "a request went out after the stop";
        EXPECT_EQ(server.CountOf("services/user.ks/login"), 1);
        // The login was the readying: the job kept the request back before handing it on.
        EXPECT_EQ(stoppable.RequestsSent(), 0);
        EXPECT_EQ(stoppable.RequestsKeptBack(), 1);
    }
}

// A caller that does not ready the transport first: the login within the request is followed by a
// look at the job's stop.
TEST(TarselPeer, AStopDuringALoginWithinTheRequestKeepsItBack) {
    WaitableEvent stop(true, false);
    ScriptedHttpServer server([&](const std::string& path) {
        if (!IsLogin(path)) return DataBody(0);
        stop.Set();
        return kLoginReply;
    });
    ASSERT_TRUE(server.Start());
    std::unique_ptr<TarselNet> net = Connect(server);
    RequestStopScope scope(&stop);
    std::unique_ptr<MBResult> result = WriteRegister(*net, 5, 77);
    EXPECT_EQ(result->Status(), kMBNotSent);
    EXPECT_STREQ(result->ErrorText(), kStoppedNotSentText);
    EXPECT_EQ(server.CountOf("services/file.ks/"), 0) << "a request went out after the stop";
}

// On the device route a read answered "error" is sent again once, 200 ms later; not after a stop.
TEST(TarselPeer, AReadAnsweredErrorIsNotSentAgainAfterAStop) {
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped when the error came" : "not stopped (control)");
        StoppableNet* job = nullptr;
        ScriptedHttpServer server([&](const std::string& path) {
            if (IsLogin(path)) return kLoginReply;
            if (stop) job->Stop();
            return std::string(R"({"error":"device busy"})");
        });
        ASSERT_TRUE(server.Start());
        std::unique_ptr<TarselNet> net = Connect(server, 1);
        StoppableNet stoppable(net.get());
        job = &stoppable;
        std::unique_ptr<MBResult> result = ReadRegister(stoppable, 5);
        EXPECT_EQ(result->Status(), kMBError);
        EXPECT_STREQ(result->ErrorText(), "Tarsel Device Error::device busy");
        EXPECT_EQ(server.CountOf("services/file.ks/writeRawDataToDevice"), stop ? 1 : 2);
    }
}

// The stop comes once the service has the write in hand: the write went out and its answer is taken
// (the write was done), and nothing goes out after it.
TEST(TarselPeer, AStopAfterTheRequestWentOutTakesItsAnswerAndSendsNothingMore) {
    StoppableNet* job = nullptr;
    ScriptedHttpServer server([&](const std::string& path) {
        if (IsLogin(path)) return kLoginReply;
        job->Stop();
        // The device's echo of the write.
        return "{\"responseData\":\"" + FrameHex({0x01, 0x06, 0x00, 0x05, 0x00, 77}) + "\"}";
    });
    ASSERT_TRUE(server.Start());
    std::unique_ptr<TarselNet> net = Connect(server);
    StoppableNet stoppable(net.get());
    job = &stoppable;
    std::unique_ptr<MBResult> written = WriteRegister(stoppable, 5, 77);
    std::unique_ptr<MBResult> next = ReadRegister(stoppable, 5);
    EXPECT_EQ(written->Status(), kMBComplete) << written->ErrorText();
    EXPECT_EQ(next->Status(), kMBNotSent);
    EXPECT_STREQ(next->ErrorText(), kStoppedNotSentText);
    EXPECT_EQ(server.CountOf("services/file.ks/"), 1) << "a request went out after the stop";
}

// On the device route each request tells the service to wait 5 s for the device: the answer is
// awaited that long and a margin more. A device that answers in 3.5 s is taken; one past 7 s is
// given up. The service's answer goes out once the test clock has moved by the device's time and
// every wait that time ended has left: a shorter wait has given up by then, a longer one still waits.
TEST(TarselPeer, TheAnswerIsAwaitedAsLongAsTheServiceWasToldToWait) {
    for (const uint32_t deviceMs : {3500u, 7500u}) {
        SCOPED_TRACE(deviceMs);
        ScopedProgramHome home;
        ManualClock clock;
        ScopedActiveClock active(clock);
        ScriptedHttpServer server([&](const std::string& path) -> HttpAnswer {
            if (IsLogin(path)) return kLoginReply;
            // The device's time passes while the transport waits for the answer.
            EXPECT_TRUE(EventuallyTrue([&] { return clock.Waited(); }));
            clock.Advance(deviceMs);
            EXPECT_TRUE(EventuallyTrue([&] { return clock.WaitsDue() == 0; }));
            // The request's own Modbus TCP header (its transaction id) around the device's answer.
            const std::string id = path.substr(path.find("data=") + 5, 4);
            return "{\"responseData\":\"" + id + "000000050103020042\"}";
        });
        ASSERT_TRUE(server.Start());
        std::unique_ptr<TarselNet> net = Connect(server, 1);
        std::unique_ptr<MBResult> read = ReadRegister(*net, 5);
        EXPECT_NE(server.Paths().back().find("timeout=5000"), std::string::npos);
        if (deviceMs < 5000) {
            ASSERT_EQ(read->Status(), kMBComplete) << read->ErrorText();
            EXPECT_EQ(Bytes(read->Pdu(), read->Pdu() + read->PduLength()), (Bytes{0x03, 0x02, 0x00, 0x42}));
        } else {
            EXPECT_EQ(read->Status(), kMBError);
            EXPECT_NE(std::string(read->ErrorText()).find("HTTP reply timed out"), std::string::npos)
                << read->ErrorText();
        }
    }
}

// A login or a request answered in HTTP's own terms (a refusal, a redirect) is told in words: what
// happened and what to do. A redirect is not followed: the login would carry its digests to it.
TEST(TarselPeer, AnswersInHttpTermsAreToldInWords) {
    // A refused login writes its answer to the error file.
    ScopedProgramHome home;
    const std::string redirectText =
        "Tarsel The service at 127.0.0.1:%d answered with a redirect (HTTP %d) to %s, which is not followed: "
        "set the comm port's host and port to those of the service itself";
    const auto redirect = [&](int port, int status, const char* where) {
        char text[512];
        std::snprintf(text, sizeof text, redirectText.c_str(), port, status, where);
        return std::string(text);
    };
    const std::string refused =
        "Tarsel The service refused the login (HTTP 401): check the two login texts of the comm port in the "
        "controller definition";
    const struct {
        const char* what;
        bool toTheLogin;
        HttpAnswer answer;
        int32_t status;
        std::function<std::string(int port)> text;
    } cases[] = {
        {"the login refused, no body",
         true,
         {"401 Unauthorized", "", ""},
         kMBNotSent,
         [&](int) { return refused; }},
        {"the login refused with a page",
         true,
         {"401 Unauthorized", "WWW-Authenticate: Basic realm=\"svc\"\r\n", "<html><body>401</body></html>"},
         kMBNotSent,
         [&](int) { return refused; }},
        {"the login redirected",
         true,
         {"302 Found", "Location: https://svc.example/login\r\n", ""},
         kMBNotSent,
         [&](int port) { return redirect(port, 302, "https://svc.example/login"); }},
        {"the login redirected nowhere",
         true,
         {"301 Moved Permanently", "", "{}"},
         kMBNotSent,
         [&](int port) { return redirect(port, 301, "no address"); }},
        {"the request redirected",
         false,
         {"307 Temporary Redirect", "Location: /elsewhere\x1b[2J\r\n", ""},
         kMBError,
         [&](int port) { return redirect(port, 307, "/elsewhere?[2J"); }},
        {"the login answered (control)", true, {kLoginReply}, kMBComplete, [](int) { return std::string(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHttpServer server([&](const std::string& path) {
            if (IsLogin(path) != c.toTheLogin)
                return HttpAnswer(IsLogin(path) ? kLoginReply : DataBody(3005));
            return c.answer;
        });
        ASSERT_TRUE(server.Start());
        std::unique_ptr<TarselNet> net = Connect(server);
        std::unique_ptr<MBResult> result = ReadRegister(*net, 5);
        EXPECT_EQ(result->Status(), c.status);
        if (c.status != kMBComplete) {
            EXPECT_EQ(result->ErrorText(), c.text(server.Port()));
        }
        EXPECT_EQ(server.Paths().size(), c.toTheLogin && c.status != kMBComplete ? 1u : 2u)
            << "a redirect was followed or a refused login went on";
    }
}

// The service's answers are read whole up to 64 KiB, which none of its records comes near: a good
// answer with one long member is taken, at the bound too, and one past the bound is refused with its
// size, at the login as at a request.
TEST(TarselPeer, AnAnswerIsReadWholeUpToItsBound) {
    ScopedProgramHome home;
    constexpr size_t kBound = 64 * 1024;
    // A JSON object of exactly `size` bytes: the answer's members, then a long one of the service's own.
    const auto sized = [](const std::string& members, size_t size) {
        const std::string head = "{" + members + ",\"note\":\"";
        return head + std::string(size - head.size() - 2, 'n') + "\"}";
    };
    const std::string login = R"("login":{"response":{"sessionID":"s1d"}})";
    const std::string data = "\"responseData\":\"" + RegisterAnswerHex(ValueOf(5)) + "\"";
    const std::string tooLong =
        "Tarsel The service's answer holds 65537 bytes, more than the 65536 any of its "
        "answers holds: it is refused; check that the comm port's host and port name the "
        "device-access service";
    const struct {
        const char* what;
        size_t loginSize, dataSize;  // 0: the plain answer
        int32_t status;
        const char* text;
    } cases[] = {
        {"a request's answer with a member of 5000 bytes", 0, 5000, kMBComplete, ""},
        {"a login answer with a member of 6000 bytes", 6000, 0, kMBComplete, ""},
        {"a request's answer at the bound", 0, kBound, kMBComplete, ""},
        {"a login answer at the bound", kBound, 0, kMBComplete, ""},
        {"a request's answer one byte past the bound", 0, kBound + 1, kMBError, tooLong.c_str()},
        {"a login answer one byte past the bound", kBound + 1, 0, kMBNotSent, tooLong.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHttpServer server([&](const std::string& path) {
            if (IsLogin(path)) return c.loginSize ? sized(login, c.loginSize) : kLoginReply;
            return c.dataSize ? sized(data, c.dataSize) : DataBody(ValueOf(RegisterAsked(path)));
        });
        ASSERT_TRUE(server.Start());
        std::unique_ptr<TarselNet> net = Connect(server);
        std::unique_ptr<MBResult> result = ReadRegister(*net, 5);
        EXPECT_EQ(result->Status(), c.status);
        EXPECT_STREQ(result->ErrorText(), c.text);
        if (c.status == kMBComplete) {
            ASSERT_EQ(result->PduLength(), 4);
            EXPECT_EQ(result->Pdu()[2] << 8 | result->Pdu()[3], ValueOf(5));
        }
    }
}

}  // namespace
