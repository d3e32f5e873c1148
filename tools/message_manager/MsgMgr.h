#pragma once
// The diagnostic message manager: once initialised with a transport to a remote viewer and opened,
// it is the application message manager; records go into a ring of 100 and a thread of its own sends
// them to the viewer one at a time. The viewer switches categories, for all sources or one source.

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "tools/portable/qdEventFlagGroup.h"
#include "tools/portable/qdSmpLock.h"
#include "tools/portable/qdThread.h"
#include "tools/tools_src/MsgRecord.h"
#include "tools/tools_src/RefHolder.h"

// The viewer's command words (little-endian u32 at the start of each datagram).
constexpr uint32_t kViewerDisableCategory = 0x19283747u;
constexpr uint32_t kViewerEnableCategory = 0x19283748u;
constexpr uint32_t kViewerDisableSourceCategory = 0x19283749u;
constexpr uint32_t kViewerRemoveSourceFilter = 0x1928374Au;
// A category word that stands for all of them.
constexpr int32_t kViewerAllCategories = 14;
constexpr int32_t kMsgCategoryCount = 13;
constexpr uint32_t kMsgRingSlots = 100;

// How the transport hands the manager each datagram from the viewer.
class qdMsgMgrNetReceiver {
public:
    virtual ~qdMsgMgrNetReceiver() = default;
    virtual void Receive(const uint8_t* data, int32_t length) = 0;
};

// The link to the viewer.
class MsgMgrTransport {
public:
    virtual ~MsgMgrTransport() = default;
    virtual bool Send(const uint8_t* data, uint32_t length, const char** error) = 0;
    // Null: none. A removed receiver is never called afterwards.
    virtual void SetReceiver(qdMsgMgrNetReceiver* receiver) = 0;
};

enum MsgMgrState : int32_t {
    kMsgMgrNotOpened = 0,
    kMsgMgrOpen = 1,
    kMsgMgrSendFailed = 2,
    kMsgMgrClosed = 3,
};

class qd_MsgMgr : public ApplicationMsgMgr {
public:
    virtual ~qd_MsgMgr() = default;
    // Adopts the transport (not null) unless already initialised, in which case the caller keeps it.
    virtual void Init(const char* name, MsgMgrTransport* transport) = 0;
    // The opening handshake: true once the viewer answered within 3000 ms.
    virtual bool Open(const char** error) = 0;
    virtual int32_t State() = 0;
    virtual void Close() = 0;
};

class qd_MsgMgrImpl : public qdMsgMgrNetReceiver, public qdThreadParent, public qd_MsgMgr {
public:
    qd_MsgMgrImpl();
    ~qd_MsgMgrImpl() override;

    bool IsEnabled(uint32_t category, const char* source) override;
    void Post(const MsgRecord* record) override;
    void Init(const char* name, MsgMgrTransport* transport) override;
    bool Open(const char** error) override;
    int32_t State() override;
    void Close() override;

    // A command from the viewer.
    void Receive(const uint8_t* data, int32_t length) override;
    bool ThreadStep() override;

private:
    using Switches = std::array<uint8_t, kMsgCategoryCount>;

    bool IsRingEmpty() const { return read_ == write_; }
    bool IsRingFull() const { return (write_ + 1) % kMsgRingSlots == read_; }
    Switches& SourceSwitches(const char* source);
    // Under the lock: the record the next step sends, if any.
    bool TakeRecordToSend(uint32_t woken, MsgRecord* out);
    void ApplyCategoryCommand(bool on, int32_t category);
    void ApplySourceCommand(uint32_t command, const char* source, int32_t category);

    char name_[64] = {};
    ApplicationMsgMgr* previous_ = nullptr;
    RefHolder<MsgMgrTransport> transport_;
    RefHolder<qdSmpLock> lock_;
    RefHolder<qdEventFlagGroup> flags_;
    qdGrpEventFlag* pending_ = nullptr;
    qdGrpEventFlag* stop_ = nullptr;
    qdGrpEventFlag* answered_ = nullptr;
    RefHolder<qdThread> thread_;
    uint32_t write_ = 0;
    uint32_t read_ = 0;
    MsgRecord ring_[kMsgRingSlots] = {};
    uint32_t overflows_ = 0;
    bool initialised_ = false;
    bool open_ = false;
    int32_t state_ = kMsgMgrNotOpened;
    Switches categoryOn_{};
    std::map<std::string, Switches> sources_;
};

// The process's one diagnostic message manager (not initialised until a component does so).
qd_MsgMgr* ProcessMsgMgr();

// A transport to a viewer on this machine: a UDP socket bound to 127.0.0.1 that sends to the viewer's
// port there and takes datagrams only from that port. Null with *error when the socket cannot be made.
MsgMgrTransport* CreateLoopbackMsgMgrTransport(uint16_t viewerPort, const char** error);
