/*
 * Carries out the edits and lookups on the project held in data_: controllers, title, records,
 * pages, named objects and page links. A controller that comes in passes through TakeController,
 * which makes the manager its parent and files a run-time for it in runtimes_ by name, so the
 * controller list and that map have to change together. Changes that reach into page items walk
 * them with ForEachItem and match by name text. Definitions and pages handed out are borrowed from
 * data_ and last only as long as their handle there.
 */
#include <memory>
#include <string>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/PageNames.h"
#include "project_model/ProjectMgrImpl.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/NameList.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// Upper limit on the tries for a free controller name; when they yield none,
// MakeUniqueControllerName answers "----".
constexpr int32_t kControllerNameTries = 100;

// The index is not checked here, so callers check it first. Erasing drops the list's handle, after
// which a plain pointer to the element may no longer be used.
template <typename T>
void EraseAt(std::vector<T>& list, int32_t index) {
    list.erase(list.begin() + index);
}

// Refreshes what a point record keeps of the block it shows.
void TakeBlockData(PointDisplayRecord* record, FncBlkDef* block) {
    // Only the display data is taken over. The label stays as it is; for graph curves
    // ResolvePagePoints fills a blank one itself before it calls this.
    record->digital = block->IsDigital() ? 1 : 0;
    record->rangeMin = block->valueFormat.min;
    record->rangeMax = block->valueFormat.max;
    record->formatIndex = block->valueFormat.formatIndex;
    CopyField(record->units, block->valueFormat.units);
}

// Item kinds that ResolvePagePoints treats as single points and casts to PointItemDef. Graphs are
// not among them, because they hold a list of curves and take their own branch there.
bool ResolvesPoints(int32_t kind) {
    switch (kind) {
        case 3:
        case 4:
        case 5:
        case 8:
        case 9:
        case 20:
        case 21:
            return true;
        default:
            return false;
    }
}

}  // namespace

ProjectMgrImpl::ProjectMgrImpl(ControllerRTFactory* factory) : factory_(factory) {}

// The run-times were created from the controller definitions, so their handles are dropped first,
// while those definitions still stand.
ProjectMgrImpl::~ProjectMgrImpl() {
    runtimes_.clear();
    data_.records.clear();
    data_.objects.clear();
    data_.pages.clear();
    data_.controllers.clear();
}

// The argument is ignored: whatever value is passed, the project as a whole counts as modified.
void ProjectMgrImpl::Modified(uint32_t) {
    modified_ = true;
}

void ProjectMgrImpl::Modified() {
    modified_ = true;
}

// Builds an address at controller level. A null controller gives an empty name, the two stamps go
// into slots 4 and 5, and the rest stays as Clear left it.
PointAddress ProjectMgrImpl::MakePointAddress(ControllerDef* controller, int64_t stampA, int64_t stampB) {
    PointAddress a;
    a.Clear();
    a.level = kLevelController;
    CopyField(a.controllerName, controller ? controller->GetName() : "");
    a.stamps[4] = stampA;
    a.stamps[5] = stampB;
    return a;
}

// ---- controllers ------------------------------------------------------------------------------

bool ProjectMgrImpl::IsControllerNameFree(const char* name) {
    for (const RefHolder<ControllerDef>& c : data_.controllers) {
        if (AddressNamesClash(c->GetName(), name)) return false;
        // Controllers nested in devices count too, because their run-times are filed by name in
        // the same map as those of the top-level controllers. Only one level of nesting is
        // searched, the same depth that RebuildRunTimes covers.
        for (int32_t i = 0; i < c->CommCount(); ++i) {
            CommDef* comm = c->CommAt(i);
            for (int32_t d = 0; d < comm->DeviceCount(); ++d) {
                ControllerDef* nested = comm->DeviceAt(d)->GetNestedController();
                if (nested && AddressNamesClash(nested->GetName(), name)) return false;
            }
        }
    }
    return true;
}

