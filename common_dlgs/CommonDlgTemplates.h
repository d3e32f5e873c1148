#pragma once
// The dialog resources of the error and selection dialogs and the selection dialog's item table.

#include "forms/forms_src/ItemDef.h"

// Registers the templates once; later calls do nothing.
void RegisterCommonDlgTemplates();
const ItemDef* const* NameListItemDefs();
