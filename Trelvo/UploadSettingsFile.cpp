#include "Trelvo/UploadSettingsFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Trelvo/ProtectedText.h"
#include "project_model/FileRecord.h"
#include "project_model/RecordReading.h"
#include "project_model/SafeFileWriter.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kSettingsType = 0;
constexpr uint32_t kSettingsVersion = 103;
// Far above any real settings file; a bigger file is not read.
constexpr uint64_t kMaxSettingsBytes = 1 << 20;
// The program keeps the settings path in a 256-character field.
constexpr size_t kMaxSettingsPath = 255;

template <size_t N>
void ReadTextField(pStreamR* r, char (&field)[N], const char* name) {
    char raw[256];
    if (r->ReadBytes(raw, sizeof raw) != sizeof raw) return;
    // A text that runs to the field's last byte has lost its end: read cut it would be another text,
    // such as an address list that names a device never typed.
    if (std::memchr(raw, 0, sizeof raw) == nullptr) {
        r->NoteDamage(std::string("the ") + name + " field has no end");
        return;
    }
    CopyText(field, raw);
}

template <size_t N>
void WriteTextField(pStreamW* w, const char (&field)[N]) {
    char raw[256] = {};
    CopyText(raw, field);
    w->WriteBytes(raw, sizeof raw);
}

// The comm definition's whole records (3000, then 3002) stand at the cursor.
bool CommDefRecordsWhole(const pStreamR& cursor) {
    pStreamReader probe;
    LookAhead(cursor, &probe);
    pStreamR nameRecord(&probe);
    pStreamR channel(&probe);
    return !nameRecord.IsEmpty() && !channel.IsEmpty() && channel.Type() == 3002;
}

// The server gateway's password goes into the file protected (or, when none is set, another
// user's as it was stored): a copy of the definition carries it.
// The words of a password that is not saved: the key's trouble is said when there is one.
std::string NotProtectedWarning(const char* whose, const std::string& why) {
    const std::string warning =
        std::string("The ") + whose + " password could not be stored protected and was not saved";
    return warning + (why.empty() ? "." : ": " + why + ".");
}

void SaveCommDef(pStreamW* parent, CommDefImpl* def, const std::string& unopened, std::string* warning) {
    const std::string plain = def->GetPortDef()->GetServerGateway()->GetPassword();
    if (plain.empty() && unopened.empty()) {
        def->Save(parent, true);
        return;
    }
    std::unique_ptr<bStreamPlus> memory(CreatebStreamPlus(4096));
    {
        pStreamWriter top(memory.get(), 0, 0);
        def->Save(&top, true);
    }
    pStreamReader reader;
    reader.OpenBlob(memory.get());
    CommDefImpl copy(&reader);
    std::string sealed = unopened;
    // The record holds 255 characters of password.
    std::string why;
    if (!plain.empty() && (!ProtectText(plain.c_str(), &sealed, &why) || sealed.size() > 255)) {
        sealed.clear();
        if (warning) *warning = NotProtectedWarning("server gateway", why);
    }
    copy.GetPortDef()->GetServerGateway()->SetPassword(sealed.c_str());
    copy.Save(parent, true);
}

bool HoldsPassword(const UploadSettings& s) {
    return s.kirrelPassword[0] || s.unopened.Any() ||
           s.commDef->GetPortDef()->GetServerGateway()->GetPassword()[0];
}

void ReadStringField(pStreamR* r, char (&field)[256]) {
    char text[256];
    if (r->ReadString(text, sizeof text)) CopyText(field, text);
}

// The damage of a stored password whose protection mark is damaged, told at `offset` in the file.
std::string PasswordDamage(uint64_t offset, const char* whose) {
    return "at offset " + std::to_string(offset) + ": the protection mark of the stored " + whose +
           " password is damaged; the password is taken as none";
}

