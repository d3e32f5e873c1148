/*
 * Turns the items of a page into stored records and back, and copies them in memory. An item is a
 * run of sibling records under the page's stream: a base record typed by the item's kind, then the
 * records its class adds. Reading starts from a peek at that type, which picks the class; its
 * constructor then takes the records in the order the matching Write made them. Reader and writer
 * therefore have to change together, with new fields at the end of a record behind a version
 * check. Copying picks the class from the kind as well, but works on the object without a stream.
 */
#include "project_model/StoredPageItems.h"

#include <string>

#include "tools/tools_src/RecordStream.h"

namespace {

// These are the versions written. The readers also accept lower ones and leave the fields those
// lack at their initial values.
constexpr uint32_t kBaseVersion = 201;
// Text items and group boxes both write this record type with different contents, so the type
// alone does not tell the layout; the item's kind does.
constexpr uint32_t kTextRecord = 8004;
constexpr uint32_t kTextVersion = 200;
// Shared by links, images and digital images. Links write it at version 200, the two image classes
// at 203.
constexpr uint32_t kLinkImageRecord = 8007;
constexpr uint32_t kLinkVersion = 200;
constexpr uint32_t kImageVersion = 203;
constexpr uint32_t kGraphRecord = 8003;
constexpr uint32_t kGraphVersion = 201;
constexpr uint32_t kPointItemRecord = 8006;
constexpr uint32_t kPointItemVersion = 200;
constexpr uint32_t kDynTextRecord = 100;
constexpr uint32_t kDynTextVersion = 100;
// The fewest bytes that must remain in a graph record before another entry is tried: with 11 left
// the loop ends, with 12 it goes on.
constexpr uint32_t kHeaderSize = 12;

void ReadColours(pStreamR& r, int32_t (&colour)[3]) {
    for (int32_t& c : colour) r.Read32(&c);
}

void WriteColours(pStreamW& w, const int32_t (&colour)[3]) {
    for (int32_t c : colour) w.WriteI32(c);
}

// Reads a blob into a shared handle; a blob that cannot be made leaves an empty one.
void ReadImage(pStreamR& r, RefHolder<Blob>* image) {
    r.ReadBlob(image);
    // Keeps the handle filled after a read, so that writing the item back has a blob to pass on.
    if (!*image) *image = RefHolder<Blob>(CreateBlob(0));
}

template <typename T>
vPageItemDef* CopyAs(const vPageItemDef* source) {
    const auto* typed = dynamic_cast<const T*>(source);
    // The kind chose T, but the object may be of another class; the cast then gives null and no
    // copy is made.
    return typed ? new T(*typed) : nullptr;
}

// Analog and digital items share the point item's data, so either copies from any point item.
template <typename T>
vPageItemDef* CopyPointAs(const vPageItemDef* source) {
    const auto* point = dynamic_cast<const vPointItemDef*>(source);
    if (!point) return nullptr;
    auto* copy = new T(point->kind);
    // Assigns only the point item part, kind included; anything T adds keeps what its constructor
    // gave it. This lets an object read as kind 3 and later set to kind 5 be copied into a digital
    // item.
    static_cast<vPointItemDef&>(*copy) = *point;
    return copy;
}

}  // namespace

// The one table from kind to class, used for reading, copying and checking a stored kind. A new
// kind needs a case here, and a new class also one in ReadStoredItem and CopyStoredItem; without
// them the item is neither read nor copied.
PageItemClass PageItemClassOfKind(int32_t kind) {
    switch (kind) {
        case 1:
            return PageItemClass::kText;
        case 2:
            return PageItemClass::kLink;
        case 3:
        case 4:
        case 8:
        case 9:
        case 13:
        case 21:
            return PageItemClass::kAnalog;
        case 5:
        case 11:
        case 12:
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
        case 19:
            return PageItemClass::kDigital;
        case 6:
            return PageItemClass::kGraph;
        case 7:
            return PageItemClass::kImage;
        case 10:
            return PageItemClass::kGroupBox;
        case 20:
            return PageItemClass::kDynText;
        case 22:
            return PageItemClass::kDigitalImage;
        default:
            return PageItemClass::kNone;
    }
}

