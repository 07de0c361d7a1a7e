#pragma once

#include <vector>

#include "platform/base/CString.h"

// Reads one delimited record of text from index start into fields (cleared
// first) and returns the index where the next record begins. A field may be
// quoted, with "" standing for one double quote; CR, LF or a pair of them
// ends the record. A record always yields at least one field.
int ParseCsvLine(int start, std::vector<CString>& fields, const CString& text, char16_t delimiter);
