// The identity and weather clients against the weather test server: what they send, what they take
// as an answer (only whole replies from the server asked), and how a weather client reconnects.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cloud/clients/CloudIdClient.h"
#include "tests/support/weather/WeatherTestServer.h"
#include "transports/sockets/qdNetInterface.h"

namespace {

using Identity = WeatherTestServer::IdentityAnswer;
using Weather = WeatherTestServer::WeatherAnswer;

// The check does not stop the caller: an ASSERT needs a function that returns void, so a failed
// creation is recorded and the null pointer is still returned.
qdUdp* NewUdp() {
    const char* error = nullptr;
    qdUdp* udp = CreateqdUdp(0, &error);
    EXPECT_NE(udp, nullptr) << error;
    return udp;
}

// Each value differs, from 1.5 up to 8.5, so a swapped or shifted field shows in a byte
// comparison. Four bytes are copied into extra, which leaves out the literal's terminator.
WeatherCurrentRecord SampleCurrent() {
    WeatherCurrentRecord r;
    r.time = 133000000000000000ull;
    r.condition = 801;
    for (int i = 0; i < 8; ++i) r.values[i] = 1.5f + static_cast<float>(i);
    std::memcpy(r.extra, "XTRA", 4);
    return r;
}

// Every cell of the series has a number of its own, for example series[2][1] is 10 * 3 + 1 = 31,
// so mixed-up rows and columns are noticed. The time is one more than in SampleCurrent, which
// tells the two records apart.
WeatherForecastRecord SampleForecast() {
    WeatherForecastRecord r;
    r.time = 133000000000000001ull;
    for (int d = 0; d < 3; ++d) {
        r.condition[d] = 500 + d;
        for (int s = 0; s < 6; ++s) r.series[s][d] = static_cast<float>(10 * (s + 1) + d);
    }
    return r;
}

// Each test gets a new fixture and with it a new server, so an answer set in one test does not
// carry over to the next.
class IdentityClientTest : public ::testing::Test {
protected:
    WeatherTestServer server;
};

TEST_F(IdentityClientTest, IdentifiesTheServerAndReadsItsText) {
    server.SetIdentity("CloudWeather", 0xC0FFEE, "weather test server");
    std::unique_ptr<UdpIDclient> client(CreateUdpIDclient("127.0.0.1", server.Port(), NewUdp()));
    // The record and the text come back as pointers that the test never frees; it reads them while
    // the client is still alive.
    const uint8_t* record = nullptr;
    uint32_t value = 0;
    const char* err = nullptr;
    ASSERT_TRUE(client->Identify(&record, &value, &err)) << err;
    EXPECT_STREQ(reinterpret_cast<const char*>(record), "CloudWeather");
    EXPECT_EQ(value, 0xC0FFEEu);
    const char* text = nullptr;
    ASSERT_TRUE(client->GetText(&text, &err)) << err;
    EXPECT_STREQ(text, "weather test server");
}

TEST_F(IdentityClientTest, TakesOnlyAWholeReplyFromTheServerItAsked) {
    struct Case {
        Identity answer;
        const char* error;  // null: identified
    };
    // A datagram from another port is passed over, not taken as a failure: with the real answer
    // behind it the call succeeds, and alone it counts as silence. A reply of the wrong length
    // from the right port is reported as a server error instead.
    const Case cases[] = {
        {Identity::kWhole, nullptr},
        {Identity::kOtherPortFirst, nullptr},
        {Identity::kShort, "Server error"},
        {Identity::kLong, "Server error"},
        {Identity::kFromOtherPort, "Server not responding"},
        {Identity::kSilent, "Server not responding"},
    };
    for (const Case& c : cases) {
        server.SetIdentityAnswer(c.answer);
        // A new client and socket for each case keep a late datagram of the case before from being
        // read as this one's answer.
        std::unique_ptr<UdpIDclient> client(CreateUdpIDclient("localhost", server.Port(), NewUdp()));
        const uint8_t* record = nullptr;
        uint32_t value = 0;
        const char* err = nullptr;
        const bool ok = client->Identify(&record, &value, &err);
        if (c.error) {
            EXPECT_FALSE(ok) << static_cast<int>(c.answer);
            EXPECT_STREQ(err, c.error) << static_cast<int>(c.answer);
        } else {
            EXPECT_TRUE(ok) << static_cast<int>(c.answer) << ": " << err;
        }
    }
}

TEST_F(IdentityClientTest, ATextReplyIsBoundedByItsDatagramAndCutTo31Characters) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    const std::string longText(40, 'w');
    // The text ends at the first zero byte or at the end of the datagram, whichever comes first,
    // so an empty datagram is a valid empty text. The 40 characters of the last case are cut
    // without an error.
    const Case cases[] = {
        {{'a', 'b'}, "ab"},  // no terminator: the datagram ends the text
        {{}, ""},
        {{'x', 0, 'y'}, "x"},
        {std::vector<uint8_t>(longText.begin(), longText.end()), "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
    };
    for (const Case& c : cases) {
        server.SetRawTextReply(c.bytes);
        std::unique_ptr<UdpIDclient> client(CreateUdpIDclient("127.0.0.1", server.Port(), NewUdp()));
        const char* text = nullptr;
        const char* err = nullptr;
        ASSERT_TRUE(client->GetText(&text, &err)) << err;
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(IdentityClientTest, QueryChecksTheApplicationNameWhenAsked) {
    server.SetIdentity("CloudWeather", 7, "t");
    uint32_t value = 0;
    const char* err = nullptr;
    // A null name skips the comparison, so whichever application answers is accepted and its value
    // is returned.
    EXPECT_TRUE(QueryIdServer("127.0.0.1", server.Port(), &value, &err, nullptr, NewUdp()));
    EXPECT_EQ(value, 7u);
    EXPECT_TRUE(QueryIdServer("127.0.0.1", server.Port(), &value, &err, "CloudWeather", NewUdp()));
    // One character short of the real name: a comparison that looked only at the common prefix
    // would wrongly accept it.
    EXPECT_FALSE(QueryIdServer("127.0.0.1", server.Port(), &value, &err, "CloudWeathe", NewUdp()));
    EXPECT_STREQ(err, "wrong appname");
    server.SetIdentityAnswer(Identity::kShort);
    EXPECT_FALSE(QueryIdServer("127.0.0.1", server.Port(), &value, &err, nullptr, NewUdp()));
    EXPECT_STREQ(err, "Server error");
    // The .invalid domain is reserved and never resolves, so this fails before any server is asked
    // and the error comes from the client itself.
    EXPECT_FALSE(QueryIdServer("no-such-host.invalid", server.Port(), &value, &err, nullptr, NewUdp()));
    EXPECT_NE(std::string(err).find("UdpIDclientImpl cannot"), std::string::npos) << err;
}

class WeatherClientTest : public ::testing::Test {
protected:
    WeatherClientTest() {
        server.SetWeather("Oslo", SampleCurrent(), SampleForecast());
        // The client is made in the constructor's body, when the server is already running with
        // its records set and the objects it is given pointers to are built.
        client.reset(CreateCloudWeatherClient(&connections, "127.0.0.1", server.Port(), &codec));
    }
    // The client lives as long as the fixture, so calls in a row share its connection state; the
    // counts in the tests below depend on that.
    StatusText Current(WeatherCurrentRecord* r, const char* location = "Oslo") {
        StatusText status;
        client->GetCurrent(&status, location, r);
        return status;
    }

    // The order of these members matters: connections is bound to server, and client holds on to
    // connections and codec. Destruction runs in reverse, so the client goes before what it uses.
    WeatherTestServer server;
    WeatherTestConnections connections{server};
    TestTransactionCodec codec;
    std::unique_ptr<CloudWeatherClient> client;
};

TEST_F(WeatherClientTest, FetchesTheCurrentConditionsAndTheForecastOfALocation) {
    WeatherCurrentRecord current;
    StatusText status = Current(&current);
    ASSERT_EQ(status.code, 0u) << status.text;
    EXPECT_STREQ(status.text, "Success");
    const WeatherCurrentRecord expected = SampleCurrent();
    EXPECT_EQ(0, std::memcmp(&current, &expected, sizeof current));

    WeatherForecastRecord forecast;
    client->GetForecast(&status, "Oslo", &forecast);
    ASSERT_EQ(status.code, 0u) << status.text;
    const WeatherForecastRecord expectedForecast = SampleForecast();
    EXPECT_EQ(0, std::memcmp(&forecast, &expectedForecast, sizeof forecast));

    char text[16];
    client->GetText(&status, "hi", text, sizeof text);
    ASSERT_EQ(status.code, 0u) << status.text;
    EXPECT_STREQ(text, "answer to hi");

    // One identity check, one connection, one hello; every request carries the cloud access name.
    EXPECT_EQ(server.Identifies(), 1);
    EXPECT_EQ(server.Hellos(), 1);
    EXPECT_EQ(server.Connections(), 1);
    // The text given to GetText is recorded in the same list as the locations, which is why "hi"
    // is its third entry.
    EXPECT_EQ(server.Locations(), (std::vector<std::string>{"Oslo", "Oslo", "hi"}));
    for (const std::string& name : server.Names()) EXPECT_EQ(name, "pmqtr47k");
}

TEST_F(WeatherClientTest, AStatusReplyKeepsTheConnectionAndAnErrorReplyDropsIt) {
    WeatherCurrentRecord current;
    // The answer stays set until it is changed, so the second call below gets status 5 too. Its
    // point is the counts: they stay at 1 because the connection was reused.
    server.SetWeatherAnswer(Weather::kStatus, 5, "some text");
    StatusText status = Current(&current);
    EXPECT_EQ(status.code, 5u);
    EXPECT_STREQ(status.text, "some text");
    EXPECT_EQ(current.time, 0u) << "the record is filled only on success";
    status = Current(&current);
    EXPECT_EQ(server.Identifies(), 1);
    EXPECT_EQ(server.Hellos(), 1);

    server.SetWeatherAnswer(Weather::kError, 0, "Bad location key");
    status = Current(&current);
    // An error reply carries only text, and the client reports it under code 1, whereas the code
    // of a status reply is passed on as it came.
    EXPECT_EQ(status.code, 1u);
    EXPECT_STREQ(status.text, "Bad location key");
    server.SetWeatherAnswer(Weather::kData);
    status = Current(&current);
    EXPECT_EQ(status.code, 0u) << status.text;
    // The counts rise with the call after the error: the client starts over with an identity
    // check, a new connection and a new hello, and that same call already succeeds.
    EXPECT_EQ(server.Identifies(), 2);
    EXPECT_EQ(server.Hellos(), 2);
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(WeatherClientTest, AServerThatDoesNotAnswerItsIdentityIsNotOnLine) {
    server.SetIdentityAnswer(Identity::kSilent);
    WeatherCurrentRecord current;
    const StatusText status = Current(&current);
    EXPECT_EQ(status.code, kWeatherConnectFailed);
    EXPECT_STREQ(status.text, "CloudWeather Server (127.0.0.1) Not On-Line");
    // The identity check comes before everything else. Its silence ends the call before a
    // connection's socket is asked for, and no request reaches the server.
    EXPECT_EQ(connections.shpSockets.load(), 0);
    EXPECT_EQ(server.Requests(kWeatherCurrentRequest), 0);
}

TEST_F(WeatherClientTest, AReplyTooShortForItsRecordFailsAndFillsNothing) {
    server.SetWeatherAnswer(Weather::kShortRecord);
    WeatherCurrentRecord current;
    const StatusText status = Current(&current);
    EXPECT_EQ(status.code, 1u);
    EXPECT_NE(std::string(status.text).find("no whole record"), std::string::npos) << status.text;
    // The record was never touched and still holds the zero time it started with, so a caller
    // cannot mistake part of a reply for data.
    EXPECT_EQ(current.time, 0u);
    WeatherForecastRecord forecast;
    StatusText forecastStatus;
    client->GetForecast(&forecastStatus, "Oslo", &forecast);
    EXPECT_EQ(forecastStatus.code, 1u);
}

TEST_F(WeatherClientTest, AnUnknownLocationGetsTheServersStatus) {
    WeatherCurrentRecord current;
    const StatusText status = Current(&current, "Atlantis");
    // The refusal is the server's own status, passed on with its code and text; the client does
    // not check the location itself.
    EXPECT_EQ(status.code, 404u);
    EXPECT_STREQ(status.text, "Unknown location Atlantis");
}

}  // namespace
