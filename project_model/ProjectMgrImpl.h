#pragma once
// The project manager's implementation: the project data, the path, the modified flag, the
// run-time map and the name buffers. Its operations live in ProjectMgrFiles.cpp (load, save, page
// and viewer files), ProjectMgrLookups.cpp (finding, paths, walking the tree) and
// ProjectMgrEdits.cpp (controllers, records, pages, objects, links).

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "project_model/ProjectMgr.h"
#include "project_model/ProjectParent.h"
#include "tools/tools_src/StatusText.h"

class SafeFileWriter;
class bStream;

class ProjectMgrImpl : public ProjectMgr, public ProjectParent, public ErrorHandler {
public:
    explicit ProjectMgrImpl(ControllerRTFactory* factory = nullptr);
    // Releases the run-times first, then records, objects, pages and controllers.
    ~ProjectMgrImpl() override;
    ProjectMgrImpl(const ProjectMgrImpl&) = delete;
    ProjectMgrImpl& operator=(const ProjectMgrImpl&) = delete;

    // ControllerDefParent
    void Modified(uint32_t flags) override;
    PointAddress MakePointAddress(ControllerDef* controller, int64_t stampA, int64_t stampB) override;
    // PageDefParent
    void Modified() override;

    // ProjectMgr
    bool Load(const char* path, uint32_t unused, const char** errorOut) override;
    bool LoadFromBuffer(const uint8_t* data, uint32_t length, const char** errorOut) override;
    bool LoadEmbedded(const uint8_t* fileBytes, uint32_t fileLength, uint32_t projectOffset,
                      const char* fileName, const char** errorOut) override;
    const std::vector<std::string>& LoadWarnings() override { return loadWarnings_; }
    const std::vector<std::string>& LoadNotices() override;
    std::vector<std::string> LoadDamage() override {
        return {loadWarnings_.begin(), loadWarnings_.begin() + static_cast<std::ptrdiff_t>(damageWarnings_)};
    }
    bool SaveToBuffer(uint8_t** data, uint32_t* length, const char** errorOut = nullptr) override;
    bool Save(const char** errorOut) override;
    // Tells why a save cannot open its file (the writer's words) and returns false.
    bool CantOpen(const SafeFileWriter& file, const char** errorOut);
    bool SaveAs(const char* path, const char** errorOut) override;
    const char* GetPath() override { return path_; }
    bool IsModified() override { return modified_; }
    ControllerDef* DefaultController() override;
    OVDef* FindDef(PointAddress address) override;
    char* FormatPath(char* out, int32_t size, PointAddress address, int32_t stopLevel) override;
    int32_t ControllerCount() override { return static_cast<int32_t>(data_.controllers.size()); }
    int32_t IndexOfController(const char* name) override;
    void DeleteController(int32_t index) override;
    void DeleteDef(PointAddress address) override;
    ControllerDef* FindController(PointAddress address) override;
    ControllerDef* ControllerAt(int32_t index) override;
    CommDef* FindComm(PointAddress address) override;
    DeviceDef* FindDevice(PointAddress address) override;
    ControllerRT* GetControllerRT(PointAddress address) override;
    // Also answers the pages' block lookups.
    FncBlkDef* FindBlock(PointAddress address) override;
    PointAddress FirstChild(PointAddress parent) override;
    PointAddress NextSibling(PointAddress address) override;
    uint8_t GetDefFlag(PointAddress address) override;
    bool IsControllerNameFree(const char* name) override;
    const char* NewControllerName() override;
    const char* NewControllerNameForType(int32_t deviceType) override;
    const char* MakeUniqueControllerName(const char* base) override;
    ControllerDef* AddController(ControllerDef* controller) override;
    void InsertController(ControllerDef* controller, int32_t index) override;
    void AttachController(ControllerDef* controller) override;
    void SetTitle(const char* title) override;
    const char* GetTitle() override { return data_.title; }
    int32_t RecordCount() override { return static_cast<int32_t>(data_.records.size()); }
    ProjectRecord* RecordAt(int32_t index) override;
    void AddRecord(const char* accountName, const char* accountText, const char* homePage) override;
    void DeleteRecord(int32_t index) override;
    NameList* GetObjectNames() override;
    Blob* GetObject(const char* name) override;
    void SetObject(const char* name, Blob* blob) override;
    void UpdateDigitalImgItemRefs(const char* name, const vDigitalImgItemDef* item) override;
    void UpdateImgItemRefs(const char* name, const vImgItemDef* item) override;
    bool RemoveUnusedObject(const char* name) override;
    int32_t PageCount() override { return static_cast<int32_t>(data_.pages.size()); }
    int32_t IndexOfPage(const char* name) override;
    PageDef* PageAt(int32_t index) override;
    PageDef* AddPage(const char* name) override;
    void DeletePage(int32_t index) override;
    PageDef* CopyPage(int32_t index, const char* newName) override;
    const char* MakeUniquePageName(char* base) override;
    bool IsPageNameFree(const char* name) override;
    bool SavePageFile(const char* path, int32_t pageIndex, const char** errorOut) override;
    PageDef* LoadPageFile(const char* path, const char** errorOut) override;
    bool SaveViewerFile(const char* path, const char* text, uint64_t value, uint8_t flag,
                        const char** errorOut) override;
    bool LoadViewerFile(const char* path, char* text, uint64_t* value, uint8_t* flag,
                        const char** errorOut) override;
    int32_t CollectLinkedPages(const char* pageName, MutableNameList* out) override;
    void ResolvePagePoints(const char* pageName) override;
    void RecreateControllerRT(PointAddress address) override;
    void RenameAddress(PointAddress from, PointAddress to) override;
    void RenameReferences(const char* oldPageName, const char* newPageName) override;

