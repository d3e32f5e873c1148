/*
 * Builds page items around stored items, choosing the wrapper class by kind, and carries address
 * renames into the records of point items. Reading and cloning both obtain a stored item first and
 * then hand it to WrapStoredItem, which owns it from that call on. A null result means that no
 * page item was made and nothing is left for the caller to free.
 */
#include "project_model/PageItems.h"

#include <cstdio>
#include <cstring>

#include "project_model/TextFields.h"

namespace {

template <typename Item, typename Stored>
PageItemDef* Wrap(vPageItemDef* item, PageItemDefParent* parent) {
    auto* typed = dynamic_cast<Stored*>(item);
    if (!typed) {
        delete item;
        return nullptr;
    }
    return new Item(parent, std::unique_ptr<Stored>(typed));
}

// Analog and digital items are read as point items; either class takes any point item's data.
template <typename Item, typename Stored>
PageItemDef* WrapPoint(vPageItemDef* item, PageItemDefParent* parent) {
    if (auto* typed = dynamic_cast<Stored*>(item)) return new Item(parent, std::unique_ptr<Stored>(typed));
    auto* point = dynamic_cast<vPointItemDef*>(item);
    if (!point) {
        delete item;
        return nullptr;
    }
    // Only the point part is copied, so fields that Stored adds keep their constructed values. The
    // copy must come before the delete, because point refers to the same object as item.
    auto stored = std::make_unique<Stored>(point->kind);
    static_cast<vPointItemDef&>(*stored) = *point;
    delete item;
    return new Item(parent, std::move(stored));
}

}  // namespace

// A block-level match replaces all four names. Otherwise the names are compared from the
// controller down and rewriting stops at the first difference: renaming A.COM1 to A.COM2 changes a
// record for A, COM1, 5 to A, COM2, 5, since the old address has device -1.
void PointItemDef::RenameReference(PointAddress oldAddress, PointAddress newAddress) {
    PointDisplayRecord* record = GetPointRecord();
    const PointAddress current = record->Address();
    if (oldAddress.level >= kLevelBlock && oldAddress.Equals(current)) {
        record->SetNamesFrom(newAddress);
        return;
    }
    if (std::strcmp(oldAddress.controllerName, record->controllerName) != 0) return;
    CopyField(record->controllerName, newAddress.controllerName);
    if (std::strcmp(oldAddress.commName, record->commName) != 0) return;
    CopyField(record->commName, newAddress.commName);
    if (oldAddress.deviceAddress == current.deviceAddress) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", newAddress.deviceAddress);
        CopyField(record->deviceAddress, number);
    }
}

FncBlkDef* PointItemDef::FindBlockDef() {
    return Parent() ? Parent()->FindBlock(GetPointRecord()->Address()) : nullptr;
}

PageItemDef* WrapStoredItem(vPageItemDef* item, PageItemDefParent* parent) {
    if (!item) return nullptr;
    switch (PageItemClassOfKind(item->kind)) {
        case PageItemClass::kText:
            return Wrap<TextItemDef, vTextItemDef>(item, parent);
        case PageItemClass::kLink:
            return Wrap<LinkItemDef, vLinkItemDef>(item, parent);
        case PageItemClass::kAnalog:
            return WrapPoint<AnalogItemDef, vAnalogItemDef>(item, parent);
        case PageItemClass::kDigital:
            return WrapPoint<DigitalItemDef, vDigitalItemDef>(item, parent);
        case PageItemClass::kGraph:
            return Wrap<GraphItemDef, vHistGraphItemDef>(item, parent);
        case PageItemClass::kImage:
            return Wrap<ImgItemDef, vImgItemDef>(item, parent);
        case PageItemClass::kGroupBox:
            return Wrap<GroupBoxItemDef, vGroupBoxItemDef>(item, parent);
        case PageItemClass::kDynText:
            return Wrap<DnyTextItemDef, vDnyTextItemDef>(item, parent);
        case PageItemClass::kDigitalImage:
            return Wrap<DigitalImgItemDef, vDigitalImgItemDef>(item, parent);
        case PageItemClass::kNone:
            break;
    }
    delete item;
    return nullptr;
}

PageItemDef* CreatePageItemOfKind(int32_t kind, PageItemDefParent* parent, pStreamR* cursor) {
    // The class follows the kind given, whatever kind the base record then holds.
    vPageItemDef* item = ReadStoredItem(kind, cursor);
    if (!item) return nullptr;
    const int32_t storedKind = item->kind;
    // WrapStoredItem dispatches on the item's own kind, so the requested kind is put in for the
    // call and the stored one restored afterwards.
    item->kind = kind;
    PageItemDef* pageItem = WrapStoredItem(item, parent);
    // This goes through GetItem because WrapPoint may have deleted item and put a new object in
    // its place.
    if (pageItem) pageItem->GetItem()->kind = storedKind;
    return pageItem;
}

PageItemDef* ClonePageItem(const PageItemDef* source, PageItemDefParent* parent) {
    return source ? WrapStoredItem(CopyStoredItem(source->Item()), parent) : nullptr;
}
