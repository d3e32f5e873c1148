/*
 * Runs request and reply transactions over one connection. Transact first exchanges a hello, until
 * one has succeeded, and keeps the session number from its reply; requests then carry that
 * session, the client's name and a hash of the body in a scrambled header, and can be enciphered
 * as a whole. The calling thread arms the receiver, sends and waits on event flags, while the
 * receiver's callbacks store the outcome under a lock and set a flag. The client holds the blob it
 * hands out until the next Transact.
 */
#include "transports/net_transactions/NetTransaction.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/ConsoleMsgs.h"
#include "tools/tools_src/EventFlags.h"
#include "tools/tools_src/PeerText.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/RefHolder.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/shp/ShpFrame.h"

// Multiplies by 33 and adds the next byte, wrapping at 32 bits. A single byte of 1 gives 5381 x 33
// + 1 = 177574; no blob or no data gives 5381.
uint32_t djb2Hash(const Blob* blob) {
    uint32_t h = 5381;
    if (!blob || !blob->Data()) return h;
    for (int32_t i = 0; i < blob->Size(); ++i) h = h * 33 + blob->Data()[i];
    return h;
}

namespace {

// These values index flags_ and are also compared with the result of the wait, so they must keep
// the order in which Wait lists the flags.
enum ReceiverFlag : int32_t { kFlagError = 0, kFlagClosed = 1, kFlagReply = 2 };

// A new blob holding `text` and its terminator.
RefHolder<Blob> TextBlob(const char* text, size_t length) {
    auto* blob = new BlobImpl(static_cast<uint32_t>(length + 1));
    if (length > 0) std::memcpy(blob->MutableData(), text, length);
    blob->MutableData()[length] = 0;
    return RefHolder<Blob>(blob);
}

RefHolder<Blob> TextBlob(const char* text) {
    return TextBlob(text, std::strlen(text));
}

// A peer's error text is whatever bytes it sent: make it a text the caller can read and show.
RefHolder<Blob> PeerErrorText(const RefHolder<Blob>& reply) {
    // An empty reply becomes an empty text and not a null blob, since Hello reads a failed answer
    // without testing it.
    if (!reply || reply->Size() <= 0) return TextBlob("");
    const std::string text = PeerText(reply->Data(), static_cast<size_t>(reply->Size()));
    return TextBlob(text.data(), text.size());
}

// Passes one reply per request from the receive thread to the waiting caller. The flags wake the
// waiter; the reply, its id and the error text cross between the threads under lock_.
class NetTransactionReceiver : public SHPReceiver {
public:
    NetTransactionReceiver(NetTransactionClientParent* owner, NetTransactionCodec* codec)
        : owner_(owner), codec_(codec), group_(CreateEventFlagGroup()) {
        for (GrpEventFlag*& flag : flags_) flag = group_->CreateFlag(0, 0);
    }

    // Before a request goes out: nothing that came earlier ends its wait.
    void Arm() {
        for (GrpEventFlag* flag : flags_) flag->Reset();
        std::lock_guard<std::mutex> lock(lock_);
        reply_.Release();
        replyId_ = 0;
        // The next frame to arrive now counts as the answer. Arm must therefore run before the
        // send: run after it, it could wipe out a quick reply.
        answered_ = false;
    }

    int32_t Wait(uint32_t timeoutMs) {
        const int32_t result =
            group_->WaitOnMutipuleGrpEventFlag({flags_[0], flags_[1], flags_[2]}, 0, timeoutMs);
        ConsolePrint(kConsoleInfo, "NetTransactionReceiver WaitOnMutipuleGrpEventFlag %d", result);
        return result;
    }

    // The reply that ended the wait.
    uint32_t TakeReply(RefHolder<Blob>* reply) {
        std::lock_guard<std::mutex> lock(lock_);
        *reply = reply_;
        return replyId_;
    }

    std::string ErrorText() {
        std::lock_guard<std::mutex> lock(lock_);
        return errorText_;
    }

    void OnFrame(uint32_t type, const uint8_t* payload, uint32_t size) override {
        BlobWrapper received(payload, static_cast<int32_t>(size));
        RefHolder<Blob> reply;
        // Without an owner no frame counts as encrypted, and the payload is taken as it came.
        if (owner_ && owner_->IsEncrypted(type)) {
            const char* err = "";
            reply = RefHolder<Blob>(codec_->Decrypt(&received, &err));
            if (!reply) {
                char text[512];
                FormatText(text, sizeof text, "reply %u could not be deciphered: %s", type, err);
                // Ends the wait as a receive error, which makes WaitReply disconnect. It is called
                // before lock_ is taken here, because OnError locks it too.
                OnError(text);
                return;
            }
        } else {
            // The waiter reads the reply after this callback has returned, so it needs a copy of
            // its own.
            reply = RefHolder<Blob>(CopyBlob(&received));
        }
        {
            std::lock_guard<std::mutex> lock(lock_);
            // The first frame after a send answers it; one that follows before the next send must not
            // replace the reply the waiter is about to take.
            if (answered_) {
                ConsolePrint(kConsoleInfo, "NetTransactionReceiver dropped frame %u: the request is answered",
                             type);
                return;
            }
            answered_ = true;
            replyId_ = type;
            reply_ = std::move(reply);
        }
        // Set only once the reply is stored, because the woken waiter takes it at once.
        flags_[kFlagReply]->Set();
    }

