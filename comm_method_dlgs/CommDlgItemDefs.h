#pragma once
// The item tables of the child dialogs.

#include "forms/forms_src/ItemDef.h"

const ItemDef* const* SerialDlgItemDefs();
const ItemDef* const* GatewayDlgItemDefs();
const ItemDef* const* ServerGatewayDlgItemDefs();