// The kind is stored twice, as the record's type, by which the reader picks the class, and as a
// field inside. The record is closed on return, so what a derived Write adds follows it rather
// than nesting in it.
void vPageItemDef::Write(pStreamW* parent) {
    pStreamWChild w(parent, static_cast<uint32_t>(kind), kBaseVersion);
    for (int32_t v : rect) w.WriteI32(v);
    w.WriteI32(kind);
    w.WriteU8(flag);
}

void vPageItemDef::ReadBase(pStreamR* parent) {
    pStreamR r(parent);
    for (int32_t& v : rect) r.Read32(&v);
    // The item was made for the kind it was written with; the kind in its record is taken when it is one
    // of the same class. Any other is none a file holds, and kept, it would be written as the item's kind
    // and turn the page into one whose items after it cannot be read.
    const int32_t made = kind;
    // A copy of the reader from before the kind is taken, so the damage is noted at the field
    // itself and not after it.
    const pStreamR at = r;
    // An item made as kind 3 may hold 4, as both are analog; if it holds 5, a digital kind, it
    // goes back to 3.
    if (r.Read32(&kind) && PageItemClassOfKind(kind) != PageItemClassOfKind(made)) {
        at.NoteDamage("a page item of kind " + std::to_string(made) + " (record " + std::to_string(r.Type()) +
                      ") holds the kind " + std::to_string(kind) + ", which is not a kind of that item");
        kind = made;
    }
    // Records below version 201 end before this byte, so the flag keeps its initial value.
    if (r.Version() >= 201) r.Read8(&flag);
}

vTextItemDef::vTextItemDef(pStreamR* parent, int32_t k) : vPageItemDef(k) {
    ReadBase(parent);
    pStreamR r(parent);
    r.ReadString(text, sizeof text);
    r.Read32(&fontSize);
    r.Read8(&bold);
    ReadColours(r, colour);
}

void vTextItemDef::Write(pStreamW* parent) {
    vPageItemDef::Write(parent);
    pStreamWChild w(parent, kTextRecord, kTextVersion);
    w.WriteString(text);
    w.WriteI32(fontSize);
    w.WriteU8(bold);
    WriteColours(w, colour);
}

vLinkItemDef::vLinkItemDef(pStreamR* parent, int32_t k) : vPageItemDef(k) {
    ReadBase(parent);
    pStreamR r(parent);
    r.ReadString(firstText, sizeof firstText);
    r.ReadString(linkedPage, sizeof linkedPage);
}

void vLinkItemDef::Write(pStreamW* parent) {
    vPageItemDef::Write(parent);
    pStreamWChild w(parent, kLinkImageRecord, kLinkVersion);
    w.WriteString(firstText);
    w.WriteString(linkedPage);
}

vGroupBoxItemDef::vGroupBoxItemDef(pStreamR* parent, int32_t k) : vPageItemDef(k) {
    ReadBase(parent);
    pStreamR r(parent);
    r.ReadString(caption, sizeof caption);
}

void vGroupBoxItemDef::Write(pStreamW* parent) {
    vPageItemDef::Write(parent);
    pStreamWChild w(parent, kTextRecord, kTextVersion);
    w.WriteString(caption);
}

vImgItemDef::vImgItemDef(pStreamR* parent, int32_t k) : vPageItemDef(k) {
    ReadBase(parent);
    pStreamR r(parent);
    ReadImage(r, &image);
    r.ReadString(path, sizeof path);
    r.Read32(&imageReference);
    for (uint8_t& f : displayFlags) r.Read8(&f);
    // The name came with version 203; in an older record it stays as initialised.
    if (r.Version() >= 203) r.ReadString(imageName, sizeof imageName);
}

