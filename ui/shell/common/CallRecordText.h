#pragma once
// What the call list and the call-detail window show of stored call records: which
// records are listed without the tenant's voice gateway, the duration and start-time
// texts and the type pictures. UI thread.

#include <cstdint>
#include <vector>

#include "platform/base/CString.h"
#include "telephony/call/CallStateInfo.h"

// The number is the extension (long or short form) of the member the directory finds
// for it.
bool IsMemberExtension(const CString& number);
// Drops every record whose number is not a member's extension.
void RemoveNonExtensionRecords(std::vector<CallStateInfo>& records);
// The tenant's voice gateway is enabled for this login.
bool CallGatewayEnabled();
// "时长 : 01时00分00秒" / "时长 : 59分59秒".
CString FormatCallDuration(int seconds);
// "3月5日 星期四 09:07" in local time.
CString FormatCallRecordTime(int64_t startTime);
// The skin picture of a record type: missed, answered incoming, or outgoing.
const char16_t* CallTypeImageName(int type);
