/*
 * Turns stored call records into list text and pictures, and filters out records whose number is
 * not a member's extension. The number test goes from number to JID to extension with the display
 * helpers; the formatting functions keep no state.
 */
#include "ui/shell/common/CallRecordText.h"

#include <Poco/DateTime.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Timestamp.h>

#include <algorithm>

#include "core/module/ModuleRegistry.h"
#include "session/records/TenementInfo.h"
#include "session/usersession/IData_UserSession.h"
#include "telephony/agent/AgentHelpers.h"
#include "ui/shell/common/DisplayHelpers.h"

bool IsMemberExtension(const CString& number) {
  const CString jid = FindAccountByNumber(number);
  if (jid.IsEmpty()) return false;
  const CString full = GetExtensionByJid(jid, 0);
  if (full.IsEmpty()) return false;
  // The prefix is stripped from a copy so that both forms can be compared: the number as stored
  // and the extension as dialled.
  CString shortForm = full;
  StripDialPrefix(shortForm);
  return number == full || number == shortForm;
}

void RemoveNonExtensionRecords(std::vector<CallStateInfo>& records) {
  records.erase(std::remove_if(records.begin(), records.end(),
                               [](const CallStateInfo& r) { return !IsMemberExtension(r.Number); }),
                records.end());
}

bool CallGatewayEnabled() {
  // With no session module registered the gateway counts as disabled.
  auto* data = GetModule<IData_UserSession>();
  return data && IsVoiceGatewayEnabled(data->GetTenementInfo());
}

CString FormatCallDuration(int seconds) {
  seconds = std::max(0, seconds);
  CString length;
  // Hours appear only from 3600 seconds on: 3725 gives 01, 02 and 05, while 125 gives just 02 and
  // 05. Negative input was raised to 0 above.
  if (seconds >= 3600) {
    length.Format(u"%02d时%02d分%02d秒", seconds / 3600, seconds % 3600 / 60, seconds % 60);
  } else {
    length.Format(u"%02d分%02d秒", seconds / 60, seconds % 60);
  }
  return CString(u"时长 : ") + length;
}

CString FormatCallRecordTime(int64_t startTime) {
  static const char16_t* kWeekdays[] = {u"星期日", u"星期一", u"星期二", u"星期三",
                                        u"星期四", u"星期五", u"星期六"};
  const Poco::LocalDateTime local(Poco::DateTime(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(startTime))));
  CString text;
  // Poco counts weekdays from 0 for Sunday, which is why the table starts with Sunday.
  text.Format(u"%d月%d日 %s %02d:%02d", local.month(), local.day(), kWeekdays[local.dayOfWeek() % 7],
              local.hour(), local.minute());
  return text;
}

const char16_t* CallTypeImageName(int type) {
  switch (type) {
    case 0: return u"lgo_main_callrecord_innormal";
    case 1: return u"lgo_main_callrecord_inmissed";
    default: return u"lgo_main_callrecord_outnormal";
  }
}
