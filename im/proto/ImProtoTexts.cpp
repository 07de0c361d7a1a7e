/*
 * Builds the XML text of archive queries, the read marker and the offline request, and reads a
 * processed element back into ids and conversations. The builders fill fixed templates with
 * CString formatting and escape ids and JIDs first, so a quote or angle bracket in them can't
 * break the stanza. Nothing is kept between calls.
 */
#include "im/proto/ImProtoTexts.h"

#include "core/text/LocalDateTimes.h"
#include "core/xml/XmlRead.h"
#include "core/xml/XmlWrite.h"
#include "im/proto/IProto_Im.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"

namespace {

// The placeholders are filled by position, so their order and types must match the argument list
// in BuildQueryArchivePayload.
constexpr char16_t kQueryArchiveFormat[] =
    u"\t\t<queryArchive>\t\t\t<startTime>%s</startTime>\t\t\t<endTime>%s</endTime>\t\t\t%s"
    u"\t\t\t<isASC>%s</isASC>\t\t\t<startIndex>%d</startIndex>\t\t\t<maxNumber>%d</maxNumber>"
    u"\t\t\t%s\t\t\t<onlyUnProcessed>%s</onlyUnProcessed>\t\t</queryArchive>";

constexpr char16_t kProcessedFormat[] =
    u"\t\t<message to='%s.%s' type='normal' id='%s' from='%s'>\t\t\t<wyEvent xmlns='%s'>"
    u"\t\t\t\t<processed %s %s>%s%s</processed>\t\t\t</wyEvent>\t\t</message>";

// Only the values are escaped; the tag goes in as it is and must be a plain element name.
void AppendTextElements(const char16_t* tag, const std::vector<CString>& values, CString& out) {
  for (const CString& v : values) out.AppendFormat(u"<%s>%s</%s>", tag, XmlEscape(v), tag);
}

// An element without text still adds an empty string, so the list keeps one entry per element.
void AppendChildTexts(const TiXmlElement* parent, const char* tag, std::vector<CString>& out) {
  for (const TiXmlElement* e = parent->FirstChildElement(tag); e; e = e->NextSiblingElement(tag)) {
    const char* text = e->GetText();
    out.push_back(text ? Utf8ToCString(text) : CString());
  }
}

}  // namespace

Poco::LocalDateTime ArchiveQuery::NoEnd() { return MaxLocalDateTime(); }

CString BuildQueryArchivePayload(const ArchiveQuery& query, bool endIsOpen) {
  Poco::LocalDateTime start = query.StartTime;
  // Timespan counts microseconds, so this adds one millisecond: a start of 12:00:00.500 is sent as
  // .501, and a query from the last seen message's time begins just after it.
  start += Poco::Timespan(1000);  // the server's start bound is inclusive
  CString with;
  if (!query.With.IsEmpty()) with.Format(u"<with>%s</with>", XmlEscape(query.With));
  // Stays empty for values other than 1 and 2, which leaves the element out and asks for both
  // directions.
  CString direction;
  if (query.Direction == 1)
    direction = u"<inOrOutBound>inbound</inOrOutBound>";
  else if (query.Direction == 2)
    direction = u"<inOrOutBound>outbound</inOrOutBound>";
  return CString::Formatted(kQueryArchiveFormat, LocalDateTimeToIsoText(start),
                            endIsOpen ? CString() : LocalDateTimeToIsoText(query.EndTime), with,
                            BoolToText(query.IsAsc), query.StartIndex, query.MaxNumber, direction,
                            BoolToText(query.OnlyUnprocessed));
}

CString BuildQueryArchivesByIdPayload(const std::vector<CString>& ids) {
  CString inner;
  AppendTextElements(u"messageId", ids, inner);
  return CString::Formatted(u"<queryArchivesById>%s</queryArchivesById>", inner);
}

// The first id and first conversation go out twice, as attribute and as element. Ids a and b
// therefore come back from ReadProcessed as a, a, b, so its callers must bear duplicates.
CString BuildProcessedStanza(const CString& domain, const CString& stanzaId,
                             const CString& fromFullJid, const std::vector<CString>& msgIds,
                             const std::vector<CString>& withs) {
  CString idAttr, withAttr, idElems, withElems;
  if (!msgIds.empty()) idAttr.Format(u" messageId='%s'", XmlEscape(msgIds.front()));
  if (!withs.empty()) withAttr.Format(u" with='%s'", XmlEscape(withs.front()));
  AppendTextElements(u"messageId", msgIds, idElems);
  AppendTextElements(u"with", withs, withElems);
  return CString::Formatted(kProcessedFormat, kServiceMessage, XmlEscape(domain),
                            XmlEscape(stanzaId), XmlEscape(fromFullJid), kNsMessageState, idAttr,
                            withAttr, idElems, withElems);
}

// Both lists are emptied even when the element is null, so old contents never survive a call.
void ReadProcessed(const TiXmlElement* processed, std::vector<CString>& msgIds,
                   std::vector<CString>& withs) {
  msgIds.clear();
  withs.clear();
  if (!processed) return;
  if (const char* id = processed->Attribute("messageId")) msgIds.push_back(Utf8ToCString(id));
  if (const char* with = processed->Attribute("with")) withs.push_back(Utf8ToCString(with));
  AppendChildTexts(processed, "messageId", msgIds);
  AppendChildTexts(processed, "with", withs);
}

CString BuildOfflineRequest(int id) {
  return CString::Formatted(
      u"<iq type='get' id='%d'><query xmlns='http://jabber.org/protocol/disco#info' "
      u"node='http://jabber.org/protocol/offline'/></iq>",
      id);
}
