/*
 * Copies a failure's status and text into the result itself.
 */
#include "transports/modbus/MBResult.h"

#include "tools/tools_src/TextBasics.h"

MBResultError::MBResultError(int32_t status, const char* text) : status_(static_cast<uint32_t>(status)) {
    CopyText(text_, text);
}
