#pragma once
// Cuts a controller's program image into the frames the controller accepts and sends them with the
// image commands: load, start, one frame per call, complete.

#include <cstdint>
#include <memory>

#include "tools/tools_src/StatusText.h"

class BlocksIntf;

class ImageMgr {
public:
    virtual ~ImageMgr() = default;
    // The state as a line for the user, valid until the next call.
    virtual const char* StatusText() = 0;
    // Copies the image; false (nothing changes) when it is 0x40000 bytes or more.
    virtual bool Load(const uint8_t* data, uint32_t size) = 0;
    // "Image Start": the controller answers its frame size.
    virtual bool Start(BlocksIntf* blocks, const char** err) = 0;
    virtual bool WriteNextFrame(BlocksIntf* blocks, const char** err) = 0;
    virtual bool Complete(BlocksIntf* blocks, const char** err) = 0;
    virtual void Progress(uint32_t* frame, uint32_t* frames, uint8_t* done) = 0;
    virtual const uint8_t* Data() = 0;
    virtual uint32_t Size() = 0;
};

class ImageMgrImpl : public ImageMgr, public ErrorHandler {
public:
    static constexpr uint32_t kCapacity = 0x40000;
    enum State : uint32_t { kEmpty = 0, kLoaded = 1, kStarted = 2, kWriting = 3, kCompleted = 4 };

    ImageMgrImpl();
    const char* StatusText() override;
    bool Load(const uint8_t* data, uint32_t size) override;
    bool Start(BlocksIntf* blocks, const char** err) override;
    bool WriteNextFrame(BlocksIntf* blocks, const char** err) override;
    bool Complete(BlocksIntf* blocks, const char** err) override;
    void Progress(uint32_t* frame, uint32_t* frames, uint8_t* done) override;
    const uint8_t* Data() override { return image_.get(); }
    uint32_t Size() override { return size_; }
    uint32_t State() const { return state_; }

private:
    bool Fail(const char* text, const char** err);

    uint32_t state_ = kEmpty;
    std::unique_ptr<uint8_t[]> image_;
    uint32_t size_ = 0;
    uint32_t deviceFrameSize_ = 0;
    uint32_t frameSize_ = 0;
    uint32_t frames_ = 0;
    uint32_t frameIndex_ = 0;
    uint32_t offset_ = 0;
    char text_[128] = {};
};