    // The project as it is held (tests and tools).
    const ProjectData& Data() const { return data_; }
    size_t RunTimeCount() const { return runtimes_.size(); }

private:
    // Reads a project from the stream into the cleared data, keeping the previous project when
    // that fails. `path` goes to the reader (backup copies); `fileName` names the file in the warnings.
    // `endsTheStream`: nothing but the project is expected in the stream (a viewer file adds its flag).
    bool ReadProject(bStream* stream, const char* path, const char* fileName, bool endsTheStream,
                     const char** errorOut, const std::function<void(const char* reason)>& onFailure);
    void RebuildRunTimes();
    // The index of the listed controller that `address` names (equal names first, then a longer
    // name the address holds cut); -1 when none.
    int32_t IndexOfControllerAt(const PointAddress& address);
    // The run-times are kept under the whole definition name; an address reaches them through
    // the controller its name matches.
    std::string RunTimeKey(const PointAddress& address);
    // Stores a new run-time for `controller` under `name`, retiring the one it replaces first.
    void StoreRunTime(const std::string& name, ControllerDef* controller);
    // Retires and erases the run-time stored under `name`.
    void DropRunTime(const std::string& name);
    // Stores the controller's run-time under its name and sets its parent.
    void TakeController(ControllerDef* controller);
    // Every image and digital-image item of every page, by stored item.
    template <typename Visit>
    void ForEachItem(Visit visit);

    char path_[256] = {};
    bool modified_ = false;
    std::vector<std::string> loadWarnings_;
    std::vector<std::string> loadNotices_;
    // The file a load read, as the notices name it, until they are found: a load that only checks whether
    // a file reads whole does not pay for them.
    std::optional<std::string> noticesPendingFor_;
    size_t damageWarnings_ = 0;  // the first ones of loadWarnings_ tell of damage
    ProjectData data_;
    std::map<std::string, RefHolder<ControllerRT>> runtimes_;
    char controllerName_[256] = {};
    char pageName_[256] = {};
    ControllerRTFactory* factory_;
};

template <typename Visit>
void ProjectMgrImpl::ForEachItem(Visit visit) {
    for (const RefHolder<PageDef>& page : data_.pages)
        for (const RefHolder<PageItemDef>& item : page->items)
            if (item) visit(item.Get());
}