// The file offset in [from, to) of `data` of the fixed-width field (at most 256 bytes) that holds the
// damaged protected text read from it as `text`; `to` when there is none. The mark's byte turned into a
// terminator leaves a text that is the start of the mark, found by what follows it.
uint64_t DamagedFieldOffset(const uint8_t* data, uint64_t from, uint64_t to, const std::string& text) {
    const std::string_view mark = kProtectedTextMark;
    const bool markCut = text.size() < mark.size() && mark.substr(0, text.size()) == text;
    if (!markCut && !IsDamagedProtectedText(text.c_str(), text.size() + 1)) return to;
    for (uint64_t at = from; at < to; ++at) {
        const auto* field = reinterpret_cast<const char*>(data + at);
        const size_t size = static_cast<size_t>(std::min<uint64_t>(256, to - at));
        if (strnlen(field, size) == text.size() && std::memcmp(field, text.data(), text.size()) == 0 &&
            IsDamagedProtectedText(field, size))
            return at;
    }
    return to;
}

void ReadPasswordField(pStreamR* r, char (&field)[256], std::string* unopened, std::string* damaged) {
    const uint64_t offset = sizeof(pStreamHeader) + r->Position();
    char text[256];
    const int32_t consumed = r->ReadString(text, sizeof text);
    if (!consumed) return;
    if (IsDamagedProtectedText(text, std::min<size_t>(static_cast<size_t>(consumed) - 4, sizeof text - 1))) {
        field[0] = 0;
        *damaged = PasswordDamage(offset, "network controller");
        return;
    }
    bool notOpened = false;
    CopyText(field, UnprotectText(text, &notOpened).c_str());
    *unopened = notOpened ? text : "";
}

}  // namespace

std::unique_ptr<CommDefImpl> NewUploadCommDef() {
    auto def = std::make_unique<CommDefImpl>(kPortSerial, 0, "CommDef");
    def->GetPortDef()->GetSerial()->SetPortName("COM1");
    def->GetPortDef()->GetMBGateway()->SetPort(502);
    return def;
}

SettingsReadResult ParseUploadSettings(const uint8_t* data, size_t size, UploadSettings* out) {
    const auto notARecord = [out] {
        out->damage = "it holds no settings record";
        return SettingsReadResult::kUnreadable;
    };
    if (size < sizeof(pStreamHeader) || size > kMaxSettingsBytes) return notARecord();
    std::vector<uint8_t> bytes(data, data + size);
    std::unique_ptr<bStream> stream(CreatebStreamMem(bytes.data(), static_cast<uint32_t>(bytes.size())));
    FileRecord file;
    if (!file.Read(stream.get())) return notARecord();
    pStreamR& record = *file.Cursor();
    // True while no damage has been found: what was read so far may be used. A file cut short is read
    // as far as it goes: the field the cut runs through is damaged.
    const auto sound = [&file] { return file.Damage().empty(); };
    const auto damaged = [&](SettingsReadResult result) {
        const std::string cut = file.CutShort() ? "the file is cut short" : "";
        out->damage = file.Damage().empty() ? cut : (cut.empty() ? "" : cut + ", ") + file.Damage().front();
        return result;
    };

    record.Read32(&out->method);
    const bool whole = CommDefRecordsWhole(record);
    const uint64_t commDefStart = sizeof(pStreamHeader) + record.Position();
    auto def = std::make_unique<CommDefImpl>(&record);  // moves the cursor past the definition
    if (!whole || !sound()) {
        if (sound()) record.NoteDamage("no whole comm definition stands here");
        out->commDef = NewUploadCommDef();
        return damaged(SettingsReadResult::kCommDefDamaged);
    }
    ServerGatewayDef* server = def->GetPortDef()->GetServerGateway();
    const std::string stored = server->GetPassword();
    const uint64_t commDefEnd = sizeof(pStreamHeader) + record.Position();
    if (const uint64_t at = DamagedFieldOffset(bytes.data(), commDefStart, commDefEnd, stored);
        at < commDefEnd) {
        out->damagedPasswords.serverGateway = PasswordDamage(at, "server gateway");
        server->SetPassword("");
    } else {
        bool unopened = false;
        const std::string plain = UnprotectText(stored.c_str(), &unopened);
        if (plain != stored) server->SetPassword(plain.c_str());
        out->unopened.serverGateway = unopened ? stored : "";
    }
    out->commDef = std::move(def);

    // Each field is taken only when it and all before it were read from sound bytes.
    UploadSettings read;
    ReadTextField(&record, read.addressList, "address list");
    ReadTextField(&record, read.programFile, "program file");
    if (!sound()) return damaged(SettingsReadResult::kDamaged);
    CopyText(out->addressList, read.addressList);
    CopyText(out->programFile, read.programFile);
    if (record.Version() > 101) {
        ReadStringField(&record, read.kirrelAddress);
        ReadStringField(&record, read.kirrelConnectName);
        ReadPasswordField(&record, read.kirrelPassword, &read.unopened.networkController,
                          &read.damagedPasswords.networkController);
        record.Read32(&read.kirrelPort);
        record.Read8(&read.kirrelViaCloud);
        if (!sound()) return damaged(SettingsReadResult::kDamaged);
        CopyText(out->kirrelAddress, read.kirrelAddress);
        CopyText(out->kirrelConnectName, read.kirrelConnectName);
        CopyText(out->kirrelPassword, read.kirrelPassword);
        out->unopened.networkController = read.unopened.networkController;
        out->damagedPasswords.networkController = read.damagedPasswords.networkController;
        out->kirrelPort = read.kirrelPort;
        out->kirrelViaCloud = read.kirrelViaCloud;
    }
    if (record.Version() > 102) {
        read.lastDevice.Load(&record);
        if (!sound()) return damaged(SettingsReadResult::kDamaged);
        out->lastDevice = read.lastDevice;
    }
    // A newer version may add fields after the last one known here.
    if (record.Version() <= static_cast<int32_t>(kSettingsVersion)) file.Finish("the settings");
    if (!sound() || file.CutShort()) return damaged(SettingsReadResult::kDamaged);
    return SettingsReadResult::kRead;
}

