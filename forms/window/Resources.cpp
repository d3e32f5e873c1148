/*
 * Keeps dialog templates, decoded images and accelerator tables in maps by id, filled by the
 * Register functions and read by the lookups under one mutex. Icons and bitmaps have separate
 * maps, so one id can name both. Registering an id again replaces its entry.
 */
#include "forms/window/Resources.h"

#include <QImage>
#include <map>
#include <mutex>

#include "forms/window/QtWindowLayer.h"

namespace win {
namespace {

struct ResourceTables {
    std::mutex lock;
    std::map<uint32_t, DialogTemplate> dialogs;
    std::map<uint32_t, QImage> icons;
    std::map<uint32_t, QImage> bitmaps;
    std::map<uint32_t, std::vector<Accelerator>> accelerators;
};

ResourceTables& Tables() {
    static ResourceTables* tables = new ResourceTables;  // lives for the whole run
    return *tables;
}

}  // namespace

void RegisterDialogTemplate(const DialogTemplate& dialog) {
    std::lock_guard guard(Tables().lock);
    Tables().dialogs[dialog.id] = dialog;
}

// The pointer outlives the lock: map nodes do not move and no template is erased here, but
// registering the id again overwrites the object.
const DialogTemplate* FindDialogTemplate(uint32_t id) {
    std::lock_guard guard(Tables().lock);
    auto it = Tables().dialogs.find(id);
    return it == Tables().dialogs.end() ? nullptr : &it->second;
}

void RegisterAcceleratorTable(uint32_t id, const std::vector<Accelerator>& table) {
    std::lock_guard guard(Tables().lock);
    Tables().accelerators[id] = table;
}

void ClearAcceleratorTables() {
    std::lock_guard guard(Tables().lock);
    Tables().accelerators.clear();
}

// The map is sorted by id, so with tables 7 and 3 this copies table 3.
std::vector<Accelerator> FirstAcceleratorTable() {
    std::lock_guard guard(Tables().lock);
    return Tables().accelerators.empty() ? std::vector<Accelerator>() : Tables().accelerators.begin()->second;
}

bool RegisterImageResource(ImageKind kind, uint32_t id, const unsigned char* data, size_t size) {
    QImage image;
    // The size cap keeps the cast to int in range. Decoding comes before the lock, and a failure
    // leaves any earlier image in place.
    if (!data || size == 0 || size > 64u * 1024 * 1024 || !image.loadFromData(data, static_cast<int>(size)))
        return false;
    std::lock_guard guard(Tables().lock);
    (kind == ImageKind::kIcon ? Tables().icons : Tables().bitmaps)[id] = image;
    return true;
}

QImage LoadImageResource(ImageKind kind, uint32_t id) {
    std::lock_guard guard(Tables().lock);
    auto& table = kind == ImageKind::kIcon ? Tables().icons : Tables().bitmaps;
    auto it = table.find(id);
    return it == table.end() ? QImage() : it->second;
}

}  // namespace win
