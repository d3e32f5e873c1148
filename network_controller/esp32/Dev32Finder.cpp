/*
 * Sends one identity request to each target, waits a fixed window and returns the devices that
 * answered. FindDevices opens the window by setting searching_, sleeps without holding lock_, then
 * closes it; meanwhile the transports report through OnFrame and OnError, which add to found_ and
 * firstError_ only inside the window. lock_ guards those three members but not transports_, so
 * only one FindDevices may run on an object at a time.
 */
#include "network_controller/esp32/Dev32Finder.h"

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <thread>

#include "network_controller/esp32/Dev32CmdFrame.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "tools/tools_src/FileTime.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/sockets/EthernetAdapters.h"
#include "transports/sockets/qdNetInterface.h"
#include "transports/udp_multiframe/UDPMulti.h"

namespace {

constexpr uint32_t kIdentityRecordType = 9000;
constexpr uint32_t kIdentityRecordVersion = 2;

// Type word and number of an identity record; false when the payload is no such record.
bool DecodeIdentity(const uint8_t* payload, uint32_t length, uint32_t* typeWord, uint32_t* number) {
    pStreamReader record;
    const char* err = nullptr;
    uint32_t second = 0;
    // The reads follow the record's order (type word, a word that is not used, number) and stop at
    // the first failure, so the outputs count only when the result is true.
    return record.OpenBytes(payload, length) &&
           CheckpStreamRecord(&record, kIdentityRecordType, kIdentityRecordVersion, &err) &&
           record.Read32(typeWord) && record.Read32(&second) && record.Read32(number);
}

}  // namespace

std::string BroadcastAddressOf(const std::string& address, const std::string& mask) {
    in_addr host{}, bits{};
    if (inet_pton(AF_INET, address.c_str(), &host) != 1 || inet_pton(AF_INET, mask.c_str(), &bits) != 1 ||
        host.s_addr == 0)
        return {};
    in_addr broadcast{};
    broadcast.s_addr = host.s_addr | ~bits.s_addr;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &broadcast, text, sizeof text);
    return text;
}

std::vector<Dev32FinderTarget> AdapterBroadcastTargets() {
    std::vector<Dev32FinderTarget> targets;
    for (const AdapterRecord& adapter : ReadAdapterRecords()) {
        const std::string broadcast = BroadcastAddressOf(adapter.ipAddress, adapter.ipMask);
        if (!broadcast.empty()) targets.push_back({broadcast, 5002});
    }
    return targets;
}

Dev32Finder::Dev32Finder(std::vector<Dev32FinderTarget> targets, int windowMs)
    : fixedTargets_(std::move(targets)), windowMs_(windowMs) {}

Dev32Finder::~Dev32Finder() {
    // Every receiver is detached before anything is released, so that a transport does not report
    // to an object being destroyed.
    for (auto& entry : transports_) entry.second->SetReceiver(nullptr);
    // Released by hand because lock_, found_ and firstError_ are declared after transports_ and
    // would otherwise be destroyed before it.
    transports_.clear();
}

std::vector<Dev32FoundDevice> Dev32Finder::FindDevices(std::string* error) {
    const std::vector<Dev32FinderTarget> targets =
        fixedTargets_.empty() ? AdapterBroadcastTargets() : fixedTargets_;
    if (targets.empty()) {
        *error =
            "No network adapter with an IPv4 address: connect to the controller's network and search again";
        return {};
    }
    {
        // The state is reset and the window opened before the first send, so that an early answer
        // counts.
        std::lock_guard<std::mutex> hold(lock_);
        found_.clear();
        firstError_.clear();
        searching_ = true;
    }
    Dev32CmdFrame request;
    request.Build(dev32::kGetDevID, nullptr, 0, NowFileTimeUtc());
    request.Seal("");
    std::string sendErrors;
    size_t sent = 0;
    for (const Dev32FinderTarget& target : targets) {
        const std::string key = target.host + ":" + std::to_string(target.port);
        RefHolder<DEV32Net>* transport = nullptr;
        for (auto& entry : transports_)
            if (entry.first == key) transport = &entry.second;
        if (!transport) {
            const char* socketError = nullptr;
            qdUdp* socket = CreateqdUdp(0, &socketError);
            transports_.emplace_back(
                key,
                RefHolder<DEV32Net>(CreateDEV32Net(
                    target.host.c_str(), target.port,
                    socket ? new UDPMultiImpl(socket, kUdpmSmallClass, 0, "Finder") : nullptr, "", 0, true)));
            // Taken only after emplace_back, which may move the earlier entries; the pointer is
            // not kept beyond this target.
            transport = &transports_.back().second;
        }
        (*transport)->SetReceiver(this);
        const char* err = nullptr;
        if ((*transport)->Send(&request, &err))
            ++sent;
        else
            sendErrors += (sendErrors.empty() ? "" : "; ") + target.host + ": " + err;
    }
    // Replies do not end the wait: every device on the network gets the whole window.
    if (sent > 0) std::this_thread::sleep_for(std::chrono::milliseconds(windowMs_));
    // Waits for a callback that holds the lock; answers that come later are dropped by the
    // searching_ test.
    std::lock_guard<std::mutex> hold(lock_);
    searching_ = false;
    if (found_.empty()) {
        // Send failures are reported only when no request went out; after one successful send the
        // missing answers are the reason given.
        if (sent == 0)
            *error = "The search request could not be sent: " + sendErrors;
        else
            *error = "No network controller answered on the local network" +
                     (firstError_.empty() ? std::string() : " (" + firstError_ + ")");
    }
    // The copy is made while the lock is still held.
    return found_;
}

void Dev32Finder::OnFrame(Dev32CmdFrame* frame, const char* fromHost, uint16_t) {
    uint32_t typeWord = 0;
    uint32_t number = 0;
    // 0x400 + 0x8000 gives 0x8400; other frames, such as acknowledgements, are ignored without an
    // error.
    if (frame->Command() != dev32::kGetDevID + dev32::kDataReply ||
        !DecodeIdentity(frame->Payload(), frame->PayloadLength(), &typeWord, &number))
        return;
    std::lock_guard<std::mutex> hold(lock_);
    // An answer after the search ended belongs to no search.
    if (!searching_) return;
    Dev32FoundDevice device;
    CopyText(device.address, fromHost);
    device.typeWord = typeWord;
    device.number = number;
    // Each accepted answer adds an entry, with no comparison against earlier ones.
    found_.push_back(device);
}

void Dev32Finder::OnError(const char* text) {
    std::lock_guard<std::mutex> hold(lock_);
    // A null text leaves firstError_ empty, so a later error can still take its place.
    if (searching_ && firstError_.empty()) firstError_ = text ? text : "";
}
