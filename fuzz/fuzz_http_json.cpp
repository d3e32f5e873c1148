// HTTP replies and their JSON bodies from a service: the reply arrives in pieces of varying size;
// once it is complete (or the peer "closes") its body is read by a few JSON paths.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/FuzzReach.h"
#include "transports/http_json/HttpReply.h"
#include "transports/http_json/JsonInterpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    HttpReplyBuffer reply;
    size_t at = 1;
    while (at < size && !reply.IsComplete()) {
        const uint32_t need = reply.BytesNeeded();
        if (need == 0) break;
        const size_t n = std::min({piece, size - at, static_cast<size_t>(need)});
        std::memcpy(reply.WritePointer(), data + at, n);
        at += n;
        if (!reply.Add(static_cast<uint32_t>(n))) break;
    }
    reply.OnClosed();
    if (reply.Body().size() > kHttpMaxReply) __builtin_trap();
    std::unique_ptr<JsonInterpreter> json(CreateJsonInterpreter(reply.Body().c_str()));
    char text[16];
    int32_t integer = 0;
    double number = 0;
    bool flag = false;
    const char* err = nullptr;
    if (reply.IsComplete() && !reply.Body().empty()) fuzzing::Reached();
    json->GetString("responseData", text, sizeof text, &err);
    json->GetInteger("data.[1].value", &integer, &err);
    json->GetDouble("\"a.b\"..[0]", &number, &err);
    json->GetBool("DATA.[99999999999].x", &flag, &err);
    return 0;
}
