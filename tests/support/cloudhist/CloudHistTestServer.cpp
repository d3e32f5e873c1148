/*
 * Plays the server's side of the cloud history protocol and points this process's settings at it.
 * TCP frames reach OnFrame() through the peer, which answers a hello itself and passes other
 * requests to the test's handler, while a second thread answers identity datagrams until the
 * destructor wakes it through a pipe. Start() has to succeed before Port() gives the number that
 * CloudHistTestSettings needs.
 */
#include "tests/support/cloudhist/CloudHistTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "cloud/CloudHostSettings.h"
#include "tests/support/shp/ProductTransaction.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/NetSecrets.h"
#include "transports/net_transactions/NetTransaction.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Opens record 3010 {3011 scrambled header, 3012 body}; false when it is not one.
bool DecodeRequest(const Bytes& bytes, CloudHistRequest* out) {
    // Writes to `out` only after a successful decode, so OnFrame() can try the same request twice.
    // A bad header or hash is no failure here: it reaches the handler as headerOk false.
    ProductTransaction t;
    if (!DecodeProductTransaction(bytes, &t)) return false;
    out->session = t.session;
    out->name = std::move(t.name);
    out->record = std::move(t.record);
    out->headerOk = t.headerOk;
    return true;
}

}  // namespace

CloudHistTestServer::CloudHistTestServer(Handler handler) : handler_(std::move(handler)) {}

