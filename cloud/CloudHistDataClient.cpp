/*
 * Carries out each cloud history operation as one request record and one reply. Most methods give
 * Run a command, a record version, a function that writes the fields and one that reads the reply;
 * Run goes through WriteRequest and Exchange, and Exchange calls Connect when there is no working
 * connection. The connection is kept between calls and made anew after a failure or a close. The
 * request and reply buffers are shared by all operations without a lock, so calls on one object
 * must not overlap.
 */
#include "cloud/CloudHistDataClient.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>

#include "cloud/CloudHistReplies.h"
#include "cloud/CloudHostSettings.h"
#include "cloud/clients/CloudIdClient.h"
#include "cloud/clients/OVTransactionClient.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/NetSecrets.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/RefHolder.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/sockets/qdNetInterface.h"

namespace {

using WriteFields = std::function<void(pStreamW&)>;
// Reads the reply's fields; anything but code 0 is the operation's answer.
using ReadFields = std::function<StatusText(pStreamR&)>;

StatusText Success() {
    return kSuccessStatus;
}

class CloudHistDataClientImpl : public CloudHistDataClientIntf, public OVTransactionClientParent {
public:
    // Makes no connection: the first operation does that. A null server name becomes an empty one.
    explicit CloudHistDataClientImpl(const char* server) : request_(CreatebStreamPlus(4096)) {
        CopyText(server_, server ? server : "");
    }
    // client_ is the first member declared and would otherwise be destroyed last, after the
    // buffers and the flag that its callbacks write to.
    ~CloudHistDataClientImpl() override {
        // The transaction client stops its socket first, so no callback comes after this.
        client_.reset();
    }

    // The callbacks only clear the flag. The client that calls them stays in place until the next
    // Connect replaces it, so it is never destroyed from inside its own callback.
    void OnError(const char*) override { connected_ = false; }
    void OnClosed() override { connected_ = false; }
    bool IsEncrypted(uint32_t) override { return true; }

    StatusText ListNames(NameList** out) override {
        // No field writer: the request is a bare record header. *out is set only when a reply
        // record is read, so after an error or a status reply it still holds what the caller put
        // there.
        return Run(kCloudHistListNames, 100, nullptr, [&](pStreamR& r) { return ReadNames(r, out); });
    }
    StatusText ListNamesOf(const char* text, NameList** out) override {
        // Capturing by reference is enough here, as Run calls both functions before it returns.
        return Run(
            kCloudHistListNamesOf, 100, [&](pStreamW& w) { w.WriteString(text); },
            [&](pStreamR& r) { return ReadNames(r, out); });
    }
    // Sends nothing and succeeds without a connection.
    StatusText NoRequest(uint32_t, uint32_t, uint32_t) override { return Success(); }

    StatusText GetDeviceCordList(const char* account, const char* name, HistDeviceCordList** out) override {
        return Run(kCloudHistGetDeviceCordList, 100, Names(account, name), [&](pStreamR& r) {
            // The reply is a plain list of names; the device list is made from it, and the names
            // are freed on return.
            std::unique_ptr<NameList> names(CreateNameListFrompStream(&r));
            *out = MakeHistDeviceCordList(names.get());
            return Success();
        });
    }
    StatusText GetDevicePoints(const char* account, const char* name, DeviceCord cord,
                               NameList** out) override {
        return Run(
            kCloudHistGetDevicePoints, 100,
            [&](pStreamW& w) {
                // Names returns a writer that is called at once, so the account and the name come
                // ahead of the other fields.
                Names(account, name)(w);
                WriteCord(w, cord);
            },
            [&](pStreamR& r) { return ReadNames(r, out); });
    }
    StatusText SetNameSettings(const char* account, const char* name, uint32_t value, uint8_t flag) override {
        // With no reader, the reply must still open as a whole record, but its fields are not
        // looked at.
        return Run(
            kCloudHistSetNameSettings, 102,
            [&](pStreamW& w) {
                Names(account, name)(w);
                w.WriteU32(value);
                w.WriteU8(flag);
            },
            nullptr);
    }
    StatusText GetNameSettings(const char* account, const char* name, CloudHistNameSettings* out) override {
        return Run(kCloudHistGetNameSettings, 102, Names(account, name), [&](pStreamR& r) {
            *out = ReadCloudHistNameSettings(r);
            return Success();
        });
    }
    StatusText GetHistUsage(const char* account, const char* name, HistUsage** out) override {
        return Run(kCloudHistGetHistUsage, 100, Names(account, name),
                   [&](pStreamR& r) { return ReadCloudHistUsage(r, out); });
    }
    StatusText GetFloatAt(const char* text, uint32_t number, uint64_t time, float* out) override {
        return Run(
            kCloudHistGetFloatAt, 103,
            [&](pStreamW& w) {
                // The number goes out before the text, the reverse of the parameter order; the
                // order of these writes is the record's layout.
                w.WriteU32(number);
                w.WriteString(text);
                w.WriteU64(time);
            },
            [&](pStreamR& r) {
                *out = ReadCloudHistFloat(r);
                return Success();
            });
    }
    StatusText GetNameCount(const char* account, const char* name, uint32_t* out) override {
        return Run(kCloudHistGetNameCount, 100, Names(account, name), [&](pStreamR& r) {
            uint32_t count = 0;
            r.Read32(&count);
            *out = count;
            return Success();
        });
    }
    StatusText NameCommand(const char* account, const char* name) override {
        return Run(kCloudHistNameCommand, 100, Names(account, name), nullptr);
    }
    StatusText GetHistSpan(const char* account, const char* name, CloudHistSpan* out) override {
        return Run(kCloudHistGetHistSpan, 100, Names(account, name), [&](pStreamR& r) {
            *out = ReadCloudHistSpan(r);
            return Success();
        });
    }
    StatusText SetFlag(const char* text, uint8_t flag) override {
        return Run(
            kCloudHistSetFlag, 100,
            [&](pStreamW& w) {
                w.WriteString(text);
                w.WriteU8(flag);
            },
            nullptr);
    }
    StatusText GetFlag(const char* text, uint8_t* out) override {
        return Run(
            kCloudHistGetFlag, 100, [&](pStreamW& w) { w.WriteString(text); },
            [&](pStreamR& r) {
                uint8_t flag = 0;
                r.Read8(&flag);
                *out = flag;
                return Success();
            });
    }

