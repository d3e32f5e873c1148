/*
 * Copies a reply's frame and PDU into vectors; a null pointer or non-positive length leaves that
 * vector empty.
 */
#include "device_access/CopiedResult.h"

MBResultCopied::MBResultCopied(const uint8_t* frame, int32_t frameLength, int32_t unitId, const uint8_t* pdu,
                               int32_t pduLength)
    : unitId_(unitId) {
    if (frame && frameLength > 0) frame_.assign(frame, frame + frameLength);
    if (pdu && pduLength > 0) pdu_.assign(pdu, pdu + pduLength);
}
