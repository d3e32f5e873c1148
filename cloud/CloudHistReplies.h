#pragma once
// Readers of the cloud history server's replies. Fields are read from the start of the reply record's
// body; a reply too short for a fixed field leaves it zero. Counts and sizes the server states are
// checked against the bytes that came before anything is allocated.

#include <cstdint>

#include "cloud/CloudHistDataClient.h"
#include "tools/tools_src/RecordStream.h"

// A status reply (reply 10): a record {u32 code; string text}.
StatusText ReadCloudHistStatus(const Blob* reply);
// A stored blob field: *out null when the reply ends before it; a size beyond the bytes received is
// refused (a history cut short is never read as a shorter one).
StatusText ReadCloudHistBlob(pStreamR& reply, Blob** out);
StatusText ReadCloudHistUsage(pStreamR& reply, HistUsage** out);
// u32 value, then the flag only from version 103 on.
CloudHistNameSettings ReadCloudHistNameSettings(pStreamR& reply);
// The bits of an f32 from version 102 on, an i32 before.
float ReadCloudHistFloat(pStreamR& reply);
CloudHistSpan ReadCloudHistSpan(pStreamR& reply);