    StatusText SendHistData(uint32_t number, const char* account, const char* name, DeviceCord cord,
                            const Blob* hist) override {
        // Does not go through Run, because it has its own waiting time and accepts one reply id
        // only, where Run takes the record of whichever id comes back. The number, the first
        // parameter, is written last.
        if (!WriteRequest(kCloudHistSendHistData, 102, [&](pStreamW& w) {
                Names(account, name)(w);
                WriteCord(w, cord);
                w.WriteBlob(hist);
                w.WriteU32(number);
            }))
            return TooLarge(kCloudHistSendHistData);
        uint32_t replyId = 0;
        StatusText status = Exchange(kCloudHistSendHistData, kCloudHistSendWaitMs, &replyId);
        // A status reply is the final answer even when its code is 0, so it is returned with the
        // server's own text.
        if (status.code != 0 || replyId == kCloudHistStatusReply) return status;
        if (replyId == kCloudHistSentReply) return Success();
        return StatusText(kRTCloudUnexpected, "unexpected responce id (%u)", replyId);
    }

    StatusText GetHistData(const char* account, const char* name, DeviceCord cord, uint64_t from, uint64_t to,
                           uint32_t interval, const NameList* points, Blob** out) override {
        return Run(
            kCloudHistGetHistData, 100,
            [&](pStreamW& w) {
                Names(account, name)(w);
                WriteCord(w, cord);
                w.WriteU64(from);
                w.WriteU64(to);
                w.WriteU32(interval);
                // A missing list is written as an empty one, so the record has the same fields in
                // either case.
                if (points) {
                    points->Save(&w);
                } else {
                    EmptyNameList().Save(&w);
                }
            },
            [&](pStreamR& r) { return ReadCloudHistBlob(r, out); });
    }

private:
    static WriteFields Names(const char* account, const char* name) {
        // Copies the pointers, not the texts, so the writer must be used while the caller's
        // strings still exist. Each operation here does so before returning.
        return [=](pStreamW& w) {
            w.WriteString(account);
            w.WriteString(name);
        };
    }
    static void WriteCord(pStreamW& w, const DeviceCord& cord) {
        // Each name is terminated within its 48 bytes, whatever the caller left in them.
        char text[48];
        for (const char* field : {cord.controller, cord.comm, cord.device}) {
            // Reads 48 bytes whatever the length of the name, so each DeviceCord field must be at
            // least that large. A name that fills all 48 loses its last character to the
            // terminator.
            std::memcpy(text, field, sizeof text);
            text[sizeof text - 1] = 0;
            w.WriteString(text);
        }
    }
    static StatusText ReadNames(pStreamR& r, NameList** out) {
        *out = CreateNameListFrompStream(&r);
        return Success();
    }
    static StatusText TooLarge(uint32_t command) {
        return StatusText(kRTBadFrame, "The request %u is too large to be sent", command);
    }

    // Builds the request in request_, replacing the one before. False means that the record could
    // not be completed, and the callers answer with TooLarge without contacting the server.
    bool WriteRequest(uint32_t command, uint32_t version, const WriteFields& fields) {
        request_->Clear();
        pStreamWriter record(request_.Get(), command, version);
        if (fields) fields(record);
        // Done before Failed is asked, so that the answer covers the finished header as well.
        record.UpdateHeader();
        return !record.Failed();
    }

