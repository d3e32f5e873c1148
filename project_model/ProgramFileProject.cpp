#include "project_model/ProgramFileProject.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "project_model/FileRecord.h"
#include "project_model/ProjectMgr.h"
#include "tools/tools_src/Blob.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/RecordStream.h"

namespace {

// A project file is far smaller; anything larger is not a program file.
constexpr long kMaxProgramFileSize = 256L * 1024 * 1024;

bool ReadWholeFile(const char* path, std::vector<uint8_t>* out, std::string* error) {
    FILE* file = OpenFile(path, "rb");  // a regular file only, never waiting on a FIFO
    if (!file) {
        *error = std::string("Cannot open file ") + path + ": " +
                 (errno == EINVAL ? "it is not a regular file" : std::strerror(errno));
        return false;
    }
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size >= 0 && size <= kMaxProgramFileSize && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(static_cast<size_t>(size));
        ok = std::fread(out->data(), 1, out->size(), file) == out->size();
    }
    std::fclose(file);
    if (!ok) *error = std::string("Cannot open file ") + path + ": it cannot be read or is too large";
    return ok;
}

}  // namespace

bool LoadProgramFileProject(const char* path, ProjectMgr* manager, const ProgramFileTexts& texts,
                            std::string* error, bool* isProgramFile) {
    if (isProgramFile) *isProgramFile = false;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes, error)) return false;
    return LoadProgramFileBytes(bytes, path, manager, texts, error, isProgramFile);
}

bool LoadProgramFileBytes(const std::vector<uint8_t>& bytes, const char* path, ProjectMgr* manager,
                          const ProgramFileTexts& texts, std::string* error, bool* isProgramFile) {
    if (isProgramFile) *isProgramFile = false;
    std::unique_ptr<bStream> stream(
        CreatebStreamMem(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())));
    FileRecord file;
    file.Read(stream.get());
    if (!file.HasHeader() || file.Type() != kProgramFileRecordType) {
        *error = texts.wrongType;
        return false;
    }
    if (file.Version() != kProgramFileRecordVersion) {
        *error = texts.wrongVersion;
        return false;
    }
    if (isProgramFile) *isProgramFile = true;
    pStreamR* record = file.Cursor();
    int32_t declared = 0;
    if (!record->Peek(&declared, sizeof declared)) {
        *error = file.CutShort() ? "the program file is cut short before its project"
                                 : "The program file holds no project";
        return false;
    }
    const uint64_t room = record->Remaining() - sizeof declared;
    // A project cut short with its program file still loads as a cut project and says so; a project
    // that does not fill its program file, or bytes after it, is damage the project cannot tell.
    if (!file.CutShort() &&
        (declared < 0 || static_cast<uint64_t>(declared) != room || file.BytesAfter() > 0)) {
        *error = "the program file is damaged: its project of " + std::to_string(declared) +
                 " bytes does not fit the " + std::to_string(room + file.BytesAfter()) +
                 " bytes that follow its header";
        return false;
    }
    // The project runs from after its length to the end of the file (checked above, or the file is cut).
    const uint64_t projectOffset = sizeof(pStreamHeader) + record->Position() + sizeof declared;
    const char* loaderText = nullptr;
    if (projectOffset >= bytes.size() ||
        !manager->LoadEmbedded(bytes.data(), static_cast<uint32_t>(bytes.size()),
                               static_cast<uint32_t>(projectOffset), path, &loaderText)) {
        *error = loaderText && *loaderText ? loaderText : "The program file holds no project";
        return false;
    }
    return true;
}

bool LoadProjectOrProgramFile(ProjectMgr* manager, const char* path, std::string* error) {
    const char* asProject = nullptr;
    if (manager->Load(path, 0, &asProject)) return true;
    // The failed load left the manager as it was, ready for the second reader.
    const std::string projectReason = asProject ? asProject : "unknown error";
    std::string programFileReason;
    bool isProgramFile = false;
    if (LoadProgramFileProject(path, manager, kLoadTexts, &programFileReason, &isProgramFile)) return true;
    if (isProgramFile) {
        *error = std::string(path) + ": " + programFileReason;
        return false;
    }
    *error = std::string(path) + " is neither a project file (" + projectReason + ") nor a program file (" +
             programFileReason + ")";
    return false;
}
