#pragma once
// Rows kept for reuse by a flat list that is refilled often.

#include "platform/skin/SkinTypes.h"

// Up to `count` rows that DuiRemoveItem takes out of a flat list are kept hidden and
// given to the next DuiInsertItem of the same template, still showing what they
// showed (the caller fills them again); DuiRemoveAllItems keeps none. 0, the default,
// keeps none.
void DuiSetSpareItems(ISkinObjResBase* list, int count);
// Makes up to `count` rows of the kind's template ahead, as spare rows (within the
// count above), so a later insert finds them made; a list refilled at every key calls it
// a few rows at a time while the user does nothing. Returns the spare rows of that
// template the list then holds.
int DuiMakeSpareItems(ISkinObjResBase* list, int kind, int count);
