/*
 * Reads and writes projects as files, memory buffers, embedded parts and viewer files, and keeps
 * the controller run-times in step. The loads of a project share ReadProject, which fills data_,
 * falls back to the earlier project on failure, and sets the modified flag, warnings and notices.
 * The public loads around it differ in their stream, their error text and what they leave in
 * path_, which Save writes to. Files go out through SafeFileWriter and count as written only after
 * Commit. Most error texts lie in the manager's own buffer, so a caller should copy one it wants
 * to keep.
 */
#include <cstring>
#include <memory>
#include <string>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/FncBlkDef.h"
#include "project_model/InputLinks.h"
#include "project_model/NameClashes.h"
#include "project_model/PageFile.h"
#include "project_model/ProjectFile.h"
#include "project_model/ProjectMgrImpl.h"
#include "project_model/ProjectSecrets.h"
#include "project_model/SafeFileWriter.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/WriteBackStream.h"

namespace {

constexpr size_t kPathField = 256;
// Size of the text block at the head of a viewer file. SaveViewerFile and LoadViewerFile have to
// agree on it, and the buffer given to the load must hold this many bytes.
constexpr uint32_t kViewerTextSize = 256;
const char kPathTooLong[] = "Path too long";
const char kCantWriteFile[] = "Can't write file";
const char kProjectTooLargeForMemory[] =
    "The project is too large to be saved in memory (more than 100000000 bytes); save it to a file";

// The field needs room for the ending zero: 255 characters fit, 256 do not. Null does not fit
// either, so callers need no check of their own.
bool FitsPathField(const char* path) {
    return path && std::strlen(path) < kPathField;
}

}  // namespace

bool ProjectMgrImpl::ReadProject(bStream* stream, const char* path, const char* fileName, bool endsTheStream,
                                 const char** errorOut, const std::function<void(const char*)>& onFailure) {
    // The present project is kept aside, because reading goes straight into data_ and may fail
    // halfway.
    ProjectData backup = data_;
    const bool wasModified = modified_;
    data_.Clear();
    const char* reason = nullptr;
    ProjectReadNotes notes;
    if (!ReadProjectFile(stream, &data_, this, path, &reason, &notes)) {
        data_ = backup;
        modified_ = wasModified;
        // onFailure has to put its message in place with SetError, since the next line hands out
        // ErrorText().
        onFailure(reason);
        if (errorOut) *errorOut = ErrorText();
        return false;
    }
    // Run only after a successful read, so that a failed load leaves the earlier project's
    // run-times working.
    RebuildRunTimes();
    // What was read is the file as it stands, unless the read had to convert or lost a cut-off end.
    const bool bytesAfter = endsTheStream && notes.bytesAfter > 0;
    modified_ = notes.converted || notes.legacy || notes.cutShort || notes.nestedDevicesLeftOut > 0 ||
                !notes.damage.empty() || bytesAfter;
    // Without a file name, as from LoadFromBuffer, the messages speak of "the project".
    const std::string file = fileName ? std::string("the file ") + fileName : std::string("the project");
    loadWarnings_.clear();
    if (notes.cutShort)
        loadWarnings_.push_back(file + " is cut short; the project was loaded as far as it goes");
    // In a file cut short, records that no longer fit are the cut itself.
    if (!notes.damage.empty() && !notes.cutShort) {
        // Only the first damage is spelled out and the others are counted: with three places the
        // text ends in "(and at 2 more place(s))".
        const size_t more = notes.damage.size() - 1;
        loadWarnings_.push_back(file + " is damaged " + notes.damage.front() +
                                (more ? " (and at " + std::to_string(more) + " more place(s))" : "") +
                                "; the project was loaded as far as it goes");
    }
    // Does not apply to viewer files: LoadViewerFile passes endsTheStream as false, since a flag
    // byte follows the project there.
    if (bytesAfter)
        loadWarnings_.push_back(file + " holds " + std::to_string(notes.bytesAfter) +
                                " bytes after the end of the project, which were not read");
    // Marks how many of the warnings are about damage to the file. Such warnings therefore have to
    // be pushed above this line, and the others, on nesting and name clashes, below it.
    damageWarnings_ = loadWarnings_.size();
    if (notes.nestedDevicesLeftOut > 0)
        loadWarnings_.push_back(file +
                                " nests controllers in devices 2 or more levels deep; only the first level "
                                "is read, so " +
                                std::to_string(notes.nestedDevicesLeftOut) +
                                " device(s) with a controller below it were left out");
    for (const std::string& clash : AddressNameClashes(data_)) loadWarnings_.push_back(file + ": " + clash);
    loadNotices_.clear();
    for (const std::string& repeated : RepeatedDeviceNames(data_))
        loadNotices_.push_back(file + ": " + repeated);
    // The older layout's blocks that the current model has no place for are left out as the import
    // does: the rest of the project is whole, and runs and builds as it stands.
    for (const auto& [type, count] : notes.legacyBlocksLeftOut)
        loadNotices_.push_back(file + " holds " + std::to_string(count) + " block(s) of type " +
                               std::to_string(type) + " (" + BlockTypeName(static_cast<BlockType>(type)) +
                               ") in the older layout, which this trelvo does not take over: they were left "
                               "out; add them again where the project needs them");
    // The search for missing links waits until LoadNotices is called. The file's name is kept for
    // it, and its presence is the sign that the search is still due.
    noticesPendingFor_ = file;
    // The load still succeeds here, so callers must go by the return value and not by whether
    // errorOut was set. Without warnings errorOut is left untouched.
    if (!loadWarnings_.empty()) {
        SetError("Warning: %s.", loadWarnings_.front().c_str());
        if (errorOut) *errorOut = ErrorText();
    }
    return true;
}

