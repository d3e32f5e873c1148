/*
 * Saves named values to a file per device and reads them back, keeping what it can of a damaged
 * one. The file's name is built from escaped parts, and the path from that name. Writing goes
 * through a record stream into a SafeFileWriter that is either committed or abandoned. Reading
 * loads the whole file into memory and leaves the checks of its contents to ParseSimNVFile, whose
 * field order must match the writer's: count, name and value pairs, save time. The remaining
 * functions remove a file, set a damaged one aside and clear away temporaries.
 */
#include "runtime/sim/SimNVFile.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "project_model/SafeFileWriter.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/RecordStream.h"

namespace {

// Far above what 512 named values take; anything bigger is not a file of ours.
constexpr long kMaxFileBytes = 1 << 20;
// Includes the terminator.
constexpr uint32_t kNameField = 64;
// 255 bytes of a file name less ".bin" and ".tmpXXXXXX", with room to spare.
constexpr size_t kMaxNameBytes = 200;

// A null text adds nothing. The percent sign is itself escaped, as %25, so two different texts
// cannot give the same output: "Unit 1" becomes "Unit%201".
void AppendEscaped(std::string* out, const char* text) {
    static const char kHex[] = "0123456789ABCDEF";
    // Read as unsigned so that bytes above 127 give a shift result from 0 to 15 for kHex.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        const unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
            out->push_back(static_cast<char>(c));
        } else {
            out->push_back('%');
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 15]);
        }
    }
}

std::string DataFolder() {
    return std::string(ExePathPart(3)) + "data/";
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

}  // namespace

std::string SimNVFileName(const char* controller, const char* comm, int32_t address) {
    std::string name;
    AppendEscaped(&name, controller);
    name.push_back('.');
    AppendEscaped(&name, comm);
    name.push_back('-');
    name += std::to_string(address);
    if (name.size() <= kMaxNameBytes) return name;
    // A file name holds at most 255 bytes with ".bin" and the temporary suffix of a save: a long
    // name keeps its start and ends in a hash of the whole, so two names still never meet.
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    // Taken over the whole name before the cut, so names that differ only in the part dropped
    // still get their own tails.
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // Leaves room for '~' and 16 hex digits, so the result stays within kMaxNameBytes. The loop
    // then steps back until the cut no longer splits a %XX group: with '%' at index 181, keep goes
    // from 183 to 181.
    size_t keep = kMaxNameBytes - 17;
    while (keep > 0 && (name[keep - 1] == '%' || (keep > 1 && name[keep - 2] == '%'))) --keep;
    char tail[18];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
    return name.substr(0, keep) + tail;
}

std::string SimNVFilePath(const std::string& fileName) {
    return DataFolder() + fileName + ".bin";
}

bool WriteSimNVFile(const std::string& path, const std::vector<SimNVEntry>& entries, uint64_t savedAt,
                    std::string* error) {
    if (!CreateOwnFolder(path.c_str())) {
        const char* refused = WriteRefusal(path.c_str(), nullptr);
        *error = "Cannot make the folder of " + path + ": " + (refused ? refused : std::strerror(errno));
        return false;
    }
    SafeFileWriter file;
    file.SetOwnFile();
    if (!file.Open(path.c_str(), 4096)) {
        *error = file.ErrorText();
        return false;
    }
    bool failed;
    {
        // This scope ends the record writer before the file is committed or abandoned; failed
        // carries its state out.
        pStreamWriter record(&file, kSimNVRecordType, kSimNVRecordVersion);
        record.WriteU32(static_cast<uint32_t>(entries.size()));
        for (const SimNVEntry& e : entries) {
            record.WriteString(e.name.c_str());
            record.WriteFloat(e.value);
        }
        record.WriteU64(savedAt);
        // Comes after the last field, because the header holds the length of the body, which the
        // reader checks against the bytes it finds.
        record.UpdateHeader();
        failed = record.Failed();
    }
    if (failed) {
        file.Abandon();
        *error = "Cannot write " + path;
        return false;
    }
    if (!file.Commit()) {
        *error = file.ErrorText();
        return false;
    }
    return true;
}

SimNVRead ReadSimNVFile(const std::string& path, SimNVContents* out, std::string* why) {
    std::unique_ptr<std::FILE, FileCloser> file(OpenOwnFile(path.c_str(), "rb"));
    if (!file) return SimNVRead::kMissing;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return SimNVRead::kMissing;
    const long size = std::ftell(file.get());
    if (size < 0) {
        *why = "Cannot read " + path;
        return SimNVRead::kUnusable;
    }
    // Checked before the buffer is allocated, so a huge file costs no memory.
    if (size > kMaxFileBytes) {
        *why = path + " is too big for a file of values (" + std::to_string(size) + " bytes)";
        return SimNVRead::kUnusable;
    }
    std::rewind(file.get());
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // A file that shrank after its size was taken ends here too.
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        *why = "Cannot read " + path;
        return SimNVRead::kUnusable;
    }
    const SimNVRead read = ParseSimNVFile(bytes.data(), bytes.size(), out, why);
    if (read == SimNVRead::kUnusable || read == SimNVRead::kDamaged) *why = path + ": " + *why;
    return read;
}