CloudHistTestServer::~CloudHistTestServer() {
    if (peer_) peer_->Stop();
    if (udpThread_.joinable()) {
        // The identity thread polls without a time-out, so this byte is what lets the join return.
        const uint8_t byte = 0;
        (void)!write(wake_[1], &byte, 1);
        udpThread_.join();
    }
    // Closed only after the join, as the thread uses these descriptors; -1 marks one that was
    // never opened.
    for (int fd : {udp_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
}

bool CloudHistTestServer::Start() {
    // The TCP port comes first; the UDP socket must get the same number, which another program may
    // hold: then try another port.
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto peer =
            std::make_unique<ShpTestPeer>([this](const ShpPeerFrame& frame) { return OnFrame(frame); });
        // Only a failed UDP socket or bind leads to another attempt; a peer that cannot start ends
        // the search.
        if (!peer->Start()) return false;
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(peer->Port());
        if (udp >= 0 && bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (pipe(wake_) != 0) {
                close(udp);
                return false;
            }
            // The thread reads udp_ and wake_ without a lock, so both are set before it starts.
            udp_ = udp;
            port_ = peer->Port();
            peer_ = std::move(peer);
            udpThread_ = std::thread([this] { ServeIdentity(); });
            return true;
        }
        if (udp >= 0) close(udp);
    }
    return false;
}

void CloudHistTestServer::ServeIdentity() {
    for (;;) {
        pollfd fds[2] = {{udp_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        // Looked at before the socket, so a stop wins over datagrams still queued.
        if (fds[1].revents) return;
        // Larger than a query, so a longer datagram shows a length other than 4 and is dropped
        // instead of being cut to fit.
        uint8_t buffer[512];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n =
            recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        uint32_t id = 0;
        if (n != 4) continue;
        std::memcpy(&id, buffer, 4);
        // Counts every 4-byte datagram, also one with another id or one left unanswered.
        identityQueries_++;
        if (id != 1001 || !answerIdentity_) continue;
        uint8_t reply[264] = {};
        std::memcpy(reply, &id, 4);
        // The 14 bytes are the 13 letters and their terminating zero; the rest stays zero up to
        // the version at offset 260.
        std::memcpy(reply + 4, "CloudHistTest", 14);
        const uint32_t version = 103;
        std::memcpy(reply + 260, &version, 4);
        sendto(udp_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
}

ShpPeerAnswer CloudHistTestServer::OnFrame(const ShpPeerFrame& frame) {
    CloudHistRequest request;
    request.connection = frame.connection;
    request.command = frame.type;
    // Tries the payload as it came, then deciphered. If neither opens as a request, nothing is
    // sent and the connection is closed.
    if (!DecodeRequest(frame.payload, &request)) {
        request.encrypted = true;
        if (!DecodeRequest(ProductCipher(frame.payload, false), &request)) return ShpPeerAnswer{{}, true};
    }
    CloudHistAnswer answer;
    if (frame.type == kTransactionHelloId) {
        // A hello is only counted: it appears neither in Requests() nor at the handler.
        hellos_++;
        answer = Reply(kTransactionHelloId, Record(101, 101, [](pStreamW& w) { w.WriteU32(kSession); }));
    } else {
        {
            // The request is stored before the handler runs and the lock is released first, so a
            // test can call Requests() while the handler blocks.
            std::lock_guard<std::mutex> lock(lock_);
            requests_.push_back(request);
        }
        answer = handler_(request);
    }
    ShpPeerAnswer out;
    // Independent of closeAfter: with both set, the client loses its connection without a reply.
    if (!answer.silent)
        out.sends.push_back({ShpTestPeer::Frame(answer.replyId, ProductCipher(answer.payload, true)), -1});
    out.closeAfter = answer.closeAfter;
    return out;
}

std::vector<CloudHistRequest> CloudHistTestServer::Requests() {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
}

std::vector<uint8_t> CloudHistTestServer::Record(uint32_t type, uint32_t version,
                                                 const std::function<void(pStreamW&)>& body) {
    std::unique_ptr<bStreamPlus> stream(CreatebStreamPlus(256));
    {
        // The inner block destroys the writer before the bytes are copied, so anything its
        // destructor writes is included.
        pStreamWriter record(stream.get(), type, version);
        if (body) body(record);
    }
    return Bytes(stream->Data(), stream->Data() + stream->Size());
}

CloudHistAnswer CloudHistTestServer::Reply(uint32_t replyId, std::vector<uint8_t> payload) {
    CloudHistAnswer answer;
    answer.replyId = replyId;
    answer.payload = std::move(payload);
    return answer;
}

CloudHistAnswer CloudHistTestServer::StatusReply(uint32_t code, const std::string& text) {
    // The code comes first in the body, then the text. Capturing by reference is fine because
    // Record() runs the writer before it returns.
    return Reply(10, Record(10, 100, [&](pStreamW& w) {
                     w.WriteU32(code);
                     w.WriteString(text.c_str());
                 }));
}

CloudHistTestSettings::CloudHistTestSettings(uint16_t serverPort, const std::string& accessString) {
    if (const char* previous = std::getenv("TRELVO_REGISTRY")) {
        // Tells a variable that was set but empty from one that was not set, which the destructor
        // must unset again.
        hadPrevious_ = true;
        previous_ = previous;
    }
    char pattern[] = "/tmp/cloudhist-settings-XXXXXX";
    folder_ = mkdtemp(pattern) ? pattern : "/tmp";
    const std::string store = folder_ + "/registry.ini";
    std::ofstream out(store);
    // The store holds the relay port, from which the history port is derived: a server on 40004 is
    // written as 40000.
    out << "[HKLM\\SOFTWARE\\Quendrix\\CloudServer]\nPort=" << (serverPort - kCloudHistPortOffset) << "\n"
        << "[HKLM\\SOFTWARE\\Quendrix\\CloudHist]\nDNS=127.0.0.1\n"
        << "[" << kNetSecretsKey << "]\nCloudAccess=" << accessString << "\n";
    // Closed before the reloads so that they find the whole text in the file.
    out.close();
    setenv("TRELVO_REGISTRY", store.c_str(), 1);
    ReloadCloudHostSettings();
    ReloadNetSecrets();
}

CloudHistTestSettings::~CloudHistTestSettings() {
    if (hadPrevious_) {
        setenv("TRELVO_REGISTRY", previous_.c_str(), 1);
    } else {
        unsetenv("TRELVO_REGISTRY");
    }
    // Reloaded after the variable is restored, so the process goes back to its earlier settings
    // before the temporary store is deleted.
    ReloadCloudHostSettings();
    ReloadNetSecrets();
    std::remove((folder_ + "/registry.ini").c_str());
    // rmdir() removes only an empty folder, so the store file has to go first.
    rmdir(folder_.c_str());
}
