#pragma once
// RefHolder: the shared handle through which objects are passed around.
//
// A handle points to a control block {use count, owns-object flag, object} or is null.
// Copying adds a use; the last release destroys the object when the block owns it.
// The count is atomic so that a stray copy on another thread cannot corrupt it, but
// owners still serialise handing handles across threads.

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

struct RefControlBlock {
    std::atomic<uint32_t> count{1};
    uint8_t ownsObject = 1;
    void* object = nullptr;
    void (*destroy)(void*) = nullptr;
};

template <typename T>
class RefHolder {
public:
    RefHolder() = default;
    // Shares `object`; destroys it on the last release when `ownsObject`. Null gives a null handle.
    explicit RefHolder(T* object, bool ownsObject = true) {
        if (!object) return;
        block_ = new RefControlBlock;
        block_->ownsObject = ownsObject ? 1 : 0;
        block_->object = object;
        block_->destroy = [](void* p) { delete static_cast<T*>(p); };
        object_ = object;
    }
    // A handle that shares the object without ever destroying it.
    static RefHolder View(T* object) { return RefHolder(object, false); }

    RefHolder(const RefHolder& other) : block_(other.block_), object_(other.object_) { AddUse(); }
    RefHolder(RefHolder&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)), object_(std::exchange(other.object_, nullptr)) {}
    // A handle to a derived class converts to a handle to its base, sharing the same block.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>>>
    RefHolder(const RefHolder<U>& other) : block_(other.block_), object_(other.object_) {
        AddUse();
    }

    RefHolder& operator=(RefHolder other) noexcept {
        Swap(other);
        return *this;
    }
    ~RefHolder() { Release(); }

    // Drops this handle's use; the last use destroys an owned object.
    void Release() {
        RefControlBlock* block = std::exchange(block_, nullptr);
        object_ = nullptr;
        if (!block) return;
        if (block->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            if (block->ownsObject && block->object) block->destroy(block->object);
            delete block;
        }
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool IsNull() const { return object_ == nullptr; }
    uint32_t UseCount() const { return block_ ? block_->count.load(std::memory_order_acquire) : 0; }

    void Swap(RefHolder& other) noexcept {
        std::swap(block_, other.block_);
        std::swap(object_, other.object_);
    }

private:
    template <typename>
    friend class RefHolder;

    void AddUse() {
        if (block_) block_->count.fetch_add(1, std::memory_order_relaxed);
    }

    RefControlBlock* block_ = nullptr;
    T* object_ = nullptr;
};

// Makes an owning handle to a new T.
template <typename T, typename... Args>
RefHolder<T> MakeRef(Args&&... args) {
    return RefHolder<T>(new T(std::forward<Args>(args)...));
}
