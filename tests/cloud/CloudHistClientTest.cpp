// The cloud history client against the loopback cloud history server: the request of every operation
// field by field, the replies read, the server's refusals, reconnection, and hostile replies.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/CloudHistDataClient.h"
#include "tests/support/cloudhist/CloudHistTestServer.h"
#include "tools/tools_src/NameList.h"

namespace {

using Bytes = std::vector<uint8_t>;
const char kAccess[] = "acc3ss01";

DeviceCord Cord(const char* controller, const char* comm, const char* device) {
    DeviceCord cord;
    std::strncpy(cord.controller, controller, 47);
    std::strncpy(cord.comm, comm, 47);
    std::strncpy(cord.device, device, 47);
    return cord;
}

// Reads the request's fields in the order the test names them.
struct Fields {
    // Keeps its own copy of the record and opens the reader on that, so a request that is only a
    // temporary, as in Fields f(LastRequest()), may go away while its fields are still being read.
    explicit Fields(const CloudHistRequest& request) {
        reader.OpenBytes(bytes(request), request.record.size());
    }
    const uint8_t* bytes(const CloudHistRequest& request) {
        copy = request.record;
        return copy.data();
    }
    std::string Text() {
        char text[300] = {};
        // Each read moves the reader on, so calls must follow the order of the record. A missing
        // string fails here by its return value instead of passing as an empty text.
        EXPECT_GT(reader.ReadString(text, sizeof text), 0);
        return text;
    }
    uint32_t U32() {
        uint32_t v = 0;
        EXPECT_EQ(reader.Read32(&v), 4);
        return v;
    }
    uint64_t U64() {
        uint64_t v = 0;
        EXPECT_EQ(reader.Read64(&v), 8);
        return v;
    }
    Bytes copy;
    pStreamReader reader;
};

class CloudHistClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda looks up handler_ at each request, so a test may set its own after SetUp has
        // started the server.
        server_ =
            std::make_unique<CloudHistTestServer>([this](const CloudHistRequest& r) { return handler_(r); });
        ASSERT_TRUE(server_->Start());
        settings_ = std::make_unique<CloudHistTestSettings>(server_->Port(), kAccess);
        client_.reset(CreateCloudHistDataClient("127.0.0.1"));
    }
    void TearDown() override {
        client_.reset();
        server_.reset();
        settings_.reset();
    }
    CloudHistRequest LastRequest() {
        const auto requests = server_->Requests();
        EXPECT_FALSE(requests.empty());
        // EXPECT_FALSE reports an empty list but does not stop the test, and back() on an empty
        // vector is undefined, so an empty request is returned instead.
        return requests.empty() ? CloudHistRequest{} : requests.back();
    }

    std::function<CloudHistAnswer(const CloudHistRequest&)> handler_ = [](const CloudHistRequest&) {
        return CloudHistTestServer::StatusReply(101005, "no handler");
    };
    std::unique_ptr<CloudHistTestServer> server_;
    std::unique_ptr<CloudHistTestSettings> settings_;
    std::unique_ptr<CloudHistDataClientIntf> client_;
};

