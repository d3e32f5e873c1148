/*
 * Takes the place of a net that the build does not include: each request fails as kMBNotSent with
 * the constructor's text, and no sent or received bytes are ever reported.
 */
#include "Trelvo/UnavailableNet.h"

UnavailableNet::UnavailableNet(const char* what)
    : text_(std::string(what) + " is not available in this build") {}

MBResult* UnavailableNet::Transact(int32_t, const uint8_t*, int32_t, uint8_t, int32_t) {
    return new MBResultError(kMBNotSent, text_.c_str());
}

const uint8_t* UnavailableNet::LastTx(int32_t* length) {
    if (length) *length = 0;
    return nullptr;
}

const uint8_t* UnavailableNet::LastRx(int32_t* length) {
    if (length) *length = 0;
    return nullptr;
}
