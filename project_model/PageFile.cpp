/*
 * Moves single pages between projects by way of page files. Saving wraps the page's own record in
 * a file record; loading first reads the file into plain stored items, then builds a real page
 * from them under a free name and adds it, with the file's named objects, to the project. Reading
 * touches no project data, so the project changes only once the file has been read.
 */
#include "project_model/PageFile.h"

#include <memory>

#include "project_model/FileRecord.h"
#include "project_model/PageNames.h"
#include "project_model/SafeFileWriter.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/WriteBackStream.h"

namespace {

// Euclid's method: 1920 and 1080 leave the rests 840, 240, 120 and 0, so the result is 120. The
// order of the arguments does not matter, as a smaller first one is swapped in the first round.
int32_t GreatestCommonDivisor(int32_t a, int32_t b) {
    while (b != 0) {
        const int32_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

}  // namespace

void WritePageFile(bStream* stream, PageDef* page) {
    // The file version 100 promises no object list, which fits writing the page alone; from 101 on
    // ReadPageFile expects a count after the page.
    pStreamWriter writer(stream, kPageFileType, kPageFileVersion);
    page->Save(&writer);
}

bool SavePageFileAt(const char* path, PageDef* page, const char** reason) {
    SafeFileWriter file;
    if (file.Open(path)) {
        WriteBackStream buffered(&file);
        WritePageFile(&buffered, page);
        // The buffered bytes must reach the file before it is committed, and a failed flush skips
        // the commit. Failures to open, write or commit all end in the same reason text.
        if (buffered.Flush() && file.Commit()) return true;
    }
    if (reason) *reason = "Can't open file";
    return false;
}

void ReadPageFile(bStream* stream, PageFileContents* out) {
    FileRecord record;
    record.Read(stream);
    out->version = record.Version();
    out->cutShort = record.CutShort();
    pStreamR* top = record.Cursor();
    // Reading the page moves the cursor past its record, which is where the object count of newer
    // files begins.
    out->page = StoredPage(top);
    if (out->version < 101) return;
    uint32_t count = 0;
    top->Read32(&count);
    for (uint32_t i = 0; i < count; ++i) {
        char name[256];
        if (top->ReadString(name, sizeof name) == 0) break;
        RefHolder<Blob> blob;
        top->ReadBlob(&blob);
        out->objects.emplace_back(name, blob);
    }
}

void PageSizeFromValues(int32_t valueA, int32_t valueB, int32_t storedWidth, int32_t storedHeight,
                        int32_t* width, int32_t* height) {
    // Both values must be positive, which also keeps the divisor at 1 or more. For example, 1920
    // and 1080 give a page of 16 by 9, while 0 and 1080 keep the stored size.
    if (valueA <= 0 || valueB <= 0) {
        *width = storedWidth;
        *height = storedHeight;
        return;
    }
    const int32_t g = GreatestCommonDivisor(valueA, valueB);
    *width = valueA / g;
    *height = valueB / g;
}

PageDef* MakePageFromStored(PageDefParent* parent, const char* name, const StoredPage& stored) {
    auto page = std::make_unique<PageDef>(parent, name);
    const PageHeader& h = stored.header;
    PageSizeFromValues(h.valueA, h.valueB, stored.width, stored.height, &page->width, &page->height);
    page->header.value = h.value;
    // Replaces the title the constructor set from the new name, so a renamed page still shows the
    // title from its file.
    page->SetTitle(h.title);
    const Blob* image = h.background.Get();
    page->SetBackground(h.backgroundPath, image ? image->Data() : nullptr,
                        image && image->Size() > 0 ? static_cast<uint32_t>(image->Size()) : 0,
                        h.backgroundMode);
    for (int i = 0; i < 3; ++i) page->header.colour[i] = h.colour[i];
    for (const RefHolder<vPageItemDef>& item : stored.items) {
        PageItemDef* pageItem = WrapStoredItem(CopyStoredItem(item.Get()), page.get());
        if (!pageItem) continue;
        page->AddItem(pageItem);
        // One change is reported for each item added, on top of the constructor's, so a page with
        // three items ends at revision 104. The parent hears of them before LoadPageFileInto has
        // put the page into the project.
        page->Modified();
    }
    return page.release();
}

PageDef* LoadPageFileInto(ProjectData* data, PageDefParent* parent, const char* path, char (&nameBuffer)[256],
                          const char** reason) {
    std::unique_ptr<bStream> stream(CreatebStreamFileRead(path));
    if (!stream) {
        if (reason) *reason = "file open error";
        return nullptr;
    }
    PageFileContents contents;
    ReadPageFile(stream.get(), &contents);
    stream.reset();
    char base[256];
    CopyText(base, contents.page.header.name);
    // The free name is sought before the new page joins the list, so the page cannot clash with
    // itself.
    MakeUniquePageName(data->pages, base, nameBuffer);
    CopyText(contents.page.header.name, base);
    PageDef* page = MakePageFromStored(parent, nameBuffer, contents.page);
    data->pages.emplace_back(page);
    for (auto& [name, blob] : contents.objects) {
        if (blob && blob->Size() == 0) blob.Release();
        // An object of the same name already in the project is replaced. An empty blob is released
        // first, yet its name still gets an entry.
        data->objects[name] = blob;
    }
    return page;
}
