#pragma once
// The IQ text of each pending request of the UC agent layer, by request id, in
// one process-wide map. UI thread only; no locks.

#include "platform/base/CString.h"

// Stores the text under the id; an id already present keeps its old text.
void StorePendingIqText(const CString& text, int id);

// Copies the id's text out and erases it; false (text untouched) when absent.
bool TakePendingIqText(int id, CString& text);
