/*
 * Builds, copies, saves and loads display pages. A page record holds the header as a child record,
 * an item count, a kind number and a record for each item, and last the page size; Save and the
 * two reading constructors must keep to that same order. Changes reported through Modified raise
 * the header's revision and travel on to the parent, while the plain setters and AddItem report
 * nothing, so their callers do it.
 */
#include "project_model/PageDef.h"

#include <cstring>

#include "project_model/TextFields.h"
#include "tools/tools_src/RecordStream.h"

namespace {
constexpr uint32_t kPageRecord = 6500;
constexpr uint32_t kPageVersion = 104;
constexpr uint32_t kHeaderRecord = 8013;
constexpr uint32_t kPageHeaderVersion = 201;
}  // namespace

void PageHeader::Write(pStreamW* parent) const {
    pStreamWChild w(parent, kHeaderRecord, kPageHeaderVersion);
    w.WriteString(name);
    w.WriteString(title);
    w.WriteString(thirdText);
    w.WriteI32(revision);
    w.WriteDouble(value);
    w.WriteI32(valueA);
    w.WriteI32(valueB);
    w.WriteString(backgroundPath);
    w.WriteBlob(background.Get());
    w.WriteI32(backgroundMode);
    for (int32_t c : colour) w.WriteI32(c);
}

void PageHeader::Read(pStreamR* parent) {
    pStreamR r(parent);
    r.ReadString(name, sizeof name);
    r.ReadString(title, sizeof title);
    r.ReadString(thirdText, sizeof thirdText);
    r.Read32(&revision);
    r.Read64(&value);
    r.Read32(&valueA);
    r.Read32(&valueB);
    // The path and image exist from version 201 on and sit in the middle of the record, so an
    // older one must skip exactly these two fields for the mode and colours to be read from the
    // right place.
    if (r.Version() >= 201) {
        r.ReadString(backgroundPath, sizeof backgroundPath);
        r.ReadBlob(&background);
    } else {
        backgroundPath[0] = 0;
    }
    // Keeps the background handle filled even when no image was read, because Write passes the
    // blob on without a check.
    if (!background) background = RefHolder<Blob>(CreateBlob(0));
    r.Read32(&backgroundMode);
    for (int32_t& c : colour) r.Read32(&c);
}

PageDef::PageDef(PageDefParent* parent, const char* name) : parent_(parent) {
    CopyField(header.name, name);
    CopyField(header.title, name);
    // Raises the revision of a new page from its default 100 to 101 and calls the parent while the
    // page is still being constructed.
    Modified();
}

PageDef::PageDef(PageDefParent* parent, pStreamR* cursor) : parent_(parent) {
    pStreamR r(cursor);
    header.Read(&r);
    uint32_t count = 0;
    r.Read32(&count);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t kind = 0;
        // A failed read ends the loop, so a count larger than the record's content does not keep
        // it running.
        if (!r.Read32(&kind)) break;
        PageItemDef* item = CreatePageItemOfKind(kind, this, &r);
        // The records of an item that is no kind cannot be told apart from what follows them, so
        // nothing after it can be found; the page keeps what it has read and its size defaults.
        if (!item) return;
        items.emplace_back(item);
    }
    r.Read32(&width);
    r.Read32(&height);
}

PageDef::PageDef(PageDefParent* parent, const PageDef& source) : parent_(parent) {
    header.value = source.header.value;
    CopyField(header.name, source.header.name);
    // The source's revision is not taken over: the copy starts at 100 and this makes it 101. The
    // parent is told here, before the size, background and items are in place. The third text and
    // the values A and B keep their defaults.
    Modified();
    width = source.width;
    height = source.height;
    std::memcpy(header.colour, source.header.colour, sizeof header.colour);
    const Blob* image = source.header.background.Get();
    SetBackground(source.header.backgroundPath, image ? image->Data() : nullptr,
                  image && image->Size() > 0 ? static_cast<uint32_t>(image->Size()) : 0,
                  source.header.backgroundMode);
    for (const RefHolder<PageItemDef>& item : source.items) {
        // Each clone gets this page as its parent, so the copy does not share items with the
        // source; an item that yields no clone is left out.
        PageItemDef* clone = ClonePageItem(item.Get(), this);
        if (clone) items.emplace_back(clone);
    }
    CopyField(header.title, source.header.title);
}

void PageDef::Modified() {
    ++header.revision;
    if (parent_) parent_->Modified();
}

FncBlkDef* PageDef::FindBlock(PointAddress address) {
    return parent_ ? parent_->FindBlock(address) : nullptr;
}

bool PageDef::Save(pStreamW* parent) {
    pStreamWChild w(parent, kPageRecord, kPageVersion);
    header.Write(&w);
    // The count precedes the items, so it needs a pass of its own. With three handles of which one
    // is empty, 2 is written and two items follow; a count of 3 would make the reader take the
    // width for another item's kind.
    uint32_t count = 0;
    for (const RefHolder<PageItemDef>& item : items)
        if (item) ++count;
    w.WriteU32(count);
    // An empty handle has nothing to write and is left out (the count above does not hold it).
    for (const RefHolder<PageItemDef>& item : items) {
        if (!item) continue;
        w.WriteI32(item->Kind());
        item->Write(&w);
    }
    w.WriteI32(width);
    w.WriteI32(height);
    return true;
}

void PageDef::AddItem(PageItemDef* item) {
    items.emplace_back(item);
}

void PageDef::SetBackground(const char* path, const uint8_t* data, uint32_t size, int32_t mode) {
    CopyField(header.backgroundPath, path);
    Blob* blob = CreateBlob(data ? size : 0);
    // If no blob of the wanted size can be made, an empty one stands in; the size check below then
    // keeps the image from being copied into it.
    if (!blob) blob = CreateBlob(0);
    if (data && size && blob->Size() > 0)
        std::memcpy(static_cast<BlobImpl*>(blob)->MutableData(), data, size);
    // The old image is replaced after the copy, so data may point into the page's current
    // background.
    header.background = RefHolder<Blob>(blob);
    header.backgroundMode = mode;
}

void PageDef::SetName(const char* name) {
    CopyField(header.name, name);
}

void PageDef::SetTitle(const char* title) {
    CopyField(header.title, title);
}

PageItemDef* PageDef::ItemAt(int32_t index) const {
    if (index < 0 || index >= ItemCount()) return nullptr;
    return items[static_cast<size_t>(index)].Get();
}

StoredPage::StoredPage(pStreamR* cursor) {
    pStreamR r(cursor);
    header.Read(&r);
    uint32_t count = 0;
    r.Read32(&count);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t kind = 0;
        // The kind is read just to step over it, since the factory gets only the cursor.
        if (!r.Read32(&kind)) break;
        vPageItemDef* item = pageItemFactory(&r);
        // Appended before the check, so an item that cannot be read leaves an empty handle at the
        // end of the list, unlike in PageDef.
        items.emplace_back(item);
        // As for pages: nothing after an item that is no kind can be found.
        if (!item) return;
    }
    r.Read32(&width);
    r.Read32(&height);
}