const char* ProjectMgrImpl::MakeUniqueControllerName(const char* base) {
    const auto free = FirstFreeKeptName(base, kAddressNameLength, kControllerNameTries,
                                        [this](const char* n) { return IsControllerNameFree(n); });
    if (!free) return "----";
    // The answer lies in the manager's own buffer, so the next request for a controller name
    // overwrites it. A caller that needs two names has to copy the first.
    CopyText(controllerName_, free->c_str());
    return controllerName_;
}

const char* ProjectMgrImpl::NewControllerName() {
    return MakeUniqueControllerName("Controller");
}

const char* ProjectMgrImpl::NewControllerNameForType(int32_t deviceType) {
    switch (deviceType) {
        case 26:
            return MakeUniqueControllerName("Tovrin");
        case 27:
            return MakeUniqueControllerName("KirrelE");
        case 28:
        case 29:
            return MakeUniqueControllerName("Q387T");
        default:
            return MakeUniqueControllerName("Narvel");
    }
}

// The parent is set before the run-time is made, so the factory is given a controller that is
// already attached. The controller list is not touched here; AddController and InsertController do
// that themselves.
void ProjectMgrImpl::TakeController(ControllerDef* controller) {
    controller->SetParent(this);
    StoreRunTime(controller->GetName(), controller);
}

ControllerDef* ProjectMgrImpl::AddController(ControllerDef* controller) {
    // The name is checked before TakeController, since StoreRunTime replaces whatever run-time is
    // filed under the same name and would push out that of another controller.
    if (!controller || !IsControllerNameFree(controller->GetName())) return nullptr;
    TakeController(controller);
    data_.controllers.emplace_back(controller);
    return controller;
}

void ProjectMgrImpl::InsertController(ControllerDef* controller, int32_t index) {
    if (!controller || !IsControllerNameFree(controller->GetName())) return;
    TakeController(controller);
    // An index beyond the list (or negative) leaves the controller out of it; the caller keeps it.
    if (static_cast<uint32_t>(index) > data_.controllers.size()) return;
    // An index equal to the size appends. With three controllers, 0 to 3 are accepted, while -1
    // turns into 4294967295 in the cast above and is refused.
    data_.controllers.emplace(data_.controllers.begin() + index, controller);
}

void ProjectMgrImpl::AttachController(ControllerDef* controller) {
    if (controller) TakeController(controller);
}

void ProjectMgrImpl::DeleteController(int32_t index) {
    ControllerDef* controller = ControllerAt(index);
    if (!controller) return;
    modified_ = true;
    // The run-time goes while the name can still be read: EraseAt drops the list's handle, which
    // may be the last one on the controller.
    DropRunTime(controller->GetName());
    EraseAt(data_.controllers, index);
}

ControllerDef* ProjectMgrImpl::DefaultController() {
    for (const RefHolder<ControllerDef>& c : data_.controllers)
        if (EqualsText(c->GetName(), "DefaultController")) return c.Get();
    // The new controller stays owned here until AddController accepts it, and only then does
    // release() leave it to the list. If the name clashes, for instance with a nested controller,
    // it is deleted again and the answer is null.
    std::unique_ptr<ControllerDef> made(CreateDefaultController(1, 1, "DefaultController"));
    ControllerDef* added = AddController(made.get());
    if (added) made.release();
    return added;
}

void ProjectMgrImpl::DeleteDef(PointAddress address) {
    // Each level is deleted through the owner one step up: the manager for a controller, the
    // controller for a comm, the comm for a device. An address at another level changes nothing.
    switch (address.level) {
        case kLevelController:
            DeleteController(IndexOfControllerAt(address));
            break;
        case kLevelComm:
            if (ControllerDef* c = FindController(address))
                c->DeleteComm(c->IndexOfCommForAddress(address.commName));
            break;
        case kLevelDevice:
            if (CommDef* comm = FindComm(address))
                comm->DeleteDevice(comm->IndexOfDeviceByAddress(address.deviceAddress));
            break;
        default:
            break;
    }
}

