/*
 * Builds the request payloads of the schedule service as text and turns received schedule elements
 * back into ScheduleItem records. Payloads that carry a whole schedule wrap ScheduleElement; the
 * others format one empty element with its values as attributes. Numbers read back go through
 * ParseInt64: a bad time rejects the element, while a bad reminder value only leaves the record's
 * default.
 */
#include "im/schedule/ScheduleXml.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstdlib>

#include "core/xml/XmlWrite.h"
#include "platform/base/TextConv.h"

bool ParseInt64(const char* text, int64_t& out) {
  if (!text || !*text) return false;
  // strtoll leaves errno alone on success, so a value from an earlier call would make a good
  // number fail.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // Overflow shows in errno, "12x" stops before the terminator and "x" leaves end at text; each
  // fails with out untouched.
  if (errno != 0 || !end || *end != '\0' || end == text) return false;
  out = v;
  return true;
}

CString ScheduleElement(const ScheduleItem& item, bool withId) {
  CString receivers;
  AppendAttrElements(u"receiver", u"jid", item.Receivers, receivers);
  CString head;
  if (withId) {
    head = CString::Formatted(u"<schedule id='%s' creator='%s' time='%lld' remindType='%d' "
                              u"remindBefore='%d'>",
                              XmlEscape(item.Id), XmlEscape(item.Creator),
                              static_cast<long long>(item.Time), item.RemindType,
                              item.RemindBefore);
  } else {
    head = CString::Formatted(u"<schedule time='%lld'>", static_cast<long long>(item.Time));
  }
  return head + MakeXmlElement(u"content", item.Content) + receivers + u"</schedule>";
}

bool ReadScheduleElement(const TiXmlElement* element, ScheduleItem& out) {
  if (!element) return false;
  const char* id = element->Attribute("id");
  int64_t time = 0;
  if (!id || !*id || !ParseInt64(element->Attribute("time"), time)) return false;
  // A fresh record, so a missing reminder takes its default and not what out held before.
  ScheduleItem item;
  item.Id = Utf8ToCString(id);
  item.Time = time;
  const char* creator = element->Attribute("creator");
  item.Creator = creator ? Utf8ToCString(creator) : CString();
  int64_t n = 0;
  if (ParseInt64(element->Attribute("remindType"), n) && n >= 0 && n <= 3)
    item.RemindType = static_cast<int32_t>(n);
  // The range is checked before the narrowing: 3000000000 parses as 64 bits but does not fit
  // int32_t, so it is ignored.
  if (ParseInt64(element->Attribute("remindBefore"), n) && n >= 0 && n <= INT32_MAX)
    item.RemindBefore = static_cast<int32_t>(n);
  if (const TiXmlElement* content = element->FirstChildElement("content")) {
    // GetText gives null for an empty element, which is read as empty content.
    const char* text = content->GetText();
    item.Content = text ? Utf8ToCString(text) : CString();
  }
  for (const TiXmlElement* r = element->FirstChildElement("receiver"); r;
       r = r->NextSiblingElement("receiver")) {
    const char* jid = r->Attribute("jid");
    if (jid && *jid) item.Receivers.push_back(Utf8ToCString(jid));
  }
  item.Detail = 1;
  out = std::move(item);
  return true;
}

CString AddSchedulePayload(const ScheduleItem& item) {
  return u"<addSchedule>" + ScheduleElement(item, false) + u"</addSchedule>";
}

CString GetSchedulePayload(const CString& id) {
  return CString::Formatted(u"<getSchedule id='%s'/>", XmlEscape(id));
}

CString QueryMonthPayload(int64_t start, int64_t end) {
  // The casts match %lld on platforms where int64_t is long.
  return CString::Formatted(u"<queryMonth start='%lld' end='%lld'/>", static_cast<long long>(start),
                            static_cast<long long>(end));
}

CString UpdateRemindPayload(const CString& id, int32_t remindType, int32_t remindBefore) {
  return CString::Formatted(u"<updateRemind id='%s' remindType='%d' remindBefore='%d'/>",
                            XmlEscape(id), remindType, remindBefore);
}

CString UpdateSchedulePayload(const ScheduleItem& item) {
  // With the id go the creator and both reminder values.
  return u"<updateSchedule>" + ScheduleElement(item, true) + u"</updateSchedule>";
}

CString DeleteSchedulePayload(const CString& id) {
  return CString::Formatted(u"<deleteSchedule id='%s'/>", XmlEscape(id));
}
