// Every TCP transport's connect and the job's Stop: the Modbus TCP gateway, the server gateway and
// the HTTP service, each to a loopback port that drops SYNs (a service slow to accept). A stop set
// before the connect keeps it from starting; one pressed while the connect waits, seen waiting on the
// test clock, ends it with the clock unmoved (so not by its time-out: the clock moves only once a
// request has not ended within seconds, which only a hang takes); one set
// as a service that accepts takes the connection (the moment the connect's wait ends) closes that
// connection unused; and nothing reaches the service. Called by a job, which readies the transport (connects,
// logs in) before it sends, and directly, where the connect happens within the request.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_access/GatewayNet.h"
#include "device_access/ServerGatewayNet.h"
#include "device_access/StoppableNet.h"
#include "device_access/TarselNet.h"
#include "tests/support/clock/PolledWaitWatch.h"
#include "tests/support/files/ScopedProgramHome.h"
#include "tests/support/net/LoopbackPorts.h"
#include "tools/tools_src/RefHolder.h"
#include "tools/tools_src/WaitableEvent.h"
#include "transports/http_json/HttpClient.h"

namespace {

const uint8_t kReadOfRegister7[] = {0x03, 0x00, 0x07, 0x00, 0x01};

struct Transport {
    const char* name;
    uint32_t connectLimitMs;
    std::function<ovNet*(uint16_t port)> make;
};

const Transport kTransports[] = {
    {"Modbus TCP gateway", 2000,
     [](uint16_t port) {
         GatewayNet* net = CreateGatewayNet();
         net->Configure("127.0.0.1", port);
         return static_cast<ovNet*>(net);
     }},
    {"server gateway", 2000,
     [](uint16_t port) {
         ServerGatewayNet* net = CreateServerGatewayNet();
         net->Configure("127.0.0.1", port, "admin", "secret", 1);
         return static_cast<ovNet*>(net);
     }},
    {"HTTP service", 3000,
     [](uint16_t port) {
         TarselNet* net = CreateTarselNet();
         net->Configure("127.0.0.1", port, "engineer", "pw", 7, 0);
         return static_cast<ovNet*>(net);
     }},
};

enum class Moment { kStoppedBefore, kWhileTheRequestConnects, kWhileTheJobReadies, kAsTheServiceAccepts };

const char* Named(Moment moment) {
    switch (moment) {
        case Moment::kStoppedBefore:
            return "stopped before the connect";
        case Moment::kWhileTheRequestConnects:
            return "stopped while the request connects";
        case Moment::kWhileTheJobReadies:
            return "stopped while the job readies the transport";
        case Moment::kAsTheServiceAccepts:
            return "stopped as the service accepts";
    }
    return "";
}

// How long a request the stop ended may take to come back on a busy machine: only a hang takes longer.
// One still waiting then is let go by moving the test clock, which the test then finds moved.
constexpr auto kStopActsWithin = std::chrono::seconds(10);

bool Ended(std::future<RefHolder<MBResult>>& request) {
    return request.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(ConnectStop, EveryTcpTransportEndsItsConnectAtTheStop) {
    for (const Transport& transport : kTransports) {
        for (Moment moment : {Moment::kStoppedBefore, Moment::kWhileTheRequestConnects,
                              Moment::kWhileTheJobReadies, Moment::kAsTheServiceAccepts}) {
            SCOPED_TRACE(std::string(transport.name) + ", " + Named(moment));
            HeldListener service;
            if (moment != Moment::kAsTheServiceAccepts) service.Hold();
            PolledWaitWatch clock(transport.connectLimitMs);
            ScopedActiveClock active(clock);
            std::unique_ptr<ovNet> net(transport.make(service.Port()));
            StoppableNet job(net.get());
            WaitableEvent stop(true, moment == Moment::kStoppedBefore);
            // The connect's wait ends once the service has the connection: the stop comes just then.
            if (moment == Moment::kAsTheServiceAccepts) clock.OnEnd([&](int) { stop.Set(); });
            auto request = std::async(std::launch::async, [&] {
                if (moment == Moment::kWhileTheJobReadies)
                    return RefHolder<MBResult>(
                        job.Transact(1, kReadOfRegister7, sizeof kReadOfRegister7, 1, 0));
                RequestStopScope scope(&stop);
                return RefHolder<MBResult>(net->Transact(1, kReadOfRegister7, sizeof kReadOfRegister7, 1, 0));
            });
            if (moment == Moment::kWhileTheRequestConnects || moment == Moment::kWhileTheJobReadies) {
                EXPECT_TRUE(EventuallyTrue([&] { return clock.Waiting(); })) << "the connect never began";
                if (moment == Moment::kWhileTheJobReadies)
                    job.Stop();
                else
                    stop.Set();
            }
            // A connect the stop did not end would wait for good on the test clock: it is timed out.
            if (request.wait_for(kStopActsWithin) != std::future_status::ready)
                AdvanceUntil(
                    clock, [&] { return Ended(request); }, transport.connectLimitMs);
            RefHolder<MBResult> result = request.get();

            EXPECT_EQ(result->Status(), kMBNotSent);
            EXPECT_STREQ(result->ErrorText(), kStoppedNotSentText);
            EXPECT_EQ(clock.Begun(), moment == Moment::kStoppedBefore ? 0 : 1) << "connects begun";
            EXPECT_EQ(clock.SteadyMs(), 0u) << "the connect ended by its time-out, not by the stop";
            if (moment == Moment::kAsTheServiceAccepts) {
                // The service took the connection, which was closed without a byte.
                const int taken = service.Accept(1000);
                ASSERT_GE(taken, 0) << "the connection was never made";
                char byte = 0;
                EXPECT_TRUE(EventuallyTrue([&] { return recv(taken, &byte, 1, MSG_DONTWAIT) == 0; }))
                    << "the connection was not closed, or a request went out on it";
                close(taken);
                EXPECT_EQ(service.TakeWaiting(), 0) << "a connection was made after the stop";
            } else {
                EXPECT_EQ(service.TakeWaiting(), 1)
                    << "a connection reached the service besides the test's own";
            }
            if (moment == Moment::kWhileTheJobReadies) {
                EXPECT_EQ(job.RequestsSent(), 0);
                EXPECT_EQ(job.RequestsKeptBack(), 1);
            }
        }
    }
}

// The HTTP client tries four connects of 3 s each. A stop pressed the moment one attempt has failed
// (at a port that drops SYNs, once its 3 s passed on the test clock; at a port nothing listens on,
// which refuses at once) begins no further one and keeps the request back. Without a stop all four
// are tried (control).
TEST(ConnectStop, NoHttpConnectAttemptFollowsTheStop) {
    for (bool dropsSyns : {true, false}) {
        for (bool stopped : {true, false}) {
            SCOPED_TRACE(std::string(dropsSyns ? "a port that drops SYNs" : "a port nothing listens on") +
                         (stopped ? ", stopped after the first attempt" : ", not stopped (control)"));
            // A login that goes without a response writes the error file.
            ScopedProgramHome home;
            HeldListener held;
            held.Hold();
            const BoundSocket refusing;
            PolledWaitWatch clock(kHttpConnectLimitMs);
            ScopedActiveClock active(clock);
            std::unique_ptr<TarselNet> net(CreateTarselNet());
            net->Configure("127.0.0.1", dropsSyns ? held.Port() : refusing.port, "engineer", "pw", 7, 0);
            StoppableNet job(net.get());
            if (stopped)
                clock.OnEnd([&](int ended) {
                    if (ended == 1) job.Stop();
                });
            auto request = std::async(std::launch::async, [&] {
                return RefHolder<MBResult>(job.Transact(1, kReadOfRegister7, sizeof kReadOfRegister7, 1, 0));
            });
            // Each attempt at the port that drops SYNs waits out its time on the test clock.
            EXPECT_TRUE(AdvanceUntil(
                clock, [&] { return Ended(request); }, kHttpConnectLimitMs));
            RefHolder<MBResult> result = request.get();
            EXPECT_EQ(clock.Begun(), stopped ? 1 : kHttpConnectAttempts) << "connect attempts";
            EXPECT_EQ(result->Status(), kMBNotSent);
            EXPECT_STREQ(result->ErrorText(),
                         stopped ? kStoppedNotSentText : "Tarsel No Response: Error connecting");
            EXPECT_EQ(job.RequestsKeptBack(), stopped ? 1 : 0);
            EXPECT_EQ(held.TakeWaiting(), 1) << "a connection reached the service besides the test's own";
        }
    }
}

// A read is done; then the service turns slow to accept (its queue stays full). A write pressed then
// waits in its connect; the Stop ends that with the test clock unmoved, and the write never reaches the
// service: it is reported not sent, not done.
TEST(ConnectStop, AWriteWaitingForAServiceSlowToAcceptIsNotSentAfterTheStop) {
    HeldListener service;
    PolledWaitWatch clock(kHttpConnectLimitMs);
    ScopedActiveClock active(clock);
    std::unique_ptr<TarselNet> net(CreateTarselNet());
    net->Configure("127.0.0.1", service.Port(), "engineer", "pw", 7, 0);
    StoppableNet job(net.get());

    // The login and the read, answered by hand; the service's queue is full once the read is in.
    std::vector<std::string> asked;
    std::thread serving([&] {
        for (int answered = 0; answered < 2; ++answered) {
            const int fd = service.Accept(5000);
            if (fd < 0) return;
            if (answered == 1) service.Hold();
            const std::string line = ReadHttpRequestLine(fd, 5000);
            asked.push_back(line);
            AnswerHttp(fd, line.find("services/user.ks/login") != std::string::npos
                               ? R"({"login":{"response":{"sessionID":"s1d"}}})"
                               : R"({"responseData":"010302002A399B"})");
        }
    });
    RefHolder<MBResult> read(job.Transact(1, kReadOfRegister7, sizeof kReadOfRegister7, 1, 0));
    serving.join();
    ASSERT_EQ(read->Status(), kMBComplete) << read->ErrorText();
    ASSERT_EQ(asked.size(), 2u);

    const uint8_t write[] = {0x06, 0x00, 0x05, 0x00, 0x4D};
    const int begun = clock.Begun();
    auto written = std::async(
        std::launch::async, [&] { return RefHolder<MBResult>(job.Transact(1, write, sizeof write, 1, 0)); });
    EXPECT_TRUE(EventuallyTrue([&] { return clock.Begun() > begun && clock.Waiting(); }))
        << "the write's connect never began";
    const uint64_t atTheStopMs = clock.SteadyMs();
    job.Stop();
    if (written.wait_for(kStopActsWithin) != std::future_status::ready)
        AdvanceUntil(
            clock, [&] { return Ended(written); }, kHttpConnectLimitMs);
    const uint64_t movedMs = clock.SteadyMs() - atTheStopMs;
    RefHolder<MBResult> result = written.get();
    EXPECT_EQ(result->Status(), kMBNotSent);
    EXPECT_STREQ(result->ErrorText(), kStoppedNotSentText);
    EXPECT_EQ(movedMs, 0u) << "the connect ended by its time-out, not by the stop";
    EXPECT_EQ(clock.Begun() - begun, 1) << "connect attempts after the stop";
    // The test's own connection holds the queue; the write's never came in.
    EXPECT_EQ(service.TakeWaiting(), 1) << "the write reached the service after the stop";
}

}  // namespace
