/*
 * Parses a reply incrementally from a receive buffer that the socket fills. The reader asks
 * BytesNeeded for room, stores at WritePointer and reports the count to Add, which parses the
 * header and then moves body bytes from raw_ to body_ according to the framing. Parsing resumes
 * from the saved state, so the input may be split at any byte. A false result from Add comes with
 * a text in error_, and the buffer then takes nothing more until Reset.
 */
#include "transports/http_json/HttpReply.h"

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kReadChunk = 65536;
constexpr size_t kMaxLine = 8192;
constexpr char kLineEnd[] = "\r\n";
constexpr char kHeaderEnd[] = "\r\n\r\n";

// At most 12 digits are taken, which keeps the value far below the 64-bit limit. Signs, blanks and
// an empty text are refused.
bool ParseDecimal(const std::string& text, uint64_t* out) {
    if (text.empty() || text.size() > 12) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = value;
    return true;
}

}  // namespace

// The search starts after the first line break, so the status line is never taken for a field, and
// the first matching field wins. In "HTTP/1.1 200 OK\r\nContent-Length: 5" the field starts at 17,
// its colon is at 31 and the value "5" is at 33.
bool HttpHeaderField(const std::string& header, const char* name, std::string* value) {
    const size_t nameLength = std::strlen(name);
    size_t line = header.find("\r\n");
    while (line != std::string::npos) {
        line += 2;
        // The last line has no line break after it; find then gives npos and the minimum picks the
        // header's end.
        const size_t end = std::min(header.find("\r\n", line), header.size());
        if (end - line > nameLength && header[line + nameLength] == ':' &&
            strncasecmp(header.c_str() + line, name, nameLength) == 0) {
            size_t from = line + nameLength + 1;
            size_t to = end;
            while (from < to && (header[from] == ' ' || header[from] == '\t')) ++from;
            while (to > from && (header[to - 1] == ' ' || header[to - 1] == '\t')) --to;
            *value = header.substr(from, to - from);
            return true;
        }
        line = end < header.size() ? end : std::string::npos;
    }
    return false;
}

HttpReplyBuffer::HttpReplyBuffer() {
    Reset();
}

void HttpReplyBuffer::Reset() {
    raw_.assign(4096, '\0');
    start_ = filled_ = 0;
    total_ = 0;
    headerDone_ = complete_ = false;
    framing_ = Framing::kUntilClose;
    contentLength_ = chunkLeft_ = 0;
    chunkState_ = ChunkState::kSize;
    status_ = 0;
    header_.clear();
    body_.clear();
    error_.clear();
}

uint8_t* HttpReplyBuffer::WritePointer() {
    return reinterpret_cast<uint8_t*>(raw_.data()) + filled_;
}

// Returns how many bytes may be stored, or 0 when no more are wanted. Call it before WritePointer:
// erasing and resizing raw_ move the write position and may reallocate the storage.
uint32_t HttpReplyBuffer::BytesNeeded() {
    if (complete_ || !error_.empty() || total_ >= kHttpMaxReply) return 0;
    // Move what is left to the front before making room, so the buffer holds at most one line or chunk.
    if (start_ > 0) {
        raw_.erase(0, start_);
        filled_ -= start_;
        start_ = 0;
    }
    if (raw_.size() < filled_ + kReadChunk) raw_.resize(filled_ + kReadChunk);
    // Capped by what is left of the total, so a reader that respects the result cannot take total_
    // past kHttpMaxReply.
    return static_cast<uint32_t>(std::min<size_t>(raw_.size() - filled_, kHttpMaxReply - total_));
}

bool HttpReplyBuffer::Fail(const char* text) {
    error_ = text;
    return false;
}

size_t HttpReplyBuffer::FindLineEnd(size_t from) const {
    const char* begin = raw_.data() + from;
    const char* end = raw_.data() + filled_;
    const char* found = std::search(begin, end, kLineEnd, kLineEnd + 2);
    return found == end ? std::string::npos : static_cast<size_t>(found - raw_.data());
}

bool HttpReplyBuffer::Add(uint32_t n) {
    if (!error_.empty()) return false;
    // Keeps filled_ within raw_, on which the pointer arithmetic below depends.
    if (n > raw_.size() - filled_) return Fail("more bytes than room");
    filled_ += n;
    total_ += n;
    // A pass either returns to wait for more bytes or consumes one header, so several interim
    // replies in one read are skipped in turn.
    while (!headerDone_) {
        const char* begin = raw_.data() + start_;
        const char* end = raw_.data() + filled_;
        const char* found = std::search(begin, end, kHeaderEnd, kHeaderEnd + 4);
        // Returning true here means that more input is needed. An unfinished header may hold up to
        // 65536 bytes.
        if (found == end) return filled_ - start_ <= kMaxLine * 8 || Fail("HTTP header too long");
        if (!ParseHeader(static_cast<size_t>(found - raw_.data()))) return false;
        // An interim reply (100 Continue, 102, 103) comes before the final one and has no body.
        if (status_ >= 100 && status_ < 200 && status_ != 101) {
            // ParseHeader gave the interim reply its own framing, which must not carry over to the
            // final reply.
            headerDone_ = false;
            framing_ = Framing::kUntilClose;
            contentLength_ = 0;
        }
    }
    if (!TakeBody()) return false;
    // The total counts headers and chunk framing as well as the body. A reply that reaches the cap
    // passes only if it is already complete.
    return complete_ || total_ < kHttpMaxReply || Fail("HTTP reply too large");
}

