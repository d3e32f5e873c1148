#pragma once
// An application message manager that keeps every record it is given, installed for the life of
// the object, so tests can see what objects posted (console lines are posted too).

#include <mutex>
#include <string>
#include <vector>

#include "tools/tools_src/MsgRecord.h"

class RecordingMsgMgr : public ApplicationMsgMgr {
public:
    RecordingMsgMgr() : previous_(SetApplicationMsgMgr(this)) {}
    ~RecordingMsgMgr() { SetApplicationMsgMgr(previous_); }
    RecordingMsgMgr(const RecordingMsgMgr&) = delete;
    RecordingMsgMgr& operator=(const RecordingMsgMgr&) = delete;

    bool IsEnabled(uint32_t, const char*) override { return true; }
    void Post(const MsgRecord* record) override {
        std::lock_guard<std::mutex> guard(lock_);
        records_.push_back(*record);
    }

    std::vector<MsgRecord> Records() {
        std::lock_guard<std::mutex> guard(lock_);
        return records_;
    }
    // How many records carry exactly this text (and this category, unless 0).
    int Count(const std::string& text, uint32_t category = 0) {
        int n = 0;
        for (const MsgRecord& r : Records()) {
            if (text == r.text && (category == 0 || r.type == category)) ++n;
        }
        return n;
    }

private:
    ApplicationMsgMgr* previous_;
    std::mutex lock_;
    std::vector<MsgRecord> records_;
};
