#pragma once
// Which port lock the calling thread holds, kept in every build: a request made while another port's
// lock is held must not wait for this port's lock, so it reads published values or hands its write
// over instead.

class PortHoldMark {
public:
    // Marks `lock` as held by the calling thread until the mark goes out of scope.
    explicit PortHoldMark(const void* lock);
    ~PortHoldMark();
    PortHoldMark(const PortHoldMark&) = delete;
    PortHoldMark& operator=(const PortHoldMark&) = delete;

private:
    const void* previous_;
};

// The port lock the calling thread holds, or null.
const void* HeldPortLock();

// True when the calling thread holds a port lock other than `lock`.
inline bool HoldsOtherPortLock(const void* lock) {
    const void* held = HeldPortLock();
    return held != nullptr && held != lock;
}