void ProjectMgrImpl::RecreateControllerRT(PointAddress address) {
    ControllerDef* controller = FindController(address);
    // Filed under the controller's own name, not the address's text, because an address may keep
    // only part of a name.
    if (controller) StoreRunTime(controller->GetName(), controller);
}

// Works in three steps: the run-time moves to its new key, the matching controllers rename their
// references, then the page items do. The run-time map is left alone when both addresses name the
// same controller.
void ProjectMgrImpl::RenameAddress(PointAddress from, PointAddress to) {
    if (!EqualsText(from.controllerName, to.controllerName)) {
        auto it = runtimes_.end();
        // The looser match with cutToo is tried only after the strict pass has found nothing, so a
        // controller that matches strictly is preferred over one that matches only when cut.
        for (const bool cutToo : {false, true}) {
            for (auto at = runtimes_.begin(); at != runtimes_.end() && it == runtimes_.end(); ++at)
                if (NameMatchesAddress(at->first.c_str(), from.controllerName, cutToo)) it = at;
            if (it != runtimes_.end()) break;
        }
        if (it != runtimes_.end()) {
            // This extra handle keeps the run-time alive across the erase. The same object is
            // filed again under the new key, neither retired nor created anew.
            RefHolder<ControllerRT> moved = it->second;
            runtimes_.erase(it);
            runtimes_[RunTimeKey(to)] = moved;
        }
    }
    // The same order of passes as above, but here each controller that matches within a pass is
    // renamed, not just the first.
    for (const bool cutToo : {false, true}) {
        bool found = false;
        for (const RefHolder<ControllerDef>& c : data_.controllers) {
            if (!NameMatchesAddress(c->GetName(), from.controllerName, cutToo)) continue;
            c->RenameReferences(from, to);
            found = true;
        }
        if (found) break;
    }
    // Page items are told even if no controller matched, since they can still hold the old
    // address.
    ForEachItem([&](PageItemDef* item) { item->RenameReference(from, to); });
}

// ---- title and records ------------------------------------------------------------------------

void ProjectMgrImpl::SetTitle(const char* title) {
    // Setting the title it already has must not mark the project as modified.
    if (EqualsText(data_.title, title)) return;
    CopyText(data_.title, title);
    Modified();
}

ProjectRecord* ProjectMgrImpl::RecordAt(int32_t index) {
    if (index < 0 || index >= RecordCount()) return nullptr;
    return data_.records[static_cast<size_t>(index)].Get();
}

void ProjectMgrImpl::AddRecord(const char* accountName, const char* accountText, const char* homePage) {
    auto record = MakeRef<ProjectRecord>();
    CopyText(record->accountName, accountName);
    CopyText(record->accountText, accountText);
    CopyText(record->homePage, homePage);
    data_.records.push_back(record);
    modified_ = true;
}

void ProjectMgrImpl::DeleteRecord(int32_t index) {
    if (index < 0 || index >= RecordCount()) return;
    EraseAt(data_.records, index);
    modified_ = true;
}

// ---- pages ------------------------------------------------------------------------------------

int32_t ProjectMgrImpl::IndexOfPage(const char* name) {
    // The leading :: picks the free function; without it the name would find this method itself,
    // which takes one argument. The two methods below do the same.
    return ::IndexOfPage(data_.pages, name);
}

bool ProjectMgrImpl::IsPageNameFree(const char* name) {
    return ::IsPageNameFree(data_.pages, name);
}

const char* ProjectMgrImpl::MakeUniquePageName(char* base) {
    return ::MakeUniquePageName(data_.pages, base, pageName_);
}

PageDef* ProjectMgrImpl::PageAt(int32_t index) {
    if (index < 0 || index >= PageCount()) return nullptr;
    return data_.pages[static_cast<size_t>(index)].Get();
}

PageDef* ProjectMgrImpl::AddPage(const char* name) {
    auto* page = new PageDef(this, name);
    // The list owns the page from here on and the caller gets a borrowed pointer. Whether the name
    // is free is left to the caller.
    data_.pages.emplace_back(page);
    modified_ = true;
    return page;
}

