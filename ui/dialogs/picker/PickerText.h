#pragma once
// Width units of the skin's short text fields: 1 for a character up to U+00FF, 2 for
// any other. UI thread.

#include "platform/base/CString.h"

int WidthUnits(const CString& text);
// The text shortened from its end until it fits.
CString CutToWidthUnits(const CString& text, int units);