    // One request and its reply: the reply's record goes to `read`.
    StatusText Run(uint32_t command, uint32_t version, const WriteFields& fields, const ReadFields& read) {
        if (!WriteRequest(command, version, fields)) return TooLarge(command);
        uint32_t replyId = 0;
        StatusText status = Exchange(command, kCloudHistWaitMs, &replyId);
        // A status reply carries no record for `read`, so it ends the call here even with code 0,
        // and the caller's output stays unset.
        if (status.code != 0 || replyId == kCloudHistStatusReply) return status;
        // Reads from reply_, which stays valid until the next Exchange replaces it.
        pStreamReader reply;
        if (!reply.OpenBlob(reply_.Get()))
            return StatusText(kRTBadFrame, "The cloud history reply %u to request %u holds no whole record",
                              replyId, command);
        return read ? read(reply) : Success();
    }

    // Sends the request in request_ and keeps a copy of the reply in reply_. A failure, or the server's
    // status reply (reply 10), is the answer; otherwise {0, "Success"} with *replyId.
    StatusText Exchange(uint32_t command, uint32_t timeoutMs, uint32_t* replyId) {
        const StatusText connect = Connect();
        if (connect.code != 0) return connect;
        // The access string is a setting and goes only into the scrambled header.
        client_->SetName(CurrentNetSecrets().cloudAccess);
        Blob* answer = nullptr;
        *replyId = client_->Transact(command, request_.Get(), &answer, timeoutMs, 1);
        // On failure the answer, if there is one, holds the error text, of which at most 255
        // characters are kept. The request is not sent again; clearing the flag makes the next
        // operation connect anew.
        if (*replyId == kTransactionFailed) {
            connected_ = false;
            return StatusText(kTransactionFailed, "%.255s",
                              answer ? reinterpret_cast<const char*>(answer->Data()) : "");
        }
        // A missing answer becomes an empty blob, so whoever reads reply_ next always finds an
        // object.
        reply_ = RefHolder<Blob>(answer ? CopyBlob(answer) : CreateBlob(0));
        if (*replyId != kCloudHistStatusReply) return Success();
        return ReadCloudHistStatus(reply_.Get());
    }

    // Returns at once while the connection stands. Otherwise the server must first answer an id
    // query over UDP, and only then is the socket for the requests made, so a silent server is
    // reported before that step.
    StatusText Connect() {
        if (connected_ && client_) return Success();
        connected_ = false;
        const uint32_t port = GetCloudServerPort() + kCloudHistPortOffset;
        // The sum is kept in 32 bits for this check: the casts to 16 bits below would turn 65536
        // into port 0.
        if (port > 0xFFFF)
            return StatusText(kRTCloudFailed, "CloudHist Server (%s) (port %u is not a TCP port)",
                              GetCloudHistServerHost(), port);
        uint32_t version = 0;
        // Stands in when no socket is made and no reason of its own is given, so the message below
        // has a text to print.
        const char* err = "no UDP socket could be made";
        qdUdp* udp = CreateqdUdp(0, &err);
        // The order matters: the query is skipped when there is no UDP socket to send it through.
        if (!udp || !QueryIdServer(server_, static_cast<uint16_t>(port), &version, &err, nullptr, udp)) {
            FormatText(lastError_, sizeof lastError_, "CloudHist Server (%s) (%s)", GetCloudHistServerHost(),
                       err);
            // Passed through "%s" so that a percent sign in the host name or the reason is not
            // taken for a format.
            return StatusText(kRTCloudFailed, "%s", lastError_);
        }
        SHPSocket* socket = CreateSHPSocket(server_, static_cast<uint16_t>(port));
        if (!socket) {
            FormatText(lastError_, sizeof lastError_, "CloudHist Server (%s:%u): no connection could be made",
                       server_, port);
            return StatusText(kRTCloudFailed, "%s", lastError_);
        }
        // The new client is made before reset destroys the old one. The flag is set after that, so
        // a last callback from the old client cannot leave it false.
        client_.reset(CreateOVTransactionClient(socket, this));
        connected_ = true;
        return Success();
    }

    std::unique_ptr<OVTransactionClient> client_;
    RefHolder<bStreamPlus> request_;
    RefHolder<Blob> reply_;
    // True means only that no error or close has been reported since the last Connect; a dead link
    // may show up first as a failed transaction. Atomic, unlike the other members.
    std::atomic<bool> connected_{false};
    char lastError_[256] = {};
    char server_[256] = {};
};

}  // namespace

// The caller owns the client and must delete it.
CloudHistDataClientIntf* CreateCloudHistDataClient(const char* server) {
    return new CloudHistDataClientImpl(server);
}