const std::vector<std::string>& ProjectMgrImpl::LoadNotices() {
    if (noticesPendingFor_) {
        for (const std::string& link : LinksToMissingParts(data_))
            loadNotices_.push_back(*noticesPendingFor_ + ": " + link);
        // Cleared so that the search runs once per load; further calls return the stored lines
        // instead of adding them again.
        noticesPendingFor_.reset();
    }
    return loadNotices_;
}

bool ProjectMgrImpl::Load(const char* path, uint32_t, const char** errorOut) {
    if (!FitsPathField(path)) {
        SetError("Error: %s, Loading Project file %s.", kPathTooLong, path ? path : "");
        if (errorOut) *errorOut = ErrorText();
        return false;
    }
    std::unique_ptr<bStream> stream(CreatebStreamFileRead(path));
    const bool ok = ReadProject(stream.get(), path, path, true, errorOut, [&](const char* reason) {
        SetError("Error: %s, Loading Project file %s.", reason, path);
    });
    // The path changes only on success. After a failed load the earlier project is still in
    // memory, and Save must go on writing to its file.
    if (ok) CopyText(path_, path);
    return ok;
}

bool ProjectMgrImpl::LoadFromBuffer(const uint8_t* data, uint32_t length, const char** errorOut) {
    std::unique_ptr<bStream> stream(data ? CreatebStreamMem(const_cast<uint8_t*>(data), length) : nullptr);
    const bool ok = ReadProject(stream.get(), nullptr, nullptr, true, errorOut,
                                [&](const char* reason) { SetError("Error: %s, Project file", reason); });
    // A project from a buffer has no file of its own. The old path is emptied so that Save does
    // not write this project over the file of the one before.
    if (ok) path_[0] = 0;
    return ok;
}

bool ProjectMgrImpl::LoadEmbedded(const uint8_t* fileBytes, uint32_t fileLength, uint32_t projectOffset,
                                  const char* fileName, const char** errorOut) {
    std::unique_ptr<bStream> stream(fileBytes ? CreatebStreamMem(const_cast<uint8_t*>(fileBytes), fileLength)
                                              : nullptr);
    // The project is read where it lies in the file, so that every offset told is the file's own.
    if (stream && !stream->Seek(projectOffset)) stream.reset();
    // The file name serves the warnings only: the path passed is null, and path_ is emptied on
    // success as for a buffer.
    const bool ok = ReadProject(stream.get(), nullptr, fileName, true, errorOut,
                                [&](const char* reason) { SetError("Error: %s, Project file", reason); });
    if (ok) path_[0] = 0;
    return ok;
}

