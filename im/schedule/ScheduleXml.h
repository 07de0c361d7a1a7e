#pragma once
// Text forms of the schedule service ("wyschedule", base + "/ruv/schedule").
// Times are decimal seconds since 1970 (UTC), so any time zone reads them alike;
// every value is escaped (XmlEscape). Stateless; any thread.
//
//   <schedule id creator time remindType remindBefore>
//     <content>text</content><receiver jid/>...
//   </schedule>
// Requests (answered with the same tag holding the schedule(s) as stored):
//   set <addSchedule><schedule time><content/><receiver/>...</schedule></addSchedule>
//   get <getSchedule id/>
//   get <queryMonth start end/>            schedules with start <= time < end
//   set <updateRemind id remindType remindBefore/>   the user's own reminder
//   set <updateSchedule><schedule id time>...</schedule></updateSchedule>  creator only
//   set <deleteSchedule id/>                creator only; answered empty
// Pushes (wyEvent from the service): addSchedule, updateSchedule (a schedule
// element each, with the receiver's own reminder), deleteSchedule id.

#include <string>

#include "im/schedule/ScheduleRecords.h"
#include "session/proto/ProtocolConstants.h"

class TiXmlElement;

inline constexpr char16_t kServiceSchedule[] = u"wyschedule";
inline constexpr char16_t kNsSchedule[] = ZALVO_NAMESPACE_BASE u"/ruv/schedule";

// The schedule element; without the id and reminder attributes when withId is false
// (a new schedule: the server gives the id, and every receiver's reminder starts off).
CString ScheduleElement(const ScheduleItem& item, bool withId);
// Fills the record from a schedule element (Detail 1). False without an id or with a
// time that is not a whole number.
bool ReadScheduleElement(const TiXmlElement* element, ScheduleItem& out);

CString AddSchedulePayload(const ScheduleItem& item);
CString GetSchedulePayload(const CString& id);
CString QueryMonthPayload(int64_t start, int64_t end);
CString UpdateRemindPayload(const CString& id, int32_t remindType, int32_t remindBefore);
CString UpdateSchedulePayload(const ScheduleItem& item);
CString DeleteSchedulePayload(const CString& id);

// A whole decimal number (optional "-"), nothing else; false otherwise.
bool ParseInt64(const char* text, int64_t& out);