    void OnError(const char* text) override {
        ConsolePrint(kConsoleInfo, "NetTransactionReceiver RecError (%s)", text);
        char error[1024];
        FormatText(error, sizeof error, "Receive error:%s", text);
        {
            std::lock_guard<std::mutex> lock(lock_);
            errorText_ = error;
        }
        // The text must be in place before this flag, since WaitReply fetches it as soon as the
        // wait ends.
        flags_[kFlagError]->Set();
        if (owner_) owner_->OnError(error);
    }

    void OnClosed() override {
        ConsolePrint(kConsoleInfo, "RecClosed");
        flags_[kFlagClosed]->Set();
        if (owner_) owner_->OnClosed();
    }

private:
    // Neither the owner nor the codec is deleted here, so both must outlive the callbacks.
    NetTransactionClientParent* owner_;
    NetTransactionCodec* codec_;
    std::unique_ptr<EventFlagGroup> group_;
    GrpEventFlag* flags_[3] = {};
    std::mutex lock_;
    uint32_t replyId_ = 0;   // guarded by lock_
    bool answered_ = false;  // guarded by lock_
    RefHolder<Blob> reply_;  // guarded by lock_
    std::string errorText_;  // guarded by lock_
};

// Handles one transaction at a time: the request stream, the receiver's reply and the handed-out
// blob exist once and Transact takes no lock, so calls must not overlap.
class NetTransactionClientImpl : public NetTransactionClient, public ErrorHandler {
public:
    NetTransactionClientImpl(SHPSocket* socket, NetTransactionClientParent* owner, NetTransactionCodec* codec,
                             uint32_t bodyRecordType)
        : bodyRecordType_(bodyRecordType),
          socket_(socket),
          codec_(codec ? codec : DefaultNetTransactionCodec()),
          receiver_(owner, codec_),
          request_(CreatebStreamPlus(4096)) {
        // Comes last in the constructor, because frames may reach the receiver from here on.
        if (socket_) socket_->SetReceiver(&receiver_);
    }
    ~NetTransactionClientImpl() override {
        // The receive thread calls the receiver: end it before anything else goes, quietly, so that an
        // owner that drops its client under its own lock is not called back meanwhile.
        if (socket_) socket_->Disconnect();
    }

    // A null name becomes an empty one. The name goes into the header of each request built
    // afterwards, the hello included.
    void SetName(const char* name) override { CopyText(name_, name ? name : ""); }

    uint32_t Transact(uint32_t id, const Blob* body, Blob** reply, uint32_t timeoutMs,
                      uint8_t encrypt) override {
        // The caller's previous reply is let go only now.
        handedOut_.Release();
        // A failed hello fails this transaction with its error text, and the next call tries the
        // hello again.
        if (!open_ && !Hello()) return HandOut(TextBlob(ErrorText()), reply);
        receiver_.Arm();
        const char* err = "";
        if (!SendRequest(id, body, encrypt, &err)) {
            SetError("%s", err);
            return HandOut(TextBlob(ErrorText()), reply);
        }
        RefHolder<Blob> answer;
        const uint32_t replyId = WaitReply(timeoutMs, &answer);
        HandOut(answer, reply);
        return replyId;
    }

private:
    // The returned failure id lets the error paths of Transact end in one statement; its normal
    // path ignores it and returns the reply's id. The caller gets the bare pointer while
    // handedOut_ keeps the blob.
    uint32_t HandOut(RefHolder<Blob> blob, Blob** reply) {
        handedOut_ = std::move(blob);
        if (reply) *reply = handedOut_.Get();
        return kTransactionFailed;
    }

    bool Hello() {
        const uint8_t record[12] = {101, 0, 0, 0, 101, 0, 0, 0, 0, 0, 0, 0};
        BlobWrapper body(record, sizeof record);
        receiver_.Arm();
        const char* err = "";
        // The hello goes out enciphered whatever the caller asked for, and with session 0, since
        // session_ is set only from its reply.
        if (!SendRequest(kTransactionHelloId, &body, 1, &err)) {
            SetError("%s", err);
            return false;
        }
        RefHolder<Blob> answer;
        const uint32_t replyId = WaitReply(kTransactionHelloWaitMs, &answer);
        if (replyId == kTransactionFailed) {
            // With the failure id, WaitReply always leaves a terminated text in the answer, so its
            // data can be read as a string.
            SetError("%s", reinterpret_cast<const char*>(answer->Data()));
            return false;
        }
        if (replyId != kTransactionHelloId) {
            SetError("Unexpected Responce ID");
            return false;
        }
        // The session number is read from bytes 12 to 15, so 16 bytes are the least.
        if (!answer || answer->Size() < 16) {
            SetError("The hello reply holds no session number");
            return false;
        }
        std::memcpy(&session_, answer->Data() + 12, 4);
        open_ = true;
        return true;
    }