void ProjectMgrImpl::DeletePage(int32_t index) {
    if (index < 0 || index >= PageCount()) return;
    EraseAt(data_.pages, index);
    modified_ = true;
}

PageDef* ProjectMgrImpl::CopyPage(int32_t index, const char* newName) {
    PageDef* source = PageAt(index);
    if (!source) return nullptr;
    auto* copy = new PageDef(this, *source);
    data_.pages.emplace_back(copy);
    modified_ = true;
    copy->SetName(newName);
    return copy;
}

// ---- named objects ----------------------------------------------------------------------------

Blob* ProjectMgrImpl::GetObject(const char* name) {
    // A null name means the empty name, as in SetObject, so both reach the same entry. The blob
    // stays the map's: setting or removing the object can end the pointer's life.
    auto it = data_.objects.find(name ? name : "");
    return it == data_.objects.end() ? nullptr : it->second.Get();
}

void ProjectMgrImpl::SetObject(const char* name, Blob* blob) {
    data_.objects[name ? name : ""] = RefHolder<Blob>(blob);
}

// Scans the items for the name and erases the object only if none shows it. A digital image has
// two names, and either one counts as a use.
bool ProjectMgrImpl::RemoveUnusedObject(const char* name) {
    if (IsBlankText(name)) return false;
    bool used = false;
    ForEachItem([&](PageItemDef* item) {
        const vPageItemDef* stored = item->GetItem();
        if (stored->kind == kItemImage) {
            if (auto* img = dynamic_cast<const vImgItemDef*>(stored))
                used |= EqualsText(img->imageName, name);
        } else if (stored->kind == kItemDigitalImage) {
            if (auto* dig = dynamic_cast<const vDigitalImgItemDef*>(stored))
                used |= EqualsText(dig->firstImageName, name) || EqualsText(dig->secondImageName, name);
        }
    });
    if (used) return false;
    // The result says that no item uses the name, not that something was erased: a name that was
    // never stored also gives true.
    data_.objects.erase(name);
    return true;
}

NameList* ProjectMgrImpl::GetObjectNames() {
    // Objects that no item shows go first, so that no saved file carries images of deleted items.
    std::vector<std::string> present;
    // The names are copied out first, because RemoveUnusedObject erases from the map and would
    // invalidate an iterator standing on the erased entry.
    for (const auto& entry : data_.objects) present.push_back(entry.first);
    bool removed = false;
    for (const std::string& name : present) removed |= RemoveUnusedObject(name.c_str());
    if (removed) modified_ = true;
    MutableNameList* names = CreateMutableNameList();
    for (const auto& entry : data_.objects) names->Add(entry.first.c_str());
    return names;
}

void ProjectMgrImpl::UpdateImgItemRefs(const char* name, const vImgItemDef* item) {
    if (IsBlankText(name) || !item) return;
    ForEachItem([&](PageItemDef* pageItem) {
        auto* img = dynamic_cast<vImgItemDef*>(pageItem->GetItem());
        if (!img || img->kind != kItemImage || !EqualsText(img->imageName, name)) return;
        CopyText(img->path, item->path);
        img->imageReference = item->imageReference;
        CopyText(img->imageName, item->imageName);
    });
    // The old object goes only if nothing shows it any more. It stays when item->imageName equals
    // `name`, or when a digital image still uses it.
    RemoveUnusedObject(name);
}

void ProjectMgrImpl::UpdateDigitalImgItemRefs(const char* name, const vDigitalImgItemDef* item) {
    if (IsBlankText(name) || !item) return;
    ForEachItem([&](PageItemDef* pageItem) {
        auto* dig = dynamic_cast<vDigitalImgItemDef*>(pageItem->GetItem());
        if (!dig || dig->kind != kItemDigitalImage) return;
        // The two halves are handled apart, each taking its values from the same half of `item`.
        // For an item that shows "a" and "b", an update of "a" changes the first half only; one
        // that shows "a" twice has both changed.
        if (EqualsText(dig->firstImageName, name)) {
            CopyText(dig->firstImageName, item->firstImageName);
            dig->firstImageReference = item->firstImageReference;
        }
        if (EqualsText(dig->secondImageName, name)) {
            CopyText(dig->secondImageName, item->secondImageName);
            dig->secondImageReference = item->secondImageReference;
        }
    });
    RemoveUnusedObject(name);
}

