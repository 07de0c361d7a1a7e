#pragma once
// The recent-call history file "RecordHisrtory.xml" in the user's folder: the 20
// newest call records, newest first, as <root><records type="callRcdHis" count=".."
// ><record sortNum="0">text form</record>...</records></root>. Record texts are in
// the ANSI code page. UI thread.

#include "platform/base/CString.h"
#include "telephony/agent/CallRecords.h"

namespace CallHistoryFile {

inline constexpr char16_t kFileName[] = u"RecordHisrtory.xml";
inline constexpr int kMaxRecords = 20;

// Trims the list to kMaxRecords (dropping the oldest) and writes it; other content of
// an existing file's root stays. Returns the XML save's result.
bool Save(RecordHistory<CallRecordOld>& list, const CString& path);
// Adds the file's records to the list (position 0 first); false when the file, its
// records element or a positive count is missing.
bool Load(RecordHistory<CallRecordOld>& list, const CString& path);

}  // namespace CallHistoryFile
