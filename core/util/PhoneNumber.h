#pragma once

#include "platform/base/CString.h"

// Eleven digits beginning with 13, 14, 15, 17 or 18, and nothing else.
bool IsMobileNumber(const CString& text);

// Keeps only "0"-"9", "#", "*", "+" and "-", in their order.
CString FilterDialChars(const CString& text);

// The dialling form: a conference number (holding "met") unchanged; else a
// leading "+86" becomes "0", the "-"-separated groups are joined, and the
// dial pause ",,," follows every group of 7 or 8 characters but the last.
CString NormalizeDialNumber(const CString& number);
