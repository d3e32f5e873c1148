/*
 * Keeps the registered forms in a fixed array packed from slot 0, so registration order is also
 * scan order. Formintl adds itself once its window exists and again when a modal run starts, and
 * leaves on Close or deletion. Its modal loop also ends when the count reaches 0.
 */
#include "forms/forms_src/FormRegistry.h"

#include "forms/forms_src/Form.h"
#include "forms/forms_src/Formintl.h"

namespace {
Formintl* g_forms[kMaxForms] = {};
int32_t g_count = 0;
}  // namespace

void AddForm(Formintl* form) {
    if (!form || g_count >= kMaxForms || IsFormRegistered(form)) return;
    g_forms[g_count++] = form;
}

void RemoveForm(Formintl* form) {
    for (int32_t i = 0; i < g_count; ++i) {
        if (g_forms[i] != form) continue;
        // Shifts the later entries down one slot to keep their order: removing B from A, B, C
        // leaves A, C and a null third slot.
        for (int32_t j = i + 1; j < g_count; ++j) g_forms[j - 1] = g_forms[j];
        g_forms[--g_count] = nullptr;
        return;
    }
}

bool IsFormRegistered(const Formintl* form) {
    for (int32_t i = 0; i < g_count; ++i)
        if (g_forms[i] == form) return true;
    return false;
}

int32_t RegisteredFormCount() {
    return g_count;
}

Formintl* RegisteredForm(int32_t index) {
    return index >= 0 && index < g_count ? g_forms[index] : nullptr;
}

void CloseChildForms(Formintl* form) {
    int32_t i = 0;
    while (i < g_count) {
        Formintl* child = g_forms[i];
        if (child->Parent() != form) {
            ++i;
            continue;
        }
        child->Owner()->Close();  // leaves the registry, so the scan stays at the same position
        if (i < g_count && g_forms[i] == child) ++i;  // an OnClose that re-registered it is passed over
    }
}