    // The reply id with its payload, or 1 with an error text. A wait that got no reply ends the
    // connection: the reply may still come, and would otherwise answer the next request.
    uint32_t WaitReply(uint32_t timeoutMs, RefHolder<Blob>* answer) {
        const int32_t result = receiver_.Wait(timeoutMs);
        if (result == kFlagReply) {
            const uint32_t replyId = receiver_.TakeReply(answer);
            // A failure reported by the server is still a proper reply: its bytes become a text
            // and the connection stays open.
            if (replyId == kTransactionFailed) *answer = PeerErrorText(*answer);
            return replyId;
        }
        char text[1024];
        if (result == kFlagError)
            CopyText(text, receiver_.ErrorText().c_str());
        else if (result == kFlagClosed)
            CopyText(text, "Server Connection Closed");
        else if (result == kWaitTimedOut)
            CopyText(text, "TCP Receive Timeout");
        else
            FormatText(text, sizeof text, "Unexpected reveive event %d", result);
        // The socket cannot be null here, because SendRequest refuses to go on without one and
        // both callers send before they wait.
        socket_->Disconnect();
        *answer = TextBlob(text);
        return kTransactionFailed;
    }

    bool SendRequest(uint32_t id, const Blob* body, uint8_t encrypt, const char** err) {
        if (!socket_) {
            *err = "no connection";
            return false;
        }
        uint8_t header[128] = {};
        const uint32_t fields[5] = {kTransactionPartType, kTransactionVersion,
                                    static_cast<uint32_t>(kTransactionHeaderSize - 12), session_,
                                    djb2Hash(body)};
        // The five fields take bytes 0 to 19 and the name 20 to 83; the rest of the header stays
        // zero.
        std::memcpy(header, fields, sizeof fields);
        std::memcpy(header + sizeof fields, name_, sizeof name_);
        std::unique_ptr<Blob> scrambled(codec_->Scramble(header, kTransactionScrambledSize, err));
        if (!scrambled) return false;

        request_->Clear();
        {
            // The inner blocks end each part before the next begins, and the outer one ends the
            // record before the stream is used as payload.
            pStreamWriter record(request_.Get(), kTransactionRecordType, kTransactionVersion);
            {
                pStreamWChild part(&record, kTransactionPartType, kTransactionVersion);
                part.WriteU32(static_cast<uint32_t>(scrambled->Size()));
                part.WriteBytes(scrambled->Data(), scrambled->Size());
            }
            {
                // A missing body still gets its part, with a size of 0.
                const int32_t size = body && body->Data() ? body->Size() : 0;
                pStreamWChild part(&record, bodyRecordType_, kTransactionVersion);
                part.WriteU32(static_cast<uint32_t>(size));
                if (size > 0) part.WriteBytes(body->Data(), size);
            }
            if (record.Failed()) {
                *err = "The request does not fit in memory";
                return false;
            }
        }
        // Owns the enciphered copy until SendFrame has returned; payload points either at it or at
        // the request stream.
        std::unique_ptr<Blob> enciphered;
        const Blob* payload = request_.Get();
        if (encrypt) {
            enciphered.reset(codec_->Encrypt(payload, err));
            if (!enciphered) return false;
            payload = enciphered.get();
        }
        // Checked after enciphering, so the limit applies to the bytes that really go out.
        if (payload->Size() < 0 || static_cast<uint32_t>(payload->Size()) > kShpMaxPayload) {
            *err = "The request is larger than a frame may be";
            return false;
        }
        const uint32_t size = static_cast<uint32_t>(payload->Size());
        return socket_->SendFrame(id, size, payload->Data(), size, err);
    }

    const uint32_t bodyRecordType_;
    // Declared before receiver_ and so destroyed after it, which is why the destructor must
    // disconnect explicitly.
    std::unique_ptr<SHPSocket> socket_;
    // Must stay declared before receiver_, whose constructor is given this value.
    NetTransactionCodec* codec_;
    NetTransactionReceiver receiver_;
    RefHolder<bStreamPlus> request_;
    RefHolder<Blob> handedOut_;
    char name_[64] = {};
    uint32_t session_ = 0;
    bool open_ = false;
};

}  // namespace

// The client takes ownership of the socket. The body part gets the same record type as the header
// part; the variant below lets the caller choose another.
NetTransactionClient* CreateNetTransactionClient(SHPSocket* socket, NetTransactionClientParent* owner,
                                                 NetTransactionCodec* codec) {
    return new NetTransactionClientImpl(socket, owner, codec, kTransactionPartType);
}

NetTransactionClient* CreateNetTransactionClientWithBodyType(SHPSocket* socket,
                                                             NetTransactionClientParent* owner,
                                                             NetTransactionCodec* codec,
                                                             uint32_t bodyRecordType) {
    return new NetTransactionClientImpl(socket, owner, codec, bodyRecordType);
}