TEST_F(CloudHistClientTest, GetHistDataSendsItsFieldsEncipheredAndHandsOutTheBlob) {
    // The zero before the 7 shows that the blob is carried by its length and not cut like a text.
    const Bytes history = {1, 2, 3, 4, 5, 0, 7};
    handler_ = [&](const CloudHistRequest&) {
        return CloudHistTestServer::Reply(900002, CloudHistTestServer::Record(900002, 100, [&](pStreamW& w) {
                                              BlobWrapper blob(history.data(),
                                                               static_cast<int32_t>(history.size()));
                                              w.WriteBlob(&blob);
                                          }));
    };
    std::unique_ptr<MutableNameList> points(CreateMutableNameList());
    points->Add("Temp");
    points->Add("Valve position");
    // Two equal requests in a row, so that the counts after the loop tell a kept connection from a
    // new one for each request.
    for (int round = 0; round < 2; ++round) {
        Blob* out = nullptr;
        const StatusText status = client_->GetHistData("account", "site hist", Cord("Plant", "Line1", "7"),
                                                       1111, 2222, 60, points.get(), &out);
        ASSERT_EQ(status.code, 0u) << status.text;
        EXPECT_STREQ(status.text, "Success");
        ASSERT_NE(out, nullptr);
        std::unique_ptr<Blob> blob(out);
        EXPECT_EQ(Bytes(blob->Data(), blob->Data() + blob->Size()), history);
    }
    EXPECT_EQ(server_->IdentityQueries(), 1) << "one connection serves both requests";
    EXPECT_EQ(server_->Hellos(), 1);

    const CloudHistRequest request = LastRequest();
    EXPECT_TRUE(request.encrypted);
    EXPECT_TRUE(request.headerOk);
    EXPECT_EQ(request.name, kAccess);
    EXPECT_EQ(request.session, CloudHistTestServer::kSession);
    EXPECT_EQ(request.command, 900002u);
    // The reads repeat the record's layout: five strings, two 64-bit numbers, one 32-bit number,
    // then the point list. A read out of turn would shift all that follow it.
    Fields f(request);
    EXPECT_EQ(f.reader.Type(), 900002u);
    EXPECT_EQ(f.reader.Version(), 100);
    EXPECT_EQ(f.Text(), "account");
    EXPECT_EQ(f.Text(), "site hist");
    EXPECT_EQ(f.Text(), "Plant");
    EXPECT_EQ(f.Text(), "Line1");
    EXPECT_EQ(f.Text(), "7");
    EXPECT_EQ(f.U64(), 1111u);
    EXPECT_EQ(f.U64(), 2222u);
    EXPECT_EQ(f.U32(), 60u);
    std::unique_ptr<NameList> sent(CreateNameListFrompStream(&f.reader));
    ASSERT_EQ(sent->Count(), 2);
    EXPECT_STREQ(sent->Name(1), "Valve position");
    // Nothing may be left over: a field added to the end of the request without a read here fails
    // at this point.
    EXPECT_EQ(f.reader.Remaining(), 0u);
}

