/*
 * Runs the HTTP client against a real server process on the loopback interface, to check what it
 * sends and how it decides that a reply is complete. Each test starts its own peer, stops if no
 * port was obtained, and requests a path that selects the kind of answer. Replies that describe
 * the request are JSON, so the tests read the request line, headers and body back through
 * JsonInterpreter. A failed request gives a null reply and sets the error text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/clock/ManualClock.h"
#include "tests/tools/tools_src/codecs/HttpPeer.h"
#include "transports/http_json/HttpClient.h"
#include "transports/http_json/JsonInterpreter.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

int64_t MsSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// The value must fit into 512 bytes with its NUL. A failed lookup is recorded without stopping the
// test, which then compares whatever text is in the buffer.
std::string JsonText(HTTPResponce* reply, const char* path) {
    std::unique_ptr<JsonInterpreter> json(CreateJsonInterpreter(reply->Body()));
    char text[512] = {};
    const char* err = nullptr;
    EXPECT_TRUE(json->GetString(path, text, sizeof text, &err)) << path << ": " << (err ? err : "");
    return text;
}

}  // namespace

TEST(HttpClient, KeepAliveReplyCompletesAtItsContentLength) {
    HttpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    std::unique_ptr<HTTPClient> client(CreateHTTPClient("127.0.0.1", peer.Port()));
    const char* err = nullptr;
    // A keep-alive server holds the connection open: the reply must not wait for the time-out. On a
    // test clock that stands still, one that did would wait for good; after a wait that only a hang
    // outlasts the clock is moved, and that tells.
    std::unique_ptr<HTTPResponce> reply;
    {
        ManualClock clock;
        ScopedActiveClock active(clock);
        std::atomic<bool> returned{false};
        // Get blocks until it has a reply or gives up, so it runs on its own thread while this one
        // watches. The reply and err are written there and may be read here only after the join.
        std::thread get([&] {
            reply.reset(client->Get("json", &err, nullptr));
            returned = true;
        });
        // The clock is moved only if no reply has come by then; that lets the time-out end Get, so
        // that the join below can return.
        if (!EventuallyTrue([&] { return returned.load(); }, 20000))
            AdvanceUntil(
                clock, [&] { return returned.load(); }, 1000);
        get.join();
        EXPECT_EQ(clock.SteadyMs(), 0u) << "the reply waited for the time-out";
    }
    ASSERT_NE(reply, nullptr) << err;
    EXPECT_EQ(reply->StatusCode(), 200);
    EXPECT_NE(std::string(reply->Header()).find("Content-Length:"), std::string::npos);
    std::unique_ptr<JsonInterpreter> json(CreateJsonInterpreter(reply->Body()));
    int32_t value = 0;
    EXPECT_TRUE(json->GetInteger("data.[1].value", &value, &err));
    EXPECT_EQ(value, 7);
    // The response keeps its own copy: the next request does not change it.
    std::unique_ptr<HTTPResponce> second(client->Get("other", &err, nullptr));
    ASSERT_NE(second, nullptr) << err;
    EXPECT_EQ(JsonText(reply.get(), "data.[0].name"), "first");
}

TEST(HttpClient, ChunkedAndUntilCloseBodiesArriveWhole) {
    HttpPeer peer11;
    HttpPeer peer10("1.0");
    ASSERT_NE(peer11.Port(), 0);
    ASSERT_NE(peer10.Port(), 0);
    const char* err = nullptr;
    for (uint16_t port : {peer11.Port(), peer10.Port()}) {
        std::unique_ptr<HTTPClient> client(CreateHTTPClient("127.0.0.1", port));
        // Chunked coding belongs to HTTP/1.1, so only that peer is asked for it, and the 1.0 peer
        // serves the json path instead.
        std::unique_ptr<HTTPResponce> reply(
            client->Get(port == peer11.Port() ? "chunked" : "json", &err, nullptr));
        ASSERT_NE(reply, nullptr) << err;
        // The upper-case path also relies on the interpreter ignoring case in member names.
        EXPECT_EQ(JsonText(reply.get(), "DATA.[1].NAME"), "second") << reply->Body();
        EXPECT_EQ(JsonText(reply.get(), "label"), "abcd");
    }
}

TEST(HttpClient, GetPercentEncodesThePath) {
    HttpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    std::unique_ptr<HTTPClient> client(CreateHTTPClient("127.0.0.1", peer.Port()));
    // The client adds the leading slash and leaves ?, =, & and / alone, so a query passes through
    // unchanged. The hyphen is escaped with upper-case hex, the colon and the two UTF-8 bytes of
    // the accented letter with lower-case hex, and the comparison is exact.
    const struct {
        const char* path;
        const char* sent;
    } cases[] = {
        {"a b-c", "/a%20b%2Dc"}, {"dev:1?x=1&y=%", "/dev%3a1?x=1&y=%25"}, {"\xC3\xA9_.~/", "/%c3%a9_.~/"}};
    for (const auto& c : cases) {
        const char* err = nullptr;
        std::unique_ptr<HTTPResponce> reply(client->Get(c.path, &err, nullptr));
        ASSERT_NE(reply, nullptr) << err;
        EXPECT_EQ(JsonText(reply.get(), "path"), c.sent);
    }
}

TEST(HttpClient, PostSendsExactlyTheStatedBody) {
    HttpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    std::unique_ptr<HTTPClient> client(CreateHTTPClient("127.0.0.1", peer.Port()));
    const char* err = nullptr;
    // The text before the NUL has 11 characters, so a length of 13 covers it, the NUL and the "t".
    // A client that used strlen would send 11 bytes, and one that used the array size would send
    // more than 13.
    const char body[] = "user=a&pw=b\0tail";
    std::unique_ptr<HTTPResponce> reply(client->Post("/echo", body, 13, &err));
    ASSERT_NE(reply, nullptr) << err;
    EXPECT_EQ(JsonText(reply.get(), "line"), "POST /echo HTTP/1.1");
    std::unique_ptr<JsonInterpreter> json(CreateJsonInterpreter(reply->Body()));
    int32_t length = 0;
    EXPECT_TRUE(json->GetInteger("length", &length, &err));
    EXPECT_EQ(length, 13);
    EXPECT_EQ(JsonText(reply.get(), "body"), std::string("user=a&pw=b"));  // up to the NUL it carried
    EXPECT_NE(JsonText(reply.get(), "headers").find("application/x-www-form-urlencoded"), std::string::npos);
}

TEST(HttpClient, RefusesLineBreaksAndReportsCutAndStalledReplies) {
    HttpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    std::unique_ptr<HTTPClient> client(CreateHTTPClient("127.0.0.1", peer.Port()));
    const char* err = nullptr;
    // A line break in the path would end the request line early and turn the rest into a header,
    // so both Post and Get must refuse it.
    EXPECT_EQ(client->Post("/echo\r\nX-Injected: 1", "a", 1, &err), nullptr);
    EXPECT_STREQ(err, "HTTP path holds a line break");
    EXPECT_EQ(client->Get("json\r\nX: 1", &err, nullptr), nullptr);
    EXPECT_STREQ(err, "HTTP path holds a line break");

    EXPECT_EQ(client->Get("cut", &err, nullptr), nullptr);
    EXPECT_STREQ(err, "HTTP reply cut off");
    // No manual clock is active here, so the stalled reply takes real time. Only a lower bound is
    // checked, which catches giving up too early without failing on a slow machine.
    const SteadyClock::time_point start = SteadyClock::now();
    EXPECT_EQ(client->Get("stall", &err, nullptr), nullptr);
    EXPECT_STREQ(err, "HTTP reply timed out");
    EXPECT_GE(MsSince(start), 2900);
}

TEST(HttpClient, NoServerGivesErrorConnecting) {
    uint16_t closedPort = 0;
    {
        // The peer takes a free port and gives it up when the scope ends, which leaves a port
        // number with no server of ours behind it.
        HttpPeer peer;
        closedPort = peer.Port();
    }
    ASSERT_NE(closedPort, 0);
    std::unique_ptr<HTTPClient> client(CreateHTTPClient("127.0.0.1", closedPort));
    const char* err = nullptr;
    EXPECT_EQ(client->Get("json", &err, nullptr), nullptr);
    EXPECT_STREQ(err, "Error connecting");
}