void vImgItemDef::Write(pStreamW* parent) {
    vPageItemDef::Write(parent);
    pStreamWChild w(parent, kLinkImageRecord, kImageVersion);
    w.WriteBlob(image.Get());
    w.WriteString(path);
    w.WriteI32(imageReference);
    for (uint8_t f : displayFlags) w.WriteU8(f);
    w.WriteString(imageName);
}

vHistGraphItemDef::vHistGraphItemDef(pStreamR* parent, int32_t k) : vPageItemDef(k) {
    ReadBase(parent);
    pStreamR r(parent);
    r.Read64(&timeSpan);
    uint32_t count = 0;
    r.Read32(&count);
    // Every entry is a whole record; a count beyond what the record can hold stops at its end.
    for (uint32_t i = 0; i < count && r.Remaining() >= kHeaderSize; ++i) {
        const uint32_t before = r.Position();
        PointDisplayRecord entry;
        entry.Read(&r);
        // Without this check an entry that takes no bytes would be added again and again, up to
        // whatever count the file gives.
        if (r.Position() == before) break;  // no whole record there: nothing after it can be found
        entries.push_back(entry);
    }
    r.ReadString(label, sizeof label);
    if (r.Version() >= 201) {
        r.Read8(&graphFlag);
        r.ReadString(text, sizeof text);
    }
}

void vHistGraphItemDef::Write(pStreamW* parent) {
    vPageItemDef::Write(parent);
    pStreamWChild w(parent, kGraphRecord, kGraphVersion);
    w.WriteDouble(timeSpan);
    // The reader needs the count before the entries, because the label follows them in the same
    // record.
    w.WriteU32(static_cast<uint32_t>(entries.size()));
    for (const PointDisplayRecord& e : entries) e.Write(&w);
    w.WriteString(label);
    w.WriteU8(graphFlag);
    w.WriteString(text);
}

vPointItemDef::vPointItemDef(pStreamR* parent, int32_t k) : vPageItemDef(k) {
    ReadBase(parent);
    ReadPointRecords(parent);
}

void vPointItemDef::ReadPointRecords(pStreamR* parent) {
    pStreamR r(parent);
    // Starts from a fresh record, so a field the read leaves alone holds its default and not an
    // earlier value.
    record = PointDisplayRecord();
    record.Read(&r);
    r.Read8(&pointFlag);
}

void vPointItemDef::WritePointRecords(pStreamW* parent) const {
    pStreamWChild w(parent, kPointItemRecord, kPointItemVersion);
    record.Write(&w);
    w.WriteU8(pointFlag);
}

void vPointItemDef::Write(pStreamW* parent) {
    vPageItemDef::Write(parent);
    WritePointRecords(parent);
}

// The base constructor gets only the kind, not the stream, so the base and point records are read
// here, ahead of the item's own.
vDnyTextItemDef::vDnyTextItemDef(pStreamR* parent, int32_t k) : vPointItemDef(k) {
    ReadBase(parent);
    ReadPointRecords(parent);
    pStreamR r(parent);
    r.ReadString(dynText, sizeof dynText);
    r.Read32(&fontSize);
    r.Read8(&bold);
    ReadColours(r, colour);
}

void vDnyTextItemDef::Write(pStreamW* parent) {
    vPointItemDef::Write(parent);
    pStreamWChild w(parent, kDynTextRecord, kDynTextVersion);
    w.WriteString(dynText);
    w.WriteI32(fontSize);
    w.WriteU8(bold);
    WriteColours(w, colour);
}

