#pragma once
// The context menu of the kit's edits.

#include "platform/skin/SkinTypes.h"

// An edit's context menu (copy 0, paste 1, delete 2, cut 3, by position); made on
// first use, it then replaces the toolkit's own menu. Null for anything but an edit.
ISkinMenu* DuiGetEditMenu(ISkinObjResBase* edit);