// Takes the offset in raw_ of the blank line's four bytes, stores the header without them and
// moves start_ to the first body byte.
bool HttpReplyBuffer::ParseHeader(size_t end) {
    header_.assign(raw_.data() + start_, end - start_);
    start_ = end + 4;
    headerDone_ = true;
    if (header_.compare(0, 5, "HTTP/") != 0) return Fail("not an HTTP reply");
    const size_t blank = header_.find(' ');
    // Reads the number after the first blank, so "HTTP/1.1 200 OK" gives 200. Without a blank the
    // status is 0 and the range check refuses it.
    status_ = blank == std::string::npos ? 0 : std::atoi(header_.c_str() + blank + 1);
    if (status_ < 100 || status_ > 999) return Fail("HTTP status line unreadable");
    std::string value;
    // Chunked coding is tested first, so a Content-Length beside it is ignored. With neither
    // field, and a status that allows a body, the framing stays kUntilClose.
    if (HttpHeaderField(header_, "Transfer-Encoding", &value) && strcasestr(value.c_str(), "chunked")) {
        framing_ = Framing::kChunked;
    } else if (HttpHeaderField(header_, "Content-Length", &value)) {
        if (!ParseDecimal(value, &contentLength_)) return Fail("HTTP Content-Length unreadable");
        if (contentLength_ > kHttpMaxReply) return Fail("HTTP reply too large");
        framing_ = Framing::kLength;
    } else if (status_ < 200 || status_ == 204 || status_ == 304) {
        framing_ = Framing::kLength;
        contentLength_ = 0;
    }
    return true;
}

bool HttpReplyBuffer::TakeBody() {
    if (!headerDone_ || complete_) return true;
    if (framing_ == Framing::kChunked) return TakeChunks();
    size_t take = filled_ - start_;
    // The subtraction cannot wrap, as body_ never grows past the stated length. With length 10, 6
    // bytes held and 8 arriving, only 4 are taken.
    if (framing_ == Framing::kLength) take = std::min<uint64_t>(take, contentLength_ - body_.size());
    body_.append(raw_.data() + start_, take);
    start_ += take;
    // Bytes after the stated length belong to no one: the connection closes after the reply.
    if (framing_ == Framing::kLength && body_.size() == contentLength_) complete_ = true;
    return true;
}

// The states run kSize, kData, kDataEnd and back to kSize, until a size of 0 leads to kTrailer.
// For "5\r\nhello\r\n0\r\n\r\n" that means 5 bytes of data, their line end, the zero size, then an
// empty line that completes the reply.
bool HttpReplyBuffer::TakeChunks() {
    while (!complete_) {
        if (chunkState_ == ChunkState::kData) {
            const size_t take = std::min<uint64_t>(chunkLeft_, filled_ - start_);
            body_.append(raw_.data() + start_, take);
            start_ += take;
            chunkLeft_ -= take;
            if (chunkLeft_ > 0) return true;
            chunkState_ = ChunkState::kDataEnd;
            continue;
        }
        if (chunkState_ == ChunkState::kDataEnd) {
            // The two bytes may arrive in separate reads, so nothing is consumed until both are
            // here.
            if (filled_ - start_ < 2) return true;
            if (raw_[start_] != '\r' || raw_[start_ + 1] != '\n')
                return Fail("HTTP chunk not followed by CRLF");
            start_ += 2;
            chunkState_ = ChunkState::kSize;
            continue;
        }
        const size_t lineEnd = FindLineEnd(start_);
        if (lineEnd == std::string::npos)
            return filled_ - start_ <= kMaxLine || Fail("HTTP chunk line too long");
        const std::string line(raw_.data() + start_, lineEnd - start_);
        start_ = lineEnd + 2;
        // Trailer fields are read past and dropped; the empty line ends the reply.
        if (chunkState_ == ChunkState::kTrailer) {
            if (line.empty()) complete_ = true;
            continue;
        }
        // The size in hexadecimal, perhaps followed by ";extensions".
        uint64_t size = 0;
        size_t digits = 0;
        while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) {
            // Eight digits at most, so the size fits in 32 bits. "1a" gives 1 * 16 + 10 = 26.
            if (digits >= 8) return Fail("HTTP chunk size unreadable");
            size = size * 16 + static_cast<uint64_t>(std::stoi(line.substr(digits, 1), nullptr, 16));
            ++digits;
        }
        if (digits == 0 || (digits < line.size() && line[digits] != ';' && line[digits] != ' '))
            return Fail("HTTP chunk size unreadable");
        // Refused on the announced size, before the data is collected.
        if (body_.size() + size > kHttpMaxReply) return Fail("HTTP reply too large");
        chunkLeft_ = size;
        chunkState_ = size == 0 ? ChunkState::kTrailer : ChunkState::kData;
    }
    return true;
}

// A reply framed by length or chunks stays incomplete if the connection closes early, which lets
// the caller tell a cut reply from a whole one.
void HttpReplyBuffer::OnClosed() {
    if (headerDone_ && error_.empty() && framing_ == Framing::kUntilClose) complete_ = true;
}