SettingsReadResult ReadUploadSettings(const char* path, UploadSettings* out) {
    if (std::strlen(path) > kMaxSettingsPath) return SettingsReadResult::kPathTooLong;
    // The file checked (and, where others could write it, mended) is the file read.
    const char* refused = nullptr;
    const int fd = OpenOwnFileForReading(path, &refused);
    if (fd < 0) {
        if (refused) {
            out->damage = refused;
            return SettingsReadResult::kRefused;
        }
        if (errno == ENOENT || errno == ENOTDIR) return SettingsReadResult::kMissing;
        out->damage = SystemErrorText(static_cast<uint32_t>(errno));
        return SettingsReadResult::kUnreadable;
    }
    std::string bytes;
    const bool whole = ReadToEnd(fd, kMaxSettingsBytes, &bytes);
    const int failure = errno;
    close(fd);
    if (!whole) {
        out->damage = SystemErrorText(static_cast<uint32_t>(failure));
        return SettingsReadResult::kUnreadable;
    }
    return ParseUploadSettings(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

bool WriteUploadSettings(const char* path, const UploadSettings& s, std::string* error,
                         std::string* warning) {
    // A failed write must leave the last good file, never a cut one that reads as the defaults.
    if (std::strlen(path) > kMaxSettingsPath) {
        if (error)
            *error = "the path has " + std::to_string(std::strlen(path)) + " characters, more than the " +
                     std::to_string(kMaxSettingsPath) +
                     " a settings path may have; run the program from a folder with a shorter path";
        return false;
    }
    SafeFileWriter out;
    out.SetOwnFile();
    // Even protected, a stored password is this user's alone: others would read at least its length.
    if (HoldsPassword(s)) out.SetNewFileMode(0600);
    if (!out.Open(path, kMaxSettingsPath)) {
        if (error) *error = out.ErrorText();
        return false;
    }
    std::string sealed = s.unopened.networkController;
    // The reader keeps 255 characters: a longer protected form would come back corrupted.
    std::string why;
    if (s.kirrelPassword[0] && (!ProtectText(s.kirrelPassword, &sealed, &why) || sealed.size() > 255)) {
        sealed.clear();
        if (warning) *warning = NotProtectedWarning("network controller", why);
    }
    bool failed = false;
    {
        pStreamWriter writer(&out, kSettingsType, kSettingsVersion);
        writer.WriteI32(s.method);
        SaveCommDef(&writer, s.commDef.get(), s.unopened.serverGateway, warning);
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
    // The safe writer leaves the file as it was on any failure; the user is told so.
    const char* kept = "; the settings file as it was is kept";
    if (failed) {
        if (error) *error = std::string(*out.ErrorText() ? out.ErrorText() : "a write failed") + kept;
        return false;
    }
    if (!out.Commit()) {
        if (error) *error = out.ErrorText() + std::string(kept);
        return false;
    }
    return true;
}
