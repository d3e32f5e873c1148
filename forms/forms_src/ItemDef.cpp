/*
 * Asks table entries in order until one matches; a null table yields null.
 */
#include "forms/forms_src/ItemDef.h"

const ItemDef* FindItemDef(uint32_t id, const ItemDef* const* table) {
    if (!table) return nullptr;
    for (; *table; ++table)
        if ((*table)->Matches(id)) return *table;
    return nullptr;
}
