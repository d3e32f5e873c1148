#include "Trelvo/UploadSettingsFile.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "Trelvo/CommDefRecord.h"
#include "Trelvo/ProtectedText.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kSettingsType = 0;
constexpr uint32_t kSettingsVersion = 103;
// Far above any real settings file; a bigger file is not read.
constexpr uint64_t kMaxSettingsBytes = 1 << 20;

template <size_t N>
void ReadTextField(pStreamR* r, char (&field)[N]) {
    char raw[256];
    if (r->ReadBytes(raw, sizeof raw) != sizeof raw) return;
    raw[255] = 0;
    CopyText(field, raw);
}

template <size_t N>
void WriteTextField(pStreamW* w, const char (&field)[N]) {
    char raw[256] = {};
    CopyText(raw, field);
    w->WriteBytes(raw, sizeof raw);
}

void ReadStringField(pStreamR* r, char (&field)[256], bool isProtected) {
    char text[256];
    if (!r->ReadString(text, sizeof text)) return;
    CopyText(field, isProtected ? UnprotectText(text).c_str() : text);
}

}  // namespace

SettingsReadResult ParseUploadSettings(const uint8_t* data, size_t size, UploadSettings* out) {
    if (size < sizeof(pStreamHeader) || size > kMaxSettingsBytes) return SettingsReadResult::kUnreadable;
    std::vector<uint8_t> bytes(data, data + size);
    pStreamHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    const uint64_t available = size - sizeof header;
    if (header.length > available) {
        header.length = static_cast<uint32_t>(available);
        std::memcpy(bytes.data(), &header, sizeof header);
    }
    pStreamReader record;
    if (!record.OpenBytes(bytes.data(), bytes.size())) return SettingsReadResult::kUnreadable;

    SettingsReadResult result = SettingsReadResult::kRead;
    record.Read32(&out->method);
    UploadCommDef def;
    if (!LoadCommDefRecord(&record, &def)) {
        def = UploadCommDef{};
        result = SettingsReadResult::kCommDefDamaged;
    }
    out->commDef = def;
    ReadTextField(&record, out->addressList);
    ReadTextField(&record, out->programFile);
    if (record.Version() > 101) {
        ReadStringField(&record, out->kirrelAddress, false);
        ReadStringField(&record, out->kirrelConnectName, false);
        ReadStringField(&record, out->kirrelPassword, true);
        record.Read32(&out->kirrelPort);
        record.Read8(&out->kirrelViaCloud);
    }
    if (record.Version() > 102) out->lastDevice.Load(&record);
    return result;
}

SettingsReadResult ReadUploadSettings(const char* path, UploadSettings* out) {
    if (!FileExists(path)) return SettingsReadResult::kMissing;
    std::unique_ptr<bStream> in(CreatebStreamFileRead(path));
    if (!in) return SettingsReadResult::kUnreadable;
    const uint64_t size = in->Size();
    if (size > kMaxSettingsBytes) return SettingsReadResult::kUnreadable;
    std::vector<uint8_t> bytes(size);
    if (in->Read(bytes.data(), static_cast<uint32_t>(size)) != size) return SettingsReadResult::kUnreadable;
    return ParseUploadSettings(bytes.data(), bytes.size(), out);
}

bool WriteUploadSettings(const char* path, const UploadSettings& s, std::string* error,
                         std::string* warning) {
    std::unique_ptr<bStream> out(CreatebStreamFileWrite(path));
    if (!out) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    std::string sealed;
    if (s.kirrelPassword[0] && !ProtectText(s.kirrelPassword, &sealed) && warning)
        *warning = "The network controller password could not be stored protected and was not saved.";
    bool failed = false;
    {
        pStreamWriter writer(out.get(), kSettingsType, kSettingsVersion);
        writer.WriteI32(s.method);
        SaveCommDefRecord(&writer, s.commDef, warning);
        WriteTextField(&writer, s.addressList);
        WriteTextField(&writer, s.programFile);
        writer.WriteString(s.kirrelAddress);
        writer.WriteString(s.kirrelConnectName);
        writer.WriteString(sealed.c_str());
        writer.WriteU32(s.kirrelPort);
        writer.WriteU8(s.kirrelViaCloud);
        s.lastDevice.Save(&writer);
        writer.UpdateHeader();
        failed = writer.Failed();
    }
    if (failed && error) *error = "a write failed";
    return !failed;
}
