#pragma once
// Display pages: a named surface with a size, a colour, an optional background image and an
// ordered list of display items. Stored as record 6500 with the header record 8013.

#include <cstdint>
#include <vector>

#include "project_model/PageItems.h"
#include "project_model/PageParents.h"
#include "tools/tools_src/Blob.h"
#include "tools/tools_src/RefHolder.h"
#include "tools/tools_src/StatusText.h"

class pStreamW;
class pStreamR;

constexpr int32_t kNewPageWidth = 1700;
constexpr int32_t kNewPageHeight = 900;

struct PageHeader {
    char name[256] = {};
    char title[256] = {};
    char thirdText[256] = {};
    int32_t revision = 100;
    double value = 0.75;
    int32_t valueA = 0;  // with valueB, sizes a page read from a page file
    int32_t valueB = 0;
    RefHolder<Blob> background{CreateBlob(0)};
    int32_t backgroundMode = 0;
    char backgroundPath[256] = {};
    int32_t colour[3] = {240, 240, 240};  // red, green, blue

    // Record 8013 version 201 as a child of `parent`.
    void Write(pStreamW* parent) const;
    // Reads the record 8013 at the parent's cursor.
    void Read(pStreamR* parent);
};

class PageDef : public PageItemDefParent, public ErrorHandler {
public:
    // A new page named `name` (also its title); reports one change.
    PageDef(PageDefParent* parent, const char* name);
    // The page of the record 6500 at the cursor; reports nothing.
    PageDef(PageDefParent* parent, pStreamR* cursor);
    // A copy of `source` with clones of its items on this page; reports one change.
    PageDef(PageDefParent* parent, const PageDef& source);
    PageDef(const PageDef&) = delete;
    PageDef& operator=(const PageDef&) = delete;

    void Modified() override;
    FncBlkDef* FindBlock(PointAddress address) override;

    bool Save(pStreamW* parent);
    // Appends the item, which the page owns from now on (null appends an empty handle).
    void AddItem(PageItemDef* item);
    void SetBackground(const char* path, const uint8_t* data, uint32_t size, int32_t mode);

    const char* Name() const { return header.name; }
    void SetName(const char* name);
    void SetTitle(const char* title);
    PageDefParent* Parent() const { return parent_; }
    int32_t ItemCount() const { return static_cast<int32_t>(items.size()); }
    // Null outside the list or for an empty handle.
    PageItemDef* ItemAt(int32_t index) const;

    std::vector<RefHolder<PageItemDef>> items;
    int32_t width = kNewPageWidth;
    int32_t height = kNewPageHeight;
    PageHeader header;

private:
    PageDefParent* parent_;
};

// The plain page of a page file: its header and its items as bare stored items. The size after the
// items is kept for pages whose header values cannot size them.
struct StoredPage {
    StoredPage() = default;
    explicit StoredPage(pStreamR* cursor);

    PageHeader header;
    std::vector<RefHolder<vPageItemDef>> items;
    int32_t width = kNewPageWidth;
    int32_t height = kNewPageHeight;
};