// ---- links ------------------------------------------------------------------------------------

void ProjectMgrImpl::RenameReferences(const char* oldPageName, const char* newPageName) {
    // Changes only the links that lead to the page; the page itself keeps its name here.
    ForEachItem([&](PageItemDef* item) {
        auto* link = dynamic_cast<vLinkItemDef*>(item->GetItem());
        if (link && link->kind == kItemLink && EqualsText(link->linkedPage, oldPageName))
            CopyText(link->linkedPage, newPageName);
    });
}

int32_t ProjectMgrImpl::CollectLinkedPages(const char* pageName, MutableNameList* out) {
    PageDef* page = PageAt(IndexOfPage(pageName));
    if (!page || !out) return -1;
    // The page is listed before its links are followed, which ends the recursion on circles. If A
    // links to B and B back to A, A is added, then B, and B's link finds A already listed: the
    // count is 2.
    out->Add(pageName);
    for (const RefHolder<PageItemDef>& item : page->items) {
        if (!item) continue;
        auto* link = dynamic_cast<vLinkItemDef*>(item->GetItem());
        if (!link || link->kind != kItemLink || out->IndexOf(link->linkedPage) >= 0) continue;
        // Copied: the recursion may not change the item, but the name must not alias the list.
        const std::string linked = link->linkedPage;
        // The result is ignored: a link to a page that does not exist returns -1 and adds nothing,
        // and the walk goes on with the next item.
        CollectLinkedPages(linked.c_str(), out);
    }
    return out->Count();
}

void ProjectMgrImpl::ResolvePagePoints(const char* pageName) {
    RefHolder<MutableNameList> names(CreateMutableNameList());
    // The pages reached through links are resolved along with the named one. If that page does not
    // exist the list stays empty and nothing happens.
    CollectLinkedPages(pageName, names.Get());
    for (int32_t n = 0; n < names->Count(); ++n) {
        PageDef* page = PageAt(IndexOfPage(names->Name(n)));
        if (!page) continue;
        for (const RefHolder<PageItemDef>& item : page->items) {
            if (!item) continue;
            const int32_t kind = item->Kind();
            if (ResolvesPoints(kind)) {
                auto* point = dynamic_cast<PointItemDef*>(item.Get());
                FncBlkDef* block = point ? point->FindBlockDef() : nullptr;
                // A point whose followDefinition is off keeps its own range, format and units, and
                // one whose block is not found keeps its last values.
                if (block && point->GetPointRecord()->followDefinition)
                    TakeBlockData(point->GetPointRecord(), block);
            } else if (kind == kItemGraph) {
                auto* graph = dynamic_cast<vHistGraphItemDef*>(item->GetItem());
                if (!graph) continue;
                for (PointDisplayRecord& curve : graph->entries) {
                    if (!curve.followDefinition) continue;
                    FncBlkDef* block = FindBlock(curve.Address());
                    if (!block) continue;
                    // Only a blank label takes the block's name; a label that is already there
                    // stays, even though the curve follows the definition.
                    if (IsBlankText(curve.label)) CopyField(curve.label, block->GetName());
                    TakeBlockData(&curve, block);
                }
            }
        }
    }
}

ProjectMgr* CreateProjectMgr(ControllerRTFactory* factory) {
    return new ProjectMgrImpl(factory);
}

RefHolder<ProjectMgr>& ProcessProjectMgr() {
    // Made empty at the first call. Callers get the holder itself by reference, so what one of
    // them stores the others see.
    static RefHolder<ProjectMgr> holder;
    return holder;
}
