#pragma once
// The stored display items of a page: the data of each item kind and the records in which project
// files, page files and viewer files hold them. Every item is its base record (type = the item's
// kind) followed by the records of its class.

#include <cstdint>
#include <vector>

#include "project_model/PointDisplayRecord.h"
#include "tools/tools_src/Blob.h"
#include "tools/tools_src/RefHolder.h"

class pStreamW;
class pStreamR;

enum PageItemKind : int32_t {
    kItemText = 1,
    kItemLink = 2,
    kItemGraph = 6,
    kItemImage = 7,
    kItemGroupBox = 10,
    kItemAnalog = 13,
    kItemDynText = 20,
    kItemDigitalImage = 22,
};

// The class that holds the items of a kind; kNoItemClass for values that are no kind.
enum class PageItemClass {
    kNone,
    kText,
    kLink,
    kAnalog,
    kDigital,
    kGraph,
    kImage,
    kGroupBox,
    kDynText,
    kDigitalImage
};
PageItemClass PageItemClassOfKind(int32_t kind);

class vPageItemDef {
public:
    explicit vPageItemDef(int32_t kind) : kind(kind) {}
    virtual ~vPageItemDef() = default;
    vPageItemDef(const vPageItemDef&) = default;
    vPageItemDef& operator=(const vPageItemDef&) = default;

    // Writes the base record and the records of the class into `parent`.
    virtual void Write(pStreamW* parent);

    int32_t rect[4] = {0, 0, 0, 0};  // r0..r3, the item's place on the page
    int32_t kind;
    uint8_t flag = 0;

protected:
    // Reads the base record at the cursor (the kind comes from its body).
    void ReadBase(pStreamR* parent);
};

class vTextItemDef : public vPageItemDef {
public:
    vTextItemDef() : vPageItemDef(kItemText) {}
    explicit vTextItemDef(pStreamR* parent, int32_t kind = kItemText);
    void Write(pStreamW* parent) override;

    char text[256] = {};
    int32_t fontSize = 16;
    uint8_t bold = 0;
    int32_t colour[3] = {0, 0, 0};
};

class vLinkItemDef : public vPageItemDef {
public:
    vLinkItemDef() : vPageItemDef(kItemLink) {}
    explicit vLinkItemDef(pStreamR* parent, int32_t kind = kItemLink);
    void Write(pStreamW* parent) override;

    char firstText[256] = {};
    char linkedPage[256] = {};  // the name of the page the link leads to
};

class vGroupBoxItemDef : public vPageItemDef {
public:
    vGroupBoxItemDef() : vPageItemDef(kItemGroupBox) {}
    explicit vGroupBoxItemDef(pStreamR* parent, int32_t kind = kItemGroupBox);
    void Write(pStreamW* parent) override;

    char caption[256] = {};
};

// Image reference flag values.
enum ImageReference : int32_t { kImageHeld = 0, kImageNamedObject = 1 };

class vImgItemDef : public vPageItemDef {
public:
    vImgItemDef() : vPageItemDef(kItemImage) {}
    explicit vImgItemDef(pStreamR* parent, int32_t kind = kItemImage);
    void Write(pStreamW* parent) override;

    RefHolder<Blob> image;  // shared between copies
    char path[256] = {};
    int32_t imageReference = kImageHeld;
    uint8_t displayFlags[3] = {0, 0, 0};
    char imageName[256] = {};
};

class vHistGraphItemDef : public vPageItemDef {
public:
    vHistGraphItemDef() : vPageItemDef(kItemGraph) {}
    explicit vHistGraphItemDef(pStreamR* parent, int32_t kind = kItemGraph);
    void Write(pStreamW* parent) override;

    std::vector<PointDisplayRecord> entries;  // one per curve
    double timeSpan = 0.0;                    // seconds
    char label[256] = {};
    uint8_t graphFlag = 1;
    char text[64] = {};
};

class vPointItemDef : public vPageItemDef {
public:
    explicit vPointItemDef(int32_t kind) : vPageItemDef(kind) {}
    vPointItemDef(pStreamR* parent, int32_t kind);
    void Write(pStreamW* parent) override;

    PointDisplayRecord record;
    uint8_t pointFlag = 0;

protected:
    void ReadPointRecords(pStreamR* parent);
    void WritePointRecords(pStreamW* parent) const;
};

class vAnalogItemDef : public vPointItemDef {
public:
    explicit vAnalogItemDef(int32_t kind = kItemAnalog) : vPointItemDef(kind) {}
    explicit vAnalogItemDef(pStreamR* parent, int32_t kind = kItemAnalog) : vPointItemDef(parent, kind) {}
};

class vDigitalItemDef : public vPointItemDef {
public:
    explicit vDigitalItemDef(int32_t kind = 5) : vPointItemDef(kind) {}
    explicit vDigitalItemDef(pStreamR* parent, int32_t kind = 5) : vPointItemDef(parent, kind) {}
};

class vDnyTextItemDef : public vPointItemDef {
public:
    vDnyTextItemDef() : vPointItemDef(kItemDynText) {}
    explicit vDnyTextItemDef(pStreamR* parent, int32_t kind = kItemDynText);
    void Write(pStreamW* parent) override;

    char dynText[1024] = {};
    int32_t fontSize = 0;
    uint8_t bold = 0;
    int32_t colour[3] = {0, 0, 0};
};

class vDigitalImgItemDef : public vPointItemDef {
public:
    vDigitalImgItemDef() : vPointItemDef(kItemDigitalImage) {}
    explicit vDigitalImgItemDef(pStreamR* parent, int32_t kind = kItemDigitalImage);
    // Gives a missing image an empty blob before writing.
    void Write(pStreamW* parent) override;

    RefHolder<Blob> firstImage;
    char firstImageName[256] = {};
    int32_t firstImageReference = kImageHeld;
    RefHolder<Blob> secondImage;
    char secondImageName[256] = {};
    int32_t secondImageReference = kImageHeld;
};

// Reads the stored item whose base record is the next record at the cursor, without a page item
// around it; null (nothing consumed) when its type is no kind. The caller owns the item.
vPageItemDef* pageItemFactory(pStreamR* cursor);
// Reads a stored item of the class of `kind` from the cursor; null for no kind.
vPageItemDef* ReadStoredItem(int32_t kind, pStreamR* cursor);
// A copy of `source` of the class of its kind (image data shared); null for no kind or a source whose
// class does not match its kind.
vPageItemDef* CopyStoredItem(const vPageItemDef* source);
