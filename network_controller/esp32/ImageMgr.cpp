/*
 * Holds a copy of the program image and leads it through load, start, write and complete, with
 * state_ deciding which call is allowed next. Start learns the controller's frame size and works
 * out the number of frames; each WriteNextFrame then sends the piece at offset_. State and
 * counters move on only after a command has succeeded, so a failed call can be repeated from the
 * same place.
 */
#include "network_controller/esp32/ImageMgr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "network_controller/esp32/BlocksIntf.h"

ImageMgrImpl::ImageMgrImpl() : image_(new uint8_t[kCapacity]()) {}

const char* ImageMgrImpl::StatusText() {
    switch (state_) {
        case kLoaded:
            std::snprintf(text_, sizeof text_, "Loaded: size=%d", static_cast<int>(size_));
            break;
        case kStarted:
            std::snprintf(text_, sizeof text_, "Started: %d frames of %d bytes", static_cast<int>(frames_),
                          static_cast<int>(frameSize_));
            break;
        case kWriting:
            std::snprintf(text_, sizeof text_, "Writing: frame %d of %d", static_cast<int>(frameIndex_),
                          static_cast<int>(frames_));
            break;
        case kCompleted:
            std::snprintf(text_, sizeof text_, "Completed");
            break;
        default:
            std::snprintf(text_, sizeof text_, "----");
            break;
    }
    return text_;
}

bool ImageMgrImpl::Load(const uint8_t* data, uint32_t size) {
    // The largest image is 0x3FFFF bytes, one less than the buffer. Null data is accepted only
    // with size 0.
    if (size >= kCapacity || (size && !data)) return false;
    if (size) std::memcpy(image_.get(), data, size);
    size_ = size;
    // Allowed in any state, and it makes a new Start necessary. The frame counters are not reset
    // here, so Progress gives the earlier upload's figures until then.
    state_ = kLoaded;
    return true;
}

bool ImageMgrImpl::Fail(const char* text, const char** err) {
    // Passed through "%s" so that a percent sign in the text is not read as a format.
    SetError("%s", text);
    *err = ErrorText();
    return false;
}

bool ImageMgrImpl::Start(BlocksIntf* blocks, const char** err) {
    if (state_ != kLoaded) return Fail("project file not loaded", err);
    // Nothing could be cut into frames: refuse before the controller drops its program.
    if (size_ == 0) return Fail("project image is empty: build the project before uploading", err);
    uint32_t deviceFrameSize = 0;
    if (!blocks->ImageStart(size_, &deviceFrameSize, err)) return false;
    // A frame size of 0 would lead to a division by zero in the frame count below.
    if (deviceFrameSize == 0)
        return Fail("Image Start:the controller accepts frames of 0 bytes; restart it and try again", err);
    deviceFrameSize_ = deviceFrameSize;
    // An image smaller than one device frame goes as a single frame of its own size: 500 bytes
    // against 1024 give 500.
    frameSize_ = std::min(size_, deviceFrameSize_);
    // Rounds up: 2500 bytes in frames of 1024 give (2499 + 1024) / 1024 = 3, while 2048 bytes give
    // exactly 2.
    frames_ = static_cast<uint32_t>((uint64_t{size_} - 1 + frameSize_) / frameSize_);
    offset_ = 0;
    frameIndex_ = 0;
    state_ = kStarted;
    return true;
}

bool ImageMgrImpl::WriteNextFrame(BlocksIntf* blocks, const char** err) {
    if (state_ != kStarted && state_ != kWriting) return Fail("project upload not started", err);
    if (frameIndex_ >= frames_) return Fail("no more frames to send", err);
    // The last frame carries what is left: 2500 - 2048 = 452 bytes in that example.
    const uint32_t n = std::min(frameSize_, size_ - offset_);
    if (!blocks->ImageWrite(frameIndex_, image_.get() + offset_, n, err)) return false;
    offset_ += n;
    ++frameIndex_;
    state_ = kWriting;
    return true;
}

bool ImageMgrImpl::Complete(BlocksIntf* blocks, const char** err) {
    // kWriting means at least one frame has gone out; the count then makes sure that all have.
    if (state_ != kWriting || frameIndex_ < frames_) return Fail("project upload not completed", err);
    if (!blocks->ImageComplete(err)) return false;
    state_ = kCompleted;
    return true;
}

// The figures have meaning only after Start: before the first one both counts are 0, and done is
// already 1.
void ImageMgrImpl::Progress(uint32_t* frame, uint32_t* frames, uint8_t* done) {
    *frame = frameIndex_;
    *frames = frames_;
    *done = frames_ <= frameIndex_ ? 1 : 0;
}