bool ProjectMgrImpl::SaveToBuffer(uint8_t** data, uint32_t* length, const char** errorOut) {
    std::unique_ptr<bStreamPlus> stream(CreatebStreamPlus(4096));
    if (!WriteProjectFile(stream.get(), &data_)) {
        // A cut buffer would load as an empty project: hand out none.
        *data = nullptr;
        *length = 0;
        if (errorOut) *errorOut = kProjectTooLargeForMemory;
        return false;
    }
    // The bytes are copied out because the stream ends with this method. An empty result still
    // gets an array of one byte, so the caller has something to delete[] in each successful case.
    const Blob& bytes = *stream;
    *length = static_cast<uint32_t>(stream->Size());
    *data = new uint8_t[*length ? *length : 1];
    if (*length) std::memcpy(*data, bytes.Data(), *length);
    return true;
}

// Always returns false, so that a save can report and leave in one statement.
bool ProjectMgrImpl::CantOpen(const SafeFileWriter& file, const char** errorOut) {
    // The writer's words name the file and what stopped it.
    const std::string why = file.ErrorText();
    // rfind with position 0 tests whether the text begins with kCantOpenFile; if it does, the
    // words are not put in front a second time. The text goes through "%s" because a file name may
    // contain a percent sign.
    if (why.rfind(kCantOpenFile, 0) == 0)
        SetError("%s", why.c_str());
    else
        SetError("%s: %s", kCantOpenFile, why.c_str());
    if (errorOut) *errorOut = ErrorText();
    return false;
}

bool ProjectMgrImpl::Save(const char** errorOut) {
    SafeFileWriter file;
    // With a password in the project, a newly made file is readable and writable by its owner
    // only. The mode has to be set before Open, which creates the file.
    if (ProjectHoldsPassword(data_)) file.SetNewFileMode(0600);
    if (!file.Open(path_)) return CantOpen(file, errorOut);
    WriteBackStream buffered(&file);
    // The order matters: the buffered bytes must be flushed to the writer before Commit. A failure
    // at one step skips those after it, so a half-written file is not committed and modified_
    // stays as it was.
    if (!WriteProjectFile(&buffered, &data_) || !buffered.Flush() || !file.Commit()) {
        if (errorOut) *errorOut = kCantWriteFile;
        return false;
    }
    modified_ = false;
    return true;
}

bool ProjectMgrImpl::SaveAs(const char* path, const char** errorOut) {
    if (!FitsPathField(path)) {
        if (errorOut) *errorOut = kPathTooLong;
        return false;
    }
    CopyText(path_, path);
    return Save(errorOut);
}

bool ProjectMgrImpl::SavePageFile(const char* path, int32_t pageIndex, const char** errorOut) {
    PageDef* page = PageAt(pageIndex);
    if (!page) {
        if (errorOut) *errorOut = "No such page";
        return false;
    }
    return SavePageFileAt(path, page, errorOut);
}

PageDef* ProjectMgrImpl::LoadPageFile(const char* path, const char** errorOut) {
    const char* reason = nullptr;
    PageDef* page = LoadPageFileInto(&data_, this, path, pageName_, &reason);
    if (!page) {
        SetError("Error: %s, Loading Page file %s.", reason, path ? path : "");
        if (errorOut) *errorOut = ErrorText();
        return nullptr;
    }
    // The page joins the open project instead of replacing it, so this counts as an edit, unlike
    // the load of a project.
    modified_ = true;
    return page;
}

