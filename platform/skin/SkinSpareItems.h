#pragma once
// Rows kept for reuse by a flat list that is refilled often.

#include "platform/skin/SkinTypes.h"

// Up to `count` rows that DuiRemoveItem takes out of a flat list are kept hidden and
// given to the next DuiInsertItem of the same template, still showing what they
// showed (the caller fills them again); DuiRemoveAllItems keeps none. 0, the default,
// keeps none.
void DuiSetSpareItems(ISkinObjResBase* list, int count);
