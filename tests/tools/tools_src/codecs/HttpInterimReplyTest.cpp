// Interim replies (1xx) come before the final reply and are skipped, however the bytes are cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "transports/http_json/HttpReply.h"

namespace {

// Feeds `bytes` in pieces of `piece` bytes; false when the buffer refused them.
bool Feed(HttpReplyBuffer& buffer, const std::string& bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min<size_t>({piece, bytes.size() - at, buffer.BytesNeeded()});
        if (n == 0) return false;
        std::memcpy(buffer.WritePointer(), bytes.data() + at, n);
        if (!buffer.Add(static_cast<uint32_t>(n))) return false;
        at += n;
    }
    return true;
}

TEST(HttpReply, InterimRepliesAreSkippedAndTheFinalOneTaken) {
    const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (const std::string interim :
         {"HTTP/1.1 100 Continue\r\n\r\n",
          "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"}) {
        for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
            HttpReplyBuffer buffer;
            ASSERT_TRUE(Feed(buffer, interim + final, piece)) << buffer.ErrorText();
            ASSERT_TRUE(buffer.IsComplete()) << piece;
            EXPECT_EQ(buffer.StatusCode(), 200) << piece;
            EXPECT_EQ(buffer.Body(), "ok") << piece;
            EXPECT_EQ(buffer.Header().rfind("HTTP/1.1 200 OK", 0), 0u) << buffer.Header();
        }
    }
}

}  // namespace
