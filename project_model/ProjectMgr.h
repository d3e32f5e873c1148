#pragma once
// The project manager: the one project in memory and the only way the rest of the system reaches
// it. Loads and saves project files and buffers, keeps the modified flag, answers lookups by point
// address, carries the edits, keeps one controller run-time per controller, and reads and writes
// page files and viewer files.

#include <cstdint>
#include <string>
#include <vector>

#include "project_model/ControllerRT.h"
#include "project_model/PageDef.h"
#include "project_model/PointAddress.h"
#include "project_model/ProjectData.h"
#include "tools/tools_src/RefHolder.h"

class ControllerDef;
class CommDef;
class DeviceDef;
class FncBlkDef;
class OVDef;
class NameList;
class MutableNameList;

class ProjectMgr {
public:
    virtual ~ProjectMgr() = default;
    // A load that succeeds but did not read the file whole, or found names a point address cannot tell
    // apart, also points *errorOut at "Warning: " and the first of its LoadWarnings.
    virtual bool Load(const char* path, uint32_t unused, const char** errorOut) = 0;
    virtual bool LoadFromBuffer(const uint8_t* data, uint32_t length, const char** errorOut) = 0;
    // Reads the project that another kind of file holds from `projectOffset` of its bytes to their end:
    // the warnings name `fileName` and give the file's own offsets.
    virtual bool LoadEmbedded(const uint8_t* fileBytes, uint32_t fileLength, uint32_t projectOffset,
                              const char* fileName, const char** errorOut) = 0;
    // What the last successful load lost or found ambiguous, one line each (the file cut short, devices
    // nested too deep, controllers or channels whose names clash in a point address); empty when the
    // project is the whole file.
    virtual const std::vector<std::string>& LoadWarnings() = 0;
    // What the last successful load found that is run as it stands but told, one line each: the blocks
    // of an older layout's type that the import leaves out (a line per type), inputs that take their
    // value from a block their device does not have, and device copies of a device their channel does
    // not have (deleting a block or a device leaves them). Found when first asked, so ask before the
    // project is edited.
    virtual const std::vector<std::string>& LoadNotices() = 0;
    // Those of the LoadWarnings that say the file is not as it was written (cut short, damaged, bytes
    // after its end); empty when the file read whole.
    virtual std::vector<std::string> LoadDamage() = 0;
    // *data is a new array the caller frees with delete[]. False, with *data null, *length 0 and
    // *errorOut a text, when the project does not fit in memory.
    virtual bool SaveToBuffer(uint8_t** data, uint32_t* length, const char** errorOut = nullptr) = 0;
    virtual bool Save(const char** errorOut) = 0;
    virtual bool SaveAs(const char* path, const char** errorOut) = 0;
    virtual const char* GetPath() = 0;
    virtual bool IsModified() = 0;
    virtual ControllerDef* DefaultController() = 0;
    virtual OVDef* FindDef(PointAddress address) = 0;
    virtual char* FormatPath(char* out, int32_t size, PointAddress address, int32_t stopLevel) = 0;
    virtual int32_t ControllerCount() = 0;
    virtual int32_t IndexOfController(const char* name) = 0;
    virtual void DeleteController(int32_t index) = 0;
    virtual void DeleteDef(PointAddress address) = 0;
    virtual ControllerDef* FindController(PointAddress address) = 0;
    virtual ControllerDef* ControllerAt(int32_t index) = 0;
    virtual CommDef* FindComm(PointAddress address) = 0;
    virtual DeviceDef* FindDevice(PointAddress address) = 0;
    virtual ControllerRT* GetControllerRT(PointAddress address) = 0;
    virtual FncBlkDef* FindBlock(PointAddress address) = 0;
    virtual PointAddress FirstChild(PointAddress parent) = 0;
    virtual PointAddress NextSibling(PointAddress address) = 0;
    virtual uint8_t GetDefFlag(PointAddress address) = 0;
    virtual bool IsControllerNameFree(const char* name) = 0;
    virtual const char* NewControllerName() = 0;
    virtual const char* NewControllerNameForType(int32_t deviceType) = 0;
    virtual const char* MakeUniqueControllerName(const char* base) = 0;
    // A controller whose name is not free (IsControllerNameFree: equal to another's, or the same in
    // the characters an address keeps) is refused and stays the caller's: null, or nothing done.
    virtual ControllerDef* AddController(ControllerDef* controller) = 0;
    virtual void InsertController(ControllerDef* controller, int32_t index) = 0;
    virtual void AttachController(ControllerDef* controller) = 0;
    virtual void SetTitle(const char* title) = 0;
    virtual const char* GetTitle() = 0;
    virtual int32_t RecordCount() = 0;
    virtual ProjectRecord* RecordAt(int32_t index) = 0;
    virtual void AddRecord(const char* accountName, const char* accountText, const char* homePage) = 0;
    virtual void DeleteRecord(int32_t index) = 0;
    // A new list the caller owns.
    virtual NameList* GetObjectNames() = 0;
    virtual Blob* GetObject(const char* name) = 0;
    // Takes over `blob`; null stores an empty handle.
    virtual void SetObject(const char* name, Blob* blob) = 0;
    virtual void UpdateDigitalImgItemRefs(const char* name, const vDigitalImgItemDef* item) = 0;
    virtual void UpdateImgItemRefs(const char* name, const vImgItemDef* item) = 0;
    virtual bool RemoveUnusedObject(const char* name) = 0;
    virtual int32_t PageCount() = 0;
    virtual int32_t IndexOfPage(const char* name) = 0;
    virtual PageDef* PageAt(int32_t index) = 0;
    virtual PageDef* AddPage(const char* name) = 0;
    virtual void DeletePage(int32_t index) = 0;
    virtual PageDef* CopyPage(int32_t index, const char* newName) = 0;
    virtual const char* MakeUniquePageName(char* base) = 0;
    virtual bool IsPageNameFree(const char* name) = 0;
    virtual bool SavePageFile(const char* path, int32_t pageIndex, const char** errorOut) = 0;
    virtual PageDef* LoadPageFile(const char* path, const char** errorOut) = 0;
    virtual bool SaveViewerFile(const char* path, const char* text, uint64_t value, uint8_t flag,
                                const char** errorOut) = 0;
    virtual bool LoadViewerFile(const char* path, char* text, uint64_t* value, uint8_t* flag,
                                const char** errorOut) = 0;
    virtual int32_t CollectLinkedPages(const char* pageName, MutableNameList* out) = 0;
    virtual void ResolvePagePoints(const char* pageName) = 0;
    virtual void RecreateControllerRT(PointAddress address) = 0;
    virtual void RenameAddress(PointAddress from, PointAddress to) = 0;
    virtual void RenameReferences(const char* oldPageName, const char* newPageName) = 0;
};

// A new manager with an empty project. Run-times come from `factory` (which must outlive the
// manager); without one, controllers get empty run-time entries. The caller owns the manager.
ProjectMgr* CreateProjectMgr(ControllerRTFactory* factory = nullptr);

// The process-wide project manager holder: set at start-up, released when start-up ends.
RefHolder<ProjectMgr>& ProcessProjectMgr();
