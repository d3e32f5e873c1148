/*
 * Hands out shared results by reference; those held as function-local statics are built on the
 * first call and reused by later ones.
 */
#include "tools/tools_src/RTStatus.h"

const StatusText& RTDone() {
    static const StatusText done(kRTDone, "%s", "");
    return done;
}

const StatusText& RTSuccess() {
    return kSuccessStatus;
}

const StatusText& RTNotImplemented() {
    static const StatusText result(kRTNotImplemented, "Not Implemented Yet");
    return result;
}

const StatusText& RTNotSupported() {
    static const StatusText result(kRTNotImplemented, "Not Supported");
    return result;
}
