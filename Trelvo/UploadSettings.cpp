// The settings file of the main dialog: one record (type 0, version 103) beside the program, read
// when the dialog is made and written when it closes.

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "Trelvo/CommDefRecord.h"
#include "Trelvo/OemConfig.h"
#include "Trelvo/ProtectedText.h"
#include "Trelvo/UploadMainForm.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kSettingsType = 0;
constexpr uint32_t kSettingsVersion = 103;
// Far above any real settings file; a bigger file is not read.
constexpr uint64_t kMaxSettingsBytes = 1 << 20;

// The whole file; when its header claims more than the file holds, the record is read as far as it
// goes.
bool ReadSettingsBytes(const char* path, std::vector<uint8_t>* bytes) {
    std::unique_ptr<bStream> in(CreatebStreamFileRead(path));
    if (!in) return false;
    uint64_t size = in->Size();
    if (size < sizeof(pStreamHeader) || size > kMaxSettingsBytes) return false;
    bytes->resize(size);
    if (in->Read(bytes->data(), static_cast<uint32_t>(size)) != size) return false;
    pStreamHeader header;
    std::memcpy(&header, bytes->data(), sizeof header);
    const uint64_t available = size - sizeof header;
    if (header.length > available) {
        header.length = static_cast<uint32_t>(available);
        std::memcpy(bytes->data(), &header, sizeof header);
    }
    return true;
}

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

}  // namespace

std::string UPLOADMainForm::SettingsPath() {
    char path[256];
    FormatText(path, sizeof path, "%s%s%s", ExePathPart(3), ApplicationName(), ".dat");
    return path;
}

void UPLOADMainForm::LoadSettings() {
    const std::string path = SettingsPath();
    if (!FileExists(path.c_str())) return;
    std::vector<uint8_t> bytes;
    pStreamReader record;
    if (!ReadSettingsBytes(path.c_str(), &bytes) || !record.OpenBytes(bytes.data(), bytes.size())) {
        LogMsg(0, "The settings file %s cannot be read; the default settings are used.", path.c_str());
        return;
    }
    int32_t method = kMethodSerial;
    if (record.Read32(&method) == 4) method_ = method;
    auto def = std::make_unique<UploadCommDef>();
    if (!LoadCommDefRecord(&record, def.get())) {
        LogMsg(0, "The communication settings in %s are damaged; the default settings are used.",
               path.c_str());
        def = std::make_unique<UploadCommDef>();
    }
    commDef_ = std::move(def);
    ReadTextField(&record, addressList_);
    ReadTextField(&record, programFile_);
    if (record.Version() > 101) {
        char text[256];
        if (record.ReadString(text, sizeof text)) CopyText(kirrelAddress_, text);
        if (record.ReadString(text, sizeof text)) CopyText(kirrelConnectName_, text);
        if (record.ReadString(text, sizeof text)) CopyText(kirrelPassword_, UnprotectText(text).c_str());
        record.Read32(&kirrelPort_);
        record.Read8(&kirrelViaCloud_);
    }
    if (record.Version() > 102) lastDevice_.Load(&record);
}

void UPLOADMainForm::SaveSettings() {
    const std::string path = SettingsPath();
    std::unique_ptr<bStream> out(CreatebStreamFileWrite(path.c_str()));
    if (!out) {
        LogMsg(0, "The settings cannot be saved: %s cannot be written (%s).", path.c_str(),
               std::strerror(errno));
    } else {
        std::string warning;
        bool failed = false;
        {
            pStreamWriter writer(out.get(), kSettingsType, kSettingsVersion);
            writer.WriteI32(method_);
            SaveCommDefRecord(&writer, *commDef_, &warning);
            WriteTextField(&writer, addressList_);
            WriteTextField(&writer, programFile_);
            writer.WriteString(kirrelAddress_);
            writer.WriteString(kirrelConnectName_);
            std::string sealed;
            if (kirrelPassword_[0] && !ProtectText(kirrelPassword_, &sealed))
                warning = "The network controller password could not be stored protected and was not saved.";
            writer.WriteString(sealed.c_str());
            writer.WriteU32(kirrelPort_);
            writer.WriteU8(kirrelViaCloud_);
            lastDevice_.Save(&writer);
            writer.UpdateHeader();
            failed = writer.Failed();
        }
        if (!warning.empty()) LogMsg(0, "%s", warning.c_str());
        if (failed) LogMsg(0, "The settings cannot be saved: writing %s failed.", path.c_str());
    }
    Close();
}
