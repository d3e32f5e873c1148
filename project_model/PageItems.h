#pragma once
// Page items: a stored item together with the page it belongs to. Built by kind from records,
// cloned onto another page, and point items follow renames of the definitions they show.

#include <cstdint>
#include <memory>

#include "project_model/PageParents.h"
#include "project_model/StoredPageItems.h"

class pStreamW;
class pStreamR;
class FncBlkDef;

class PageItemDef {
public:
    explicit PageItemDef(PageItemDefParent* parent) : parent_(parent) {}
    virtual ~PageItemDef() = default;
    PageItemDef(const PageItemDef&) = delete;
    PageItemDef& operator=(const PageItemDef&) = delete;

    virtual vPageItemDef* GetItem() = 0;
    virtual void RenameReference(PointAddress, PointAddress) {}
    virtual void Write(pStreamW* parent) { GetItem()->Write(parent); }

    const vPageItemDef* Item() const { return const_cast<PageItemDef*>(this)->GetItem(); }
    PageItemDefParent* Parent() const { return parent_; }
    int32_t Kind() const { return Item()->kind; }

private:
    PageItemDefParent* parent_;
};

class PointItemDef : public PageItemDef {
public:
    using PageItemDef::PageItemDef;
    PointDisplayRecord* GetPointRecord() { return &PointItem()->record; }
    // Rewrites the names of the record when the definition it shows changes its address.
    void RenameReference(PointAddress oldAddress, PointAddress newAddress) override;
    // The block the record names, through the page; null when there is none.
    FncBlkDef* FindBlockDef();
    virtual vPointItemDef* PointItem() = 0;
};

// A page item class that embeds its stored item.
template <typename Base, typename Stored>
class PageItemWith : public Base {
public:
    PageItemWith(PageItemDefParent* parent, std::unique_ptr<Stored> item)
        : Base(parent), item_(std::move(item)) {}
    vPageItemDef* GetItem() override { return item_.get(); }
    Stored* Data() { return item_.get(); }

protected:
    std::unique_ptr<Stored> item_;
};

template <typename Stored>
class PointItemWith : public PageItemWith<PointItemDef, Stored> {
public:
    using PageItemWith<PointItemDef, Stored>::PageItemWith;
    vPointItemDef* PointItem() override { return this->item_.get(); }
};

class TextItemDef final : public PageItemWith<PageItemDef, vTextItemDef> {
    using PageItemWith::PageItemWith;
};
class LinkItemDef final : public PageItemWith<PageItemDef, vLinkItemDef> {
    using PageItemWith::PageItemWith;
};
class ImgItemDef final : public PageItemWith<PageItemDef, vImgItemDef> {
    using PageItemWith::PageItemWith;
};
class GroupBoxItemDef final : public PageItemWith<PageItemDef, vGroupBoxItemDef> {
    using PageItemWith::PageItemWith;
};
class GraphItemDef final : public PageItemWith<PageItemDef, vHistGraphItemDef> {
    using PageItemWith::PageItemWith;
};
class AnalogItemDef final : public PointItemWith<vAnalogItemDef> {
    using PointItemWith::PointItemWith;
};
class DigitalItemDef final : public PointItemWith<vDigitalItemDef> {
    using PointItemWith::PointItemWith;
};
class DnyTextItemDef final : public PointItemWith<vDnyTextItemDef> {
    using PointItemWith::PointItemWith;
};
class DigitalImgItemDef final : public PointItemWith<vDigitalImgItemDef> {
    using PointItemWith::PointItemWith;
};

// The page item of the class of `kind`, its stored item read from the cursor; null for no kind
// (nothing read). The caller owns the item.
PageItemDef* CreatePageItemOfKind(int32_t kind, PageItemDefParent* parent, pStreamR* cursor);
// A page item around `item` (taken over), of the class of its kind; null (and `item` deleted) for no
// kind or a stored item of another class.
PageItemDef* WrapStoredItem(vPageItemDef* item, PageItemDefParent* parent);
// A page item of the source's class holding a copy of its stored item, on `parent`; null for no kind.
PageItemDef* ClonePageItem(const PageItemDef* source, PageItemDefParent* parent);