bool ProjectMgrImpl::SaveViewerFile(const char* path, const char* text, uint64_t value, uint8_t flag,
                                    const char** errorOut) {
    SafeFileWriter file;
    if (ProjectHoldsPassword(data_)) file.SetNewFileMode(0600);
    if (!file.Open(path)) return CantOpen(file, errorOut);
    // The text may be shorter than its field: copy only what it holds, the rest stays zero.
    char field[kViewerTextSize] = {};
    // strnlen stops at the field's size, so a text of 300 characters is stored as its first 256.
    if (text) std::memcpy(field, text, strnlen(text, kViewerTextSize));
    // The layout is 256 bytes of text, 8 bytes of value in the machine's byte order, the project,
    // then one flag byte. LoadViewerFile reads in the same order, so a change here needs the same
    // change there.
    file.Write(field, kViewerTextSize);
    file.Write(&value, sizeof value);
    const bool written = WriteProjectFile(&file, &data_);
    file.Write(&flag, 1);
    if (!written || !file.Commit()) {
        if (errorOut) *errorOut = kCantWriteFile;
        return false;
    }
    return true;
}

bool ProjectMgrImpl::LoadViewerFile(const char* path, char* text, uint64_t* value, uint8_t* flag,
                                    const char** errorOut) {
    if (!FitsPathField(path)) {
        SetError("Error: %s, Loading Viewer file %s.", kPathTooLong, path ? path : "");
        if (errorOut) *errorOut = ErrorText();
        return false;
    }
    std::unique_ptr<bStream> stream(CreatebStreamFileRead(path));
    // The text and the value are handed out before the project is read, so they may be filled even
    // if the load then fails; the return value decides. A part that cannot be read in full leaves
    // the caller's variable as it was.
    if (stream) {
        char field[kViewerTextSize];
        if (stream->Read(field, kViewerTextSize) == kViewerTextSize && text)
            std::memcpy(text, field, kViewerTextSize);
        uint64_t v = 0;
        if (stream->Read(&v, sizeof v) == sizeof v && value) *value = v;
    }
    const bool ok = ReadProject(stream.get(), path, path, false, errorOut, [&](const char* reason) {
        SetError("Error: %s, Loading Viewer file %s.", reason, path);
    });
    // The flag is read from where the project ended, so this has to come after ReadProject. If the
    // byte is absent, *flag keeps its value.
    if (stream) {
        uint8_t f = 0;
        if (stream->Read(&f, 1) == 1 && flag) *flag = f;
    }
    if (ok) CopyText(path_, path);
    return ok;
}

void ProjectMgrImpl::RebuildRunTimes() {
    // All old run-times are retired before new ones are made. StoreRunTime retires only the one
    // with the same name, so those of controllers that the new project lacks would otherwise be
    // missed.
    for (auto& [name, runtime] : runtimes_)
        if (factory_ && runtime) factory_->RetireControllerRT(runtime.Get());
    runtimes_.clear();
    for (const RefHolder<ControllerDef>& controller : data_.controllers)
        StoreRunTime(controller->GetName(), controller.Get());
    // Nested controllers get run-times too, filed by their own names in the same map, without the
    // device or channel they hang under.
    for (const RefHolder<ControllerDef>& controller : data_.controllers) {
        for (int32_t c = 0; c < controller->CommCount(); ++c) {
            CommDef* comm = controller->CommAt(c);
            for (int32_t d = 0; d < comm->DeviceCount(); ++d) {
                ControllerDef* nested = comm->DeviceAt(d)->GetNestedController();
                if (nested) StoreRunTime(nested->GetName(), nested);
            }
        }
    }
}

void ProjectMgrImpl::StoreRunTime(const std::string& name, ControllerDef* controller) {
    // The run-time being replaced lets go of its ports before the new one opens them; it is released
    // once the new one stands, as before.
    auto it = runtimes_.find(name);
    if (it != runtimes_.end() && it->second && factory_) factory_->RetireControllerRT(it->second.Get());
    runtimes_[name] = factory_ ? factory_->CreateControllerRT(controller) : RefHolder<ControllerRT>();
}

// Retires the run-time before its handle is erased, as that handle may be the last one. A name
// without an entry is ignored, and an entry with an empty handle is simply removed.
void ProjectMgrImpl::DropRunTime(const std::string& name) {
    auto it = runtimes_.find(name);
    if (it == runtimes_.end()) return;
    if (factory_ && it->second) factory_->RetireControllerRT(it->second.Get());
    runtimes_.erase(it);
}