// Each operation: the command and version it sends, and what it makes of a reply record.
TEST_F(CloudHistClientTest, EachOperationSendsItsCommandAndReadsItsReply) {
    // The handler holds these two by reference, and the loop below sets them before each call, so
    // one handler serves all the cases.
    uint32_t replyVersion = 100;
    std::function<void(pStreamW&)> replyBody;
    handler_ = [&](const CloudHistRequest& r) {
        // The reply's id is the command plus 20000, for example 920014 for command 900014. The
        // record's type is 1 throughout, so the client's reading cannot depend on it.
        return CloudHistTestServer::Reply(r.command + 20000,
                                          CloudHistTestServer::Record(1, replyVersion, replyBody));
    };
    // version is what the request must carry, replyVersion what the server answers with. The two
    // are independent: a float is asked for with version 103 and answered with 101 in one case and
    // 102 in the next.
    struct Case {
        const char* what;
        uint32_t command;
        uint32_t version;
        uint32_t replyVersion;
        std::function<void(pStreamW&)> reply;
        std::function<StatusText()> call;
    };
    // The calls write into these. Where two cases share one, the later overwrites the earlier, so
    // the checks after the loop see 43 rather than 42 and 2.5 rather than 25.
    CloudHistNameSettings settings;
    float value = 0;
    uint32_t count = 0;
    uint8_t flag = 0;
    CloudHistSpan span;
    NameList* names = nullptr;
    HistUsage* usage = nullptr;
    HistDeviceCordList* cords = nullptr;
    // Serves two cases. ListNames is checked for its count, while GetDeviceCordList splits the
    // names at the dots: "Plant.Line1.3" gives device "3", and "Plant.Line2", which has no third
    // part, still gives comm "Line2".
    auto nameList = [](pStreamW& w) {
        std::unique_ptr<MutableNameList> list(CreateMutableNameList());
        list->Add("Plant.Line1.3");
        list->Add("Plant.Line2");
        list->Save(&w);
    };
    const Case cases[] = {
        {"name settings before version 103 carry no flag", 900014, 102, 102,
         [](pStreamW& w) {
             w.WriteU32(42);
             w.WriteU8(1);
         },
         [&] { return client_->GetNameSettings("a", "n", &settings); }},
        {"name settings from version 103", 900014, 102, 103,
         [](pStreamW& w) {
             w.WriteU32(43);
             w.WriteU8(1);
         },
         [&] { return client_->GetNameSettings("a", "n", &settings); }},
        {"a float before version 102 is an integer", 900013, 103, 101, [](pStreamW& w) { w.WriteI32(25); },
         [&] { return client_->GetFloatAt("t", 3, 99, &value); }},
        {"a float from version 102 is its bits", 900013, 103, 102, [](pStreamW& w) { w.WriteFloat(2.5f); },
         [&] { return client_->GetFloatAt("t", 3, 99, &value); }},
        {"usage of count 0", 900015, 100, 100,
         [](pStreamW& w) {
             const uint8_t zero[4] = {};
             BlobWrapper blob(zero, 4);
             w.WriteBlob(&blob);
         },
         [&] { return client_->GetHistUsage("a", "n", &usage); }},
        {"device cords", 900010, 100, 100, nameList,
         [&] { return client_->GetDeviceCordList("a", "n", &cords); }},
        {"names", 900004, 100, 100, nameList, [&] { return client_->ListNames(&names); }},
        {"name count", 900016, 100, 100, [](pStreamW& w) { w.WriteU32(12); },
         [&] { return client_->GetNameCount("a", "n", &count); }},
        {"span", 900011, 100, 100,
         [](pStreamW& w) {
             w.WriteU64(5);
             w.WriteU64(6);
         },
         [&] { return client_->GetHistSpan("a", "n", &span); }},
        {"flag", 900018, 100, 100, [](pStreamW& w) { w.WriteU8(1); },
         [&] { return client_->GetFlag("t", &flag); }},
        {"set flag", 900017, 100, 100, nullptr, [&] { return client_->SetFlag("t", 1); }},
        {"set name settings", 900007, 102, 100, nullptr,
         [&] { return client_->SetNameSettings("a", "n", 9, 1); }},
        {"name command", 900006, 100, 100, nullptr, [&] { return client_->NameCommand("a", "n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replyVersion = c.replyVersion;
        replyBody = c.reply;
        const StatusText status = c.call();
        ASSERT_EQ(status.code, 0u) << status.text;
        const CloudHistRequest request = LastRequest();
        EXPECT_EQ(request.command, c.command);
        Fields f(request);
        EXPECT_EQ(f.reader.Type(), c.command);
        EXPECT_EQ(f.reader.Version(), static_cast<int32_t>(c.version));
    }
    EXPECT_EQ(settings.value, 43u);
    EXPECT_EQ(settings.flag, 1);
    EXPECT_EQ(value, 2.5f);
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(span.first, 5u);
    EXPECT_EQ(span.second, 6u);
    std::unique_ptr<NameList> keepNames(names);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->Count(), 2);
    std::unique_ptr<HistDeviceCordList> keepCords(cords);
    ASSERT_NE(cords, nullptr);
    ASSERT_EQ(cords->Count(), 2);
    EXPECT_STREQ(cords->At(0)->device, "3");
    EXPECT_STREQ(cords->At(1)->comm, "Line2");
    std::unique_ptr<HistUsage> keepUsage(usage);
    ASSERT_NE(usage, nullptr);
    // Both start at -1, so the 0 expected of an empty table must have been written by the calls.
    int32_t first = -1, last = -1;
    usage->FirstKey(&first);
    usage->LastKey(&last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(usage->ValueAt(0), 0);

    // The version decides the float's reading, the same bytes aside.
    replyVersion = 101;
    // Version 101 has the four bytes read as the integer 25 and converted to 25.0; taken as the
    // bits of a float, they would be about 3.5e-44.
    replyBody = [](pStreamW& w) { w.WriteI32(25); };
    ASSERT_EQ(client_->GetFloatAt("t", 3, 99, &value).code, 0u);
    EXPECT_EQ(value, 25.0f);
    // The flag is still 1 from the version 103 case, so a 0 afterwards shows that the call clears
    // it. The body is still the four bytes of 25, with no flag byte behind them.
    replyVersion = 102;
    ASSERT_EQ(client_->GetNameSettings("a", "n", &settings).code, 0u);
    EXPECT_EQ(settings.flag, 0) << "version 102 carries no flag";

    EXPECT_EQ(client_->NoRequest(1, 2, 3).code, 0u);
    // Thirteen cases and the two calls just above make 15.
    EXPECT_EQ(server_->Requests().size(), 15u) << "NoRequest sends nothing";
}

TEST_F(CloudHistClientTest, TheServersStatusReplyIsTheAnswerAndNothingIsWritten) {
    handler_ = [](const CloudHistRequest&) {
        return CloudHistTestServer::StatusReply(101005, "No such history");
    };
    // 0x1 is a marker that is compared but never dereferenced. Like the 77 below, it shows that a
    // refused call leaves its output as it was and does not even set it to null.
    Blob* out = reinterpret_cast<Blob*>(0x1);
    uint32_t count = 77;
    StatusText status = client_->GetHistData("a", "n", Cord("P", "L", "1"), 0, 1, 1, nullptr, &out);
    EXPECT_EQ(status.code, 101005u);
    EXPECT_STREQ(status.text, "No such history");
    EXPECT_EQ(out, reinterpret_cast<Blob*>(0x1));
    status = client_->GetNameCount("a", "n", &count);
    EXPECT_EQ(status.code, 101005u);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(server_->Hellos(), 1) << "a status reply keeps the connection";
}

TEST_F(CloudHistClientTest, SendHistDataIsDoneOnlyByItsOwnReply) {
    // The body's single byte is no record, so success rests on the reply's id alone: 920001 is
    // taken, while 900003, the command's own number, is refused with 102002 further down.
    uint32_t replyId = 920001;
    handler_ = [&](const CloudHistRequest&) { return CloudHistTestServer::Reply(replyId, Bytes{0}); };
    const Bytes history = {9, 8, 7};
    BlobWrapper blob(history.data(), 3);
    StatusText status = client_->SendHistData(5, "a", "n", Cord("P", "L", "2"), &blob);
    ASSERT_EQ(status.code, 0u) << status.text;
    Fields f(LastRequest());
    EXPECT_EQ(f.reader.Type(), 900003u);
    EXPECT_EQ(f.reader.Version(), 102);
    for (const char* text : {"a", "n", "P", "L", "2"}) EXPECT_EQ(f.Text(), text);
    // The blob travels as its length and then its bytes. The 5, first among SendHistData's
    // arguments, comes last in the record, after the data.
    EXPECT_EQ(f.U32(), 3u);
    f.reader.ReadBytes(nullptr, 0);
    uint8_t bytes[3] = {};
    f.reader.ReadBytes(bytes, 3);
    EXPECT_EQ(Bytes(bytes, bytes + 3), history);
    EXPECT_EQ(f.U32(), 5u);
    EXPECT_TRUE(LastRequest().encrypted) << "the server takes it enciphered like every other request";

    replyId = 900003;
    status = client_->SendHistData(5, "a", "n", Cord("P", "L", "2"), &blob);
    EXPECT_EQ(status.code, 102002u);
    EXPECT_STREQ(status.text, "unexpected responce id (900003)");
}

TEST_F(CloudHistClientTest, AnOffLineServerIsReportedWithTheHistoryHost) {
    // The client asks for the server's identity before it opens a TCP connection, so silence there
    // already ends the request.
    server_->AnswerIdentity(false);
    Blob* out = nullptr;
    const StatusText status = client_->GetHistData("a", "n", Cord("P", "L", "1"), 0, 1, 1, nullptr, &out);
    EXPECT_EQ(status.code, 102001u);
    EXPECT_STREQ(status.text, "CloudHist Server (127.0.0.1) (Server not responding)");
    EXPECT_EQ(server_->Connections(), 0) << "no TCP connection without an identity answer";
    EXPECT_EQ(out, nullptr);
}

TEST_F(CloudHistClientTest, AfterALostConnectionTheNextRequestConnectsAgain) {
    // Picks the answer by the number of the request: an error text, then a close without a word,
    // then a real count. Each failure goes back to the caller; the client does not repeat the
    // request itself.
    std::atomic<int> calls{0};
    handler_ = [&](const CloudHistRequest&) {
        const int call = calls++;
        // A reply with id 1 carries bare text, not a record: the id becomes the status code and
        // the bytes the status text.
        if (call == 0) return CloudHistTestServer::Reply(1, Bytes{'g', 'o', 'n', 'e'});
        if (call == 1) {
            CloudHistAnswer close;
            close.silent = true;
            close.closeAfter = true;
            return close;
        }
        return CloudHistTestServer::Reply(
            900016, CloudHistTestServer::Record(1, 100, [](pStreamW& w) { w.WriteU32(3); }));
    };
    uint32_t count = 0;
    StatusText status = client_->GetNameCount("a", "n", &count);
    EXPECT_EQ(status.code, 1u);
    EXPECT_STREQ(status.text, "gone");
    status = client_->GetNameCount("a", "n", &count);
    EXPECT_EQ(status.code, 1u);
    EXPECT_STREQ(status.text, "Server Connection Closed");
    status = client_->GetNameCount("a", "n", &count);
    ASSERT_EQ(status.code, 0u) << status.text;
    EXPECT_EQ(count, 3u);
    // Three requests took three connections: the reply with id 1 costs the connection just as the
    // close does, unlike a status reply, which keeps it.
    EXPECT_EQ(server_->IdentityQueries(), 3);
    EXPECT_EQ(server_->Hellos(), 3);
}

// Replies a broken or hostile server could send: each is refused or read within its bytes.
TEST_F(CloudHistClientTest, HostileRepliesAreRefusedOrReadWithinTheirBytes) {
    Bytes reply;
    uint32_t replyId = 900002;
    handler_ = [&](const CloudHistRequest&) { return CloudHistTestServer::Reply(replyId, reply); };
    auto getHist = [&](Blob** out) {
        return client_->GetHistData("a", "n", Cord("P", "L", "1"), 0, 1, 1, nullptr, out);
    };
    auto header = [](uint32_t type, uint32_t length) {
        // A record starts with three 32-bit words: type, version and the number of bytes that
        // follow. The length is taken as given and not compared with what is appended, which lets
        // the cases below announce more than they add.
        Bytes b(12);
        const uint32_t words[3] = {type, 100, length};
        std::memcpy(b.data(), words, 12);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t id;
        uint32_t code;
        const char* text;
    };
    // The header is right here, since 8 bytes do follow. It is the blob's own length that is not:
    // 00 10 00 00 is 4096 in little-endian order, with only 4 bytes behind it.
    Bytes cut = header(1, 8);
    for (uint8_t b : {0x00, 0x10, 0x00, 0x00, 1, 2, 3, 4}) cut.push_back(b);
    // Four bytes of FF are -1 as a signed length, which a mere test for a size above the bytes
    // left would let through.
    Bytes negative = header(1, 4);
    for (uint8_t b : {0xFF, 0xFF, 0xFF, 0xFF}) negative.push_back(b);
    // 4000 bytes are announced and none follow, so the record itself is refused before any blob is
    // looked for.
    Bytes longRecord = header(1, 4000);
    // Id 10 marks a status reply. Its record announces 2 bytes and holds none, so there is no code
    // to read.
    Bytes status = header(10, 2);
    const Case cases[] = {
        {"a blob longer than the reply", cut, 900002, 101010,
         "The cloud history reply announces 4096 bytes of data but holds 4: it was cut short"},
        {"a negative blob size", negative, 900002, 101010,
         "The cloud history reply announces -1 bytes of data but holds 0: it was cut short"},
        {"a record longer than the reply", longRecord, 900002, 101010,
         "The cloud history reply 900002 to request 900002 holds no whole record"},
        {"no record at all", Bytes{}, 900002, 101010,
         "The cloud history reply 900002 to request 900002 holds no whole record"},
        {"a status reply without its code", status, 10, 101010,
         "The cloud history server sent a status reply without a code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reply = c.bytes;
        replyId = c.id;
        Blob* out = nullptr;
        const StatusText answer = getHist(&out);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_STREQ(answer.text, c.text);
        EXPECT_EQ(out, nullptr);
    }

    // A usage table that claims a million entries but holds one.
    replyId = 900015;
    // One entry takes the 16 bytes after the count: the key at 4, the value at 12, and the four
    // bytes between left zero. Believing the count would mean reading up to byte 4 + 16 * 1000000
    // = 16000004 of a 20-byte block.
    reply = CloudHistTestServer::Record(1, 100, [](pStreamW& w) {
        uint8_t block[20] = {};
        const int32_t count = 1000000, key = 4;
        const int64_t value = 99;
        std::memcpy(block, &count, 4);
        std::memcpy(block + 4, &key, 4);
        std::memcpy(block + 12, &value, 8);
        BlobWrapper blob(block, sizeof block);
        w.WriteBlob(&blob);
    });
    HistUsage* usage = nullptr;
    // Unlike the blob cut short above, this reply is not refused: the table ends with what its
    // bytes hold, so key 4 is there and is the last.
    ASSERT_EQ(client_->GetHistUsage("a", "n", &usage).code, 0u);
    std::unique_ptr<HistUsage> keep(usage);
    int32_t last = 0;
    usage->LastKey(&last);
    EXPECT_EQ(last, 4);
    EXPECT_EQ(usage->ValueAt(4), 99);

    // An error text of 600 bytes without a terminator: at most 255 characters come back.
    replyId = 1;
    reply = Bytes(600, 'e');
    Blob* out = nullptr;
    const StatusText answer = getHist(&out);
    EXPECT_EQ(answer.code, 1u);
    // Building a string from answer.text stops at the first zero byte, so equality also proves
    // that the text is terminated after 255 characters.
    EXPECT_EQ(std::string(answer.text), std::string(255, 'e'));
}

}  // namespace
