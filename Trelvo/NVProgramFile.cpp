/*
 * Turns a text file of hexadecimal digit lines into a program image, and that image plus a capture
 * into a list of value writes. Open comes first, then ReadPiece until it returns true: it pulls
 * lines through ReadLine and hands them to DecodeLine, which appends their bytes to image_. A
 * non-empty error_ ends the read and makes the image unusable. BuildNVWrites needs no reader: it
 * walks the image's block table and finds each value in the capture by the block's position among
 * blocks of its kind.
 */
#include "Trelvo/NVProgramFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "project_model/FncBlkDef.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/HexText.h"

namespace {

// Header fields of the image (the info block starts with the program ID and carries the counts).
constexpr size_t kInfoOffsetAt = 2;
constexpr size_t kBlockTableAt = 4;
constexpr size_t kEntrySizeAt = 6;
constexpr size_t kBlockCountAt = 77;
constexpr size_t kDigitalBytesAt = 78;
// Bytes of a block entry that are read: the type (1) and the NV offset (7, 8).
constexpr size_t kEntryTypeAt = 1;
constexpr size_t kEntryNVAt = 7;
constexpr size_t kEntryBytesRead = 9;
constexpr uint16_t kNoNVValue = 0xFFFF;

uint16_t U16At(const std::vector<uint8_t>& image, size_t at) {
    return static_cast<uint16_t>(image[at] | (image[at + 1] << 8));
}

// The arguments travel as long long, so a format may use only ll conversions such as %lld; text
// past 199 characters is cut.
std::string Text(const char* format, long long a, long long b = 0, long long c = 0) {
    char text[200];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// The line without the blanks around it (spaces, commas, tabs, carriage returns).
std::string TrimmedLine(const std::string& line) {
    constexpr char kBlanks[] = " ,\t\r\n";
    const size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string::npos) return "";
    return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

// A character of the file as a log line shows it: printable ones quoted, any other as its byte value.
std::string CharacterText(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return std::string("\"") + c + "\"";
    return Text("the byte 0x%02llX", byte);
}

}  // namespace

bool NVProgramImageReader::Open(const char* path) {
    error_.clear();
    image_.clear();
    read_ = lineNumber_ = 0;
    file_.reset(OpenFile(path, "r"));  // a regular file only, never waiting on a FIFO
    if (!file_) return false;
    struct stat info {};
    // When fstat fails the size counts as 0 and the check passes; the limit in ReadLine then still
    // holds.
    const int64_t size = fstat(fileno(file_.get()), &info) == 0 ? info.st_size : 0;
    if (size > kNVProgramFileLimit) {
        error_ = Text("the file has %lld bytes, more than any program file (at most %lld bytes)", size,
                      kNVProgramFileLimit);
        return false;
    }
    return true;
}

bool NVProgramImageReader::ReadPiece(int64_t bytes) {
    if (!file_ || !error_.empty()) return true;
    const int64_t end = read_ + bytes;
    std::string line;
    while (read_ < end) {
        if (!ReadLine(&line)) {
            if (read_ > kNVProgramFileLimit)
                error_ = Text("the file grew past %lld bytes while it was read, more than any program file",
                              kNVProgramFileLimit);
            else if (std::ferror(file_.get()))
                error_ = "the file could not be read to its end";
            return true;
        }
        if (!DecodeLine(line)) return true;
    }
    return false;
}

bool NVProgramImageReader::ReadLine(std::string* line) {
    line->clear();
    // Blank lines count too, so the number in an error matches the line in the file.
    ++lineNumber_;
    for (int c = std::getc(file_.get()); c != EOF; c = std::getc(file_.get())) {
        if (++read_ > kNVProgramFileLimit) return false;
        if (c == '\n') return true;
        line->push_back(static_cast<char>(c));
    }
    // A last line without a line feed still counts; the next call then finds nothing and returns
    // false.
    return !line->empty();
}

bool NVProgramImageReader::DecodeLine(const std::string& line) {
    const std::string digits = TrimmedLine(line);
    if (digits.empty()) return true;
    // A digit that is not one would read as 0, and an odd last digit would be dropped: either gives an
    // image that is not the program's.
    const auto wrong = std::find_if(digits.begin(), digits.end(),
                                    [](char c) { return !std::isxdigit(static_cast<unsigned char>(c)); });
    if (wrong != digits.end()) {
        // Counted from 1 in the untrimmed line: after two blanks, the G of 3G is at index 1 of the
        // digits, which start at index 2, giving column 4.
        const size_t column = line.find(digits) + static_cast<size_t>(wrong - digits.begin()) + 1;
        error_ = "line " + std::to_string(lineNumber_) + " holds " + CharacterText(*wrong) + " at column " +
                 std::to_string(column) + ", which is no hexadecimal digit";
        return false;
    }
    if (digits.size() % 2 != 0) {
        error_ = "line " + std::to_string(lineNumber_) + " holds an odd number of hexadecimal digits (" +
                 std::to_string(digits.size()) + "), so its last byte is cut";
        return false;
    }
    // Bytes past the image limit are dropped without an error: with 32760 bytes held, a line of 32
    // digits adds 8 of its 16 bytes.
    const size_t room = kNVProgramImageLimit - image_.size();
    const size_t taken = std::min(room, digits.size() / 2);
    const size_t at = image_.size();
    image_.resize(at + taken);
    HexToBytes(image_.data() + at, static_cast<int32_t>(taken), digits.c_str(), 0);
    return true;
}

bool ReadNVProgramImage(const char* path, std::vector<uint8_t>* image, bool* opened, std::string* error) {
    NVProgramImageReader reader;
    const bool usable = reader.Open(path);
    *opened = reader.Opened();
    // One piece covers all but a file of exactly the limit, which needs a second call to meet its
    // end.
    while (usable && !reader.ReadPiece(kNVProgramFileLimit)) {
    }
    *error = reader.Error();
    *image = error->empty() ? reader.Image() : std::vector<uint8_t>();
    return error->empty() && !image->empty();
}

bool BuildNVWrites(const std::vector<uint8_t>& image, const NVCapture& capture, NVProgram* out,
                   std::string* error) {
    out->writes.clear();
    const size_t size = image.size();
    // Byte 78 is the highest fixed header field read, so this check covers every header access
    // below.
    if (size <= kDigitalBytesAt) {
        *error = Text("the program file's image has %lld bytes, too few for a program header", size);
        return false;
    }
    const size_t info = U16At(image, kInfoOffsetAt);
    if (info + 8 > size) {
        *error = Text("the program ID at offset %lld lies past the image's end (%lld bytes)", info, size);
        return false;
    }
    int64_t id = 0;
    // Runs from the highest byte down, so the byte at info ends up lowest: 01 02 followed by zeros
    // gives 0x0201.
    for (int i = 7; i >= 0; --i) id = (id << 8) | image[info + static_cast<size_t>(i)];
    out->programId = id;

    const size_t table = U16At(image, kBlockTableAt);
    const size_t entrySize = image[kEntrySizeAt];
    const size_t blocks = image[kBlockCountAt];
    const size_t digitalBytes = image[kDigitalBytesAt];
    if (blocks > 0 && entrySize < kEntryBytesRead) {
        *error = Text("the program file's block entries have %lld bytes, at least %lld are needed", entrySize,
                      kEntryBytesRead);
        return false;
    }
    // Count and entry size are single bytes and the offset has 16 bits, so the sum is at most
    // 65535 + 255 * 255 = 130560 and cannot wrap.
    if (table + blocks * entrySize > size) {
        *error = Text("the program file's %lld block entries at offset %lld run past the image's end", blocks,
                      table);
        return false;
    }
    // The length must not be negative: the cast would make it huge and the bounds checks below
    // would pass.
    const size_t delivered = static_cast<size_t>(capture.length);
    size_t digital = 0, analog = 0;
    for (size_t i = 0; i < blocks; ++i) {
        const uint8_t* entry = image.data() + table + i * entrySize;
        // A type that KnownBlockType does not know counts as analog and takes a four-byte slot.
        const std::optional<BlockType> type = KnownBlockType(entry[kEntryTypeAt]);
        const bool isDigital = type && (BlockTypeFlagsOf(*type) & kBlkDigital);
        const uint16_t nv = static_cast<uint16_t>(entry[kEntryNVAt] | (entry[kEntryNVAt + 1] << 8));
        // The NV offset only tells whether the block has a value to write; where that value lies
        // in the capture follows from the two counters.
        if (nv != kNoNVValue) {
            NVWrite write;
            write.blockIndex = static_cast<uint8_t>(i);
            if (isDigital) {
                // Eight digital blocks share a byte, lowest bit first: with digital at 9 the value
                // is bit 1 of byte 1.
                const size_t byte = digital / 8;
                if (byte >= delivered) {
                    *error = Text("block %lld needs captured byte %lld but the capture holds %lld bytes", i,
                                  byte, delivered);
                    return false;
                }
                const float value = (capture.data[byte] >> (digital % 8)) & 1 ? 1.0f : 0.0f;
                std::memcpy(&write.value, &value, 4);
            } else {
                // Analog values follow the digital bytes, four bytes each, little-endian: with 4
                // digital bytes and analog at 2 the value is in bytes 12 to 15.
                const size_t at = digitalBytes + 4 * analog;
                if (at + 4 > delivered) {
                    *error = Text("block %lld needs captured bytes %lld to %lld but the capture holds fewer",
                                  i, at, at + 3);
                    return false;
                }
                write.value = static_cast<uint32_t>(capture.data[at]) | (capture.data[at + 1] << 8) |
                              (capture.data[at + 2] << 16) |
                              (static_cast<uint32_t>(capture.data[at + 3]) << 24);
            }
            out->writes.push_back(write);
        }
        // Blocks without an NV value advance the counters too, since they keep their place in the
        // capture; skipping them would shift every later value of that kind.
        if (isDigital) {
            ++digital;
        } else {
            ++analog;
        }
    }
    return true;
}
