#pragma once
// The diagnostic record, its categories and the process-wide application message manager.
// MsgRecord is also the unit of the remote viewer protocol: its layout is a wire format
// (368 bytes, little-endian integers).

#include <cstddef>
#include <cstdint>

constexpr uint32_t kMsgRecordMagic = 0x59345024u;

enum MsgCategory : uint32_t {
    kMsgIdle = 1,
    kMsgOverflow = 2,
    kMsgCreated = 3,
    kMsgDestroyed = 4,
    kMsgInfo = 8,
    kMsgInfoReport = 9,
    kMsgWarning = 10,
    kMsgWarningReport = 11,
    kMsgError = 12,
};

struct MsgRecord {
    uint32_t magic;
    uint32_t type;
    uint64_t time;  // UTC FILETIME
    char group[64];
    char source[32];
    char text[256];

    // An empty record: magic set, type and time 0, the texts left as they are.
    void MakeEmpty();
    // A filled record stamped with the current time; a null text zeroes its whole field.
    void Make(uint32_t category, const char* groupName, const char* sourceName, const char* messageText);
};
static_assert(sizeof(MsgRecord) == 368);
static_assert(offsetof(MsgRecord, time) == 8 && offsetof(MsgRecord, group) == 16);
static_assert(offsetof(MsgRecord, source) == 80 && offsetof(MsgRecord, text) == 112);

// Receives diagnostic records. IsEnabled is asked first, so a disabled category costs no formatting.
class ApplicationMsgMgr {
public:
    virtual bool IsEnabled(uint32_t category, const char* source) = 0;
    // Takes a copy of the record.
    virtual void Post(const MsgRecord* record) = 0;

protected:
    ~ApplicationMsgMgr() = default;
};

// The start-up manager: wants nothing.
class ApplicationMsgMgrDoNothing : public ApplicationMsgMgr {
public:
    bool IsEnabled(uint32_t, const char*) override { return false; }
    void Post(const MsgRecord*) override {}
};

// The current manager (the do-nothing one until replaced; never null after start-up).
ApplicationMsgMgr* CurrentApplicationMsgMgr();
// Stores a new manager and returns the previous one.
ApplicationMsgMgr* SetApplicationMsgMgr(ApplicationMsgMgr* manager);
