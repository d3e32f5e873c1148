/*
 * Sets up the serial transport with fixed line settings and describes the connection by port and
 * identifier.
 */
#include "device_access/OndrelNetImpl.h"

#include "tools/tools_src/TextBasics.h"

namespace {
constexpr int32_t kOndrelBaud = 19200;
constexpr int32_t kOndrelReplyTimeoutMs = 500;
}  // namespace

OndrelNetImpl::OndrelNetImpl(const char* portName, int32_t identifier, std::unique_ptr<CommNet> serial)
    : serial_(serial ? std::move(serial) : std::make_unique<CommNetImpl>()) {
    Configure(portName, identifier);
}

void OndrelNetImpl::Configure(const char* portName, int32_t identifier) {
    CopyText(portName_, portName);
    identifier_ = identifier;
    serial_->Configure(portName_, kOndrelBaud, kOndrelReplyTimeoutMs, 'N');
}

// The text lives in a member buffer: the pointer lasts as long as this object, and the next call
// rewrites it.
const char* OndrelNetImpl::Describe() {
    FormatText(description_, sizeof description_, "Ondrel(%s/%04x)", portName_, identifier_);
    return description_;
}