// Entries are appended to out and counted in the messages, so pass in an empty SimNVContents.
SimNVRead ParseSimNVFile(const uint8_t* bytes, size_t size, SimNVContents* out, std::string* why) {
    pStreamHeader header;
    if (size < sizeof header) {
        *why = "the file is shorter than its header (" + std::to_string(size) + " of " +
               std::to_string(sizeof header) + " bytes)";
        return SimNVRead::kUnusable;
    }
    // Copied out because the bytes need not be aligned for the struct.
    std::memcpy(&header, bytes, sizeof header);
    // A file cut short still holds the entries written before the cut: they are read as far as they go.
    const size_t held = size - sizeof header;
    // A length with its top bit set counts as cut short too. If the header says 500 and 300 bytes
    // are held, the length becomes 300, which keeps the reader within the buffer.
    const bool cutShort = static_cast<int32_t>(header.length) < 0 || header.length > held;
    if (cutShort) header.length = static_cast<uint32_t>(held);
    pStreamReader record;
    record.OpenBody(header, bytes + sizeof header);
    out->version = record.Version();
    if (out->version <= 100) {
        *why = "the file is of an old version";
        return SimNVRead::kUnusable;
    }
    uint32_t count = 0;
    const auto damaged = [&](const std::string& where) {
        *why = std::string(cutShort ? "the file is cut short " : "the file is damaged ") + where + "; the " +
               std::to_string(out->entries.size()) + " value(s) before it are kept";
        return SimNVRead::kDamaged;
    };
    if (record.Read32(&count) == 0) return damaged("where its count of values should be");
    // Nothing is reserved from count, so a damaged, enormous one just ends the loop at the first
    // read that fails.
    for (uint32_t i = 0; i < count; ++i) {
        char name[kNameField] = {};
        float value = 0.0f;
        // A name is written with its terminator and holds at most 63 characters: a length byte that
        // says otherwise is damage, and all that follows it would be read out of step.
        const int32_t read = record.ReadString(name, kNameField);
        // The number returned covers the text, its terminator and four bytes more: "Pump1" must
        // give 10, as 10 - 4 = 5 + 1. A zero byte inside the name makes strlen shorter and fails
        // the test.
        if (read == 0 || read > 4 + static_cast<int32_t>(kNameField) ||
            static_cast<size_t>(read - 4) != std::strlen(name) + 1)
            return damaged("at the name of value " + std::to_string(i + 1) + " of " + std::to_string(count));
        if (record.Read32(&value) == 0)
            return damaged("at value " + std::to_string(i + 1) + " of " + std::to_string(count));
        // Added only once both name and value are read, so no half entry is kept.
        out->entries.push_back({name, value});
    }
    // A version-101 record ends after its entries, and savedAt stays as the caller had it.
    if (out->version >= 102 && record.Read64(&out->savedAt) == 0) return damaged("at its save time");
    if (record.Remaining() != 0) return damaged("after its last value");
    // Reached when every field could be read although the header promised more bytes.
    if (cutShort) return damaged("after its save time");
    if (held > header.length)
        return damaged("after its record (" + std::to_string(held - header.length) + " bytes)");
    return SimNVRead::kLoaded;
}

bool DeleteSimNVFile(const std::string& path, std::string* error) {
    if (std::remove(path.c_str()) == 0 || errno == ENOENT) return true;
    *error = "Cannot delete " + path + ": " + std::strerror(errno);
    return false;
}

// Renames rather than copies, so it must run before a new save replaces the file at path. With no
// file there, error is left untouched.
std::string KeepDamagedSimNVFile(const std::string& path, std::string* error) {
    const std::string kept = path + ".damaged";
    if (std::rename(path.c_str(), kept.c_str()) == 0) return kept;
    if (errno != ENOENT) *error = "Cannot keep " + path + " as " + kept + ": " + std::strerror(errno);
    return "";
}

// Must not run during a save to the same path, as that save's temporary file matches the pattern
// as well.
int RemoveStaleSimNVTemporaries(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return 0;
    // Names are gathered first and removed after the loop, so the folder does not change while
    // readdir walks it.
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(dir.get())) {
        // The temporary file of a save: the file's name, ".tmp" and the six characters mkstemp chose.
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            stale.push_back(folder + "/" + name);
    }
    int removed = 0;
    for (const std::string& file : stale) removed += std::remove(file.c_str()) == 0 ? 1 : 0;
    return removed;
}
