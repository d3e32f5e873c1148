#pragma once
// Ids of live objects for the run-time's subscriber and requester sets: a 32-bit number handed out
// from a table while the object lives, never a pointer cut to 32 bits. Ids are not reused.

#include <cstdint>

// A new id for `object` (never 0).
uint32_t RegisterLiveId(const void* object);
// Drops the id; a later lookup answers null.
void ReleaseLiveId(uint32_t id);

// Holds an id for the life of its owner.
class LiveId {
public:
    explicit LiveId(const void* object) : id_(RegisterLiveId(object)) {}
    ~LiveId() { ReleaseLiveId(id_); }
    LiveId(const LiveId&) = delete;
    LiveId& operator=(const LiveId&) = delete;
    uint32_t Get() const { return id_; }

private:
    uint32_t id_;
};
