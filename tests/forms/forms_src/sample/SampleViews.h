#pragma once
// The sample's look at the richer controls: one dialog with a toolbar, a list view of devices, a
// project tree and tabs with two pages.

#include <cstdint>

#include "forms/forms_src/Form.h"

namespace sample {

constexpr uint32_t kViewsDialog = 110;

void RegisterViewsDialogs();

class ViewsForm : public Form {
public:
    ViewsForm();
    bool Action(uint32_t id) override;
    bool ItemSelect(uint32_t id, int32_t index, int32_t state) override;

private:
    static const ItemDef* const* Defs();
};

}  // namespace sample