vDigitalImgItemDef::vDigitalImgItemDef(pStreamR* parent, int32_t k) : vPointItemDef(k) {
    ReadBase(parent);
    ReadPointRecords(parent);
    pStreamR r(parent);
    ReadImage(r, &firstImage);
    ReadImage(r, &secondImage);
    // Both images are present in every version; the names and references follow them only from 201
    // on.
    if (r.Version() >= 201) {
        r.ReadString(firstImageName, sizeof firstImageName);
        r.ReadString(secondImageName, sizeof secondImageName);
        r.Read32(&firstImageReference);
        r.Read32(&secondImageReference);
    }
}

void vDigitalImgItemDef::Write(pStreamW* parent) {
    // The reader expects two blobs in a row before the names, so a missing image is written as an
    // empty one. This changes the item itself, not just the output.
    if (!firstImage) firstImage = RefHolder<Blob>(CreateBlob(0));
    if (!secondImage) secondImage = RefHolder<Blob>(CreateBlob(0));
    vPointItemDef::Write(parent);
    pStreamWChild w(parent, kLinkImageRecord, kImageVersion);
    w.WriteBlob(firstImage.Get());
    w.WriteBlob(secondImage.Get());
    w.WriteString(firstImageName);
    w.WriteString(secondImageName);
    w.WriteI32(firstImageReference);
    w.WriteI32(secondImageReference);
}

// The exact kind is handed on because several kinds share a class. The caller owns the new item;
// for a kind without a class the result is null and no record is read.
vPageItemDef* ReadStoredItem(int32_t kind, pStreamR* cursor) {
    switch (PageItemClassOfKind(kind)) {
        case PageItemClass::kText:
            return new vTextItemDef(cursor, kind);
        case PageItemClass::kLink:
            return new vLinkItemDef(cursor, kind);
        case PageItemClass::kAnalog:
            return new vAnalogItemDef(cursor, kind);
        case PageItemClass::kDigital:
            return new vDigitalItemDef(cursor, kind);
        case PageItemClass::kGraph:
            return new vHistGraphItemDef(cursor, kind);
        case PageItemClass::kImage:
            return new vImgItemDef(cursor, kind);
        case PageItemClass::kGroupBox:
            return new vGroupBoxItemDef(cursor, kind);
        case PageItemClass::kDynText:
            return new vDnyTextItemDef(cursor, kind);
        case PageItemClass::kDigitalImage:
            return new vDigitalImgItemDef(cursor, kind);
        case PageItemClass::kNone:
            break;
    }
    return nullptr;
}

vPageItemDef* pageItemFactory(pStreamR* cursor) {
    int32_t kind = 0;
    // Only peeks, as the item's constructor has to read the same record from its start. The first
    // four bytes are the record's type, which is the kind.
    if (!cursor || !cursor->Peek(&kind, sizeof kind)) return nullptr;
    return ReadStoredItem(kind, cursor);
}

// The caller owns the copy. Null comes back for a null source, a kind without a class, or an
// object whose class does not fit its kind.
vPageItemDef* CopyStoredItem(const vPageItemDef* source) {
    if (!source) return nullptr;
    switch (PageItemClassOfKind(source->kind)) {
        case PageItemClass::kText:
            return CopyAs<vTextItemDef>(source);
        case PageItemClass::kLink:
            return CopyAs<vLinkItemDef>(source);
        case PageItemClass::kAnalog:
            return CopyPointAs<vAnalogItemDef>(source);
        case PageItemClass::kDigital:
            return CopyPointAs<vDigitalItemDef>(source);
        case PageItemClass::kGraph:
            return CopyAs<vHistGraphItemDef>(source);
        case PageItemClass::kImage:
            return CopyAs<vImgItemDef>(source);
        case PageItemClass::kGroupBox:
            return CopyAs<vGroupBoxItemDef>(source);
        case PageItemClass::kDynText:
            return CopyAs<vDnyTextItemDef>(source);
        case PageItemClass::kDigitalImage:
            return CopyAs<vDigitalImgItemDef>(source);
        case PageItemClass::kNone:
            break;
    }
    return nullptr;
}
