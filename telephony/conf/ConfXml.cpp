/*
 * Turns conference records into the XML text of a create request, and the service's XML answers
 * and pushes back into records. The readers share small helpers that give an empty string for a
 * missing attribute or text, so an incomplete answer leaves plain default values rather than
 * stopping the read. Some values come as child elements or participator attributes, others packed
 * into one text that is split on separators or read as key-value pairs. Nothing is kept between
 * calls, and the caller supplies both the element and the record to fill.
 */
#include "telephony/conf/ConfXml.h"

#include <string>

#include "core/containers/KeyValueMap.h"
#include "core/text/IsoTime.h"
#include "core/xml/XmlRead.h"
#include "core/xml/XmlWrite.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtoHelpers.h"

namespace {

// A null element and an absent attribute both give an empty string, so callers cannot tell either
// from an attribute that is present but empty.
CString Attr(const TiXmlElement* element, const char* name) {
  const char* value = element ? element->Attribute(name) : nullptr;
  return value ? Utf8ToCString(value) : CString();
}

int AttrInt(const TiXmlElement* element, const char* name) {
  return AtoiText(element ? element->Attribute(name) : nullptr);
}

CString ChildText(const TiXmlElement* element, const char* name) {
  CString text;
  GetChildText(element, name, text);
  return text;
}

// The text of the element itself (GetChildText's rule: a first text node).
CString OwnText(const TiXmlElement* element) {
  const char* text = element ? element->GetText() : nullptr;
  return text ? Utf8ToCString(text) : CString();
}

int TextInt(const CString& text) { return AtoiText(CStringToUtf8(text).c_str()); }

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and a trailing separator adds an empty last
// piece. Empty text gives one empty piece, so the result has at least one element and callers may
// read index 0 unchecked.
std::vector<CString> Split(const CString& text, char16_t separator) {
  std::vector<CString> parts;
  CString piece;
  for (int i = 0; i < text.GetLength(); ++i) {
    if (text[i] == separator) {
      parts.push_back(piece);
      piece.Empty();
    } else {
      piece += text[i];
    }
  }
  parts.push_back(piece);
  return parts;
}

// The format must hold four %s in the order account, number, name, email. The values are escaped
// one by one, since escaping the finished element would also escape its own markup.
CString ParticipatorElement(const char16_t* format, const ConfMember& member) {
  return CString::Formatted(format, XmlEscape(member.SipAccount), XmlEscape(member.CallNumber),
                            XmlEscape(member.Name), XmlEscape(member.Email));
}

}  // namespace

int ChildInt(const TiXmlElement* element, const char* name) {
  return TextInt(ChildText(element, name));
}

// The members are stored by call number, so the chairman may turn up anywhere in the loop; two
// strings are built and joined at the end to put that element first. If no member has
// ChairmanNumber, the chairman part stays empty and the list starts with the other members.
CString CreateConferencePayload(const ConfInfo& info) {
  CString chairman, others;
  for (const auto& [callNumber, member] : info.Members) {
    if (callNumber == info.ChairmanNumber) {
      chairman = ParticipatorElement(
          u"<participator\t\t\t\t\tsipAccount='%s' callNumber='%s' name='%s' email='%s'/>", member);
    } else {
      others += ParticipatorElement(
          u"<participator\t\t\t\t\t\t\t\t\t   sipAccount='%s' callNumber='%s' name='%s' "
          u"email='%s'/>",
          member);
    }
  }
  // The arguments must follow the order of the placeholders. The participators are already
  // finished markup and go in unescaped, while the free texts are escaped here. The tabs between
  // elements are just whitespace.
  return CString::Formatted(
      u"\t\t<createConference>\t\t\t<type>%d</type>\t\t\t<subject>%s</subject>\t\t\t<startTime>%s"
      u"</startTime>\t\t\t<duration>%d</duration>\t\t\t<callType>%d</callType>\t\t\t<notify>%d"
      u"</notify>\t\t\t<chairmanIn2Active>%s</chairmanIn2Active>\t\t\t<chairmanPWD>%s"
      u"</chairmanPWD>\t\t\t<participatorPWD>%s</participatorPWD>\t\t\t<isRecord>%s</isRecord>"
      u"\t\t\t<media>%d</media>\t\t\t<chatRoomId>%s</chatRoomId>\t\t\t<participators>%s"
      u"</participators>\t\t</createConference>",
      int(info.Type), XmlEscape(info.Subject), XmlEscape(info.StartTime), info.Duration,
      int(info.CallType), int(info.Notify), BoolToText(info.ChairmanIn2Active),
      XmlEscape(info.ChairmanPassword), XmlEscape(info.ParticipatorPassword),
      BoolToText(info.IsRecord), int(info.Media), XmlEscape(info.ChatRoomId), chairman + others);
}

// Fills the ids and leaves out.Code as it was, as do the query and control readers.
void ReadCreateAnswer(const TiXmlElement* element, ConfCreateResult& out) {
  out.SerialNumber = ChildInt(element, "serialNumber");
  out.ConferenceId = ChildText(element, "conferenceId");
  out.ChatRoomId = ChildText(element, "chatRoomId");
}

// Starts from a fresh ConfInfo, so attributes missing from the answer end up with defaults and not
// with values from an earlier read.
void ReadAttributesAnswer(const TiXmlElement* element, ConfInfo& out) {
  out = ConfInfo();
  for (const TiXmlElement* att = element ? element->FirstChildElement("att") : nullptr; att;
       att = att->NextSiblingElement("att")) {
    // Attribute returns null when the name is missing, and a std::string must not be built from
    // null.
    const std::string name = att->Attribute("name") ? att->Attribute("name") : "";
    const CString value = OwnText(att);
    // Names must match exactly, including case, and an unknown one is ignored. The uint8_t casts
    // keep the low eight bits, so a value of 256 would be stored as 0.
    if (name == "ConfSeq")
      out.SerialNumber = TextInt(value);
    else if (name == "ConfID")
      out.ConferenceId = value;
    else if (name == "ConfType")
      out.Type = uint8_t(TextInt(value));
    else if (name == "Theme")
      out.Subject = value;
    else if (name == "IsAutoCall")
      out.CallType = uint8_t(TextInt(value));
    else if (name == "StartTime")
      out.StartTime = value;
    else if (name == "Duration")
      out.Duration = TextInt(value);
    else if (name == "NotifyType")
      out.Notify = uint8_t(TextInt(value));
    else if (name == "PreNotifyTime")
      out.PreNotifyTime = TextInt(value);
    else if (name == "MasterAccessedEnable")
      out.ChairmanIn2Active = uint8_t(TextInt(value));
    else if (name == "MasterPassword")
      out.ChairmanPassword = value;
    else if (name == "MemberPasswordEnable")
      out.MemberPasswordEnable = uint8_t(TextInt(value));
    else if (name == "MemberPassword")
      out.ParticipatorPassword = value;
    else if (name == "RUVGroupID")
      out.ChatRoomId = value;
    else if (name == "MemberList") {
      // Members are separated by semicolons and their fields by commas, in the order account,
      // number, name, email. "a,1,Ann;b,2;" gives two members, the second without name and email;
      // the empty piece after the last semicolon is skipped.
      for (const CString& entry : Split(value, u';')) {
        if (entry.IsEmpty()) continue;
        const std::vector<CString> fields = Split(entry, u',');
        ConfMember member;
        member.SipAccount = fields[0];
        if (fields.size() > 1) member.CallNumber = fields[1];
        if (fields.size() > 2) member.Name = fields[2];
        if (fields.size() > 3) member.Email = fields[3];
        out.AddMember(member);
      }
    }
  }
}

// Replaces the whole list. Key is not set here, as the answer's conferences are known by id and
// serial number.
void ReadListAnswer(const TiXmlElement* element, std::vector<ConfInfo>& out) {
  out.clear();
  for (const TiXmlElement* c = element ? element->FirstChildElement("conference") : nullptr; c;
       c = c->NextSiblingElement("conference")) {
    ConfInfo info;
    info.ConferenceId = ChildText(c, "confId");
    info.SerialNumber = ChildInt(c, "serialNumber");
    info.Duration = ChildInt(c, "duration");
    const int status = ChildInt(c, "status");
    // A status outside 1 to 4 counts as 4, one of the two states the agent treats as over: 2 stays
    // 2, while 0 or 7 becomes 4.
    info.State = status >= 1 && status <= 4 ? status : 4;
    info.Subject = ChildText(c, "theme");
    info.Begin = IsoTextToCTime(ChildText(c, "startTime"));
    info.End = IsoTextToCTime(ChildText(c, "endTime"));
    const TiXmlElement* list = c->FirstChildElement("participators");
    for (const TiXmlElement* p = list ? list->FirstChildElement("participator") : nullptr; p;
         p = p->NextSiblingElement("participator")) {
      ConfMember member;
      member.SipAccount = Attr(p, "sipAccount");
      member.CallNumber = Attr(p, "callNumber");
      // The list numbers roles one lower than ConfMember does, so a sent role of 1 becomes 2, the
      // value tested below for the chairman.
      member.Role = uint8_t(AttrInt(p, "role") + 1);
      member.State = 1;
      if (member.Role == 2) {
        info.ChairmanNumber = member.CallNumber;
        // Assigning through the map replaces a member already stored under this number, so the
        // chairman's entry wins over an earlier one.
        info.Members[member.CallNumber] = member;
      } else {
        info.AddMember(member);
      }
    }
    out.push_back(info);
  }
}

// Members are added to what out.Members already holds, so pass a fresh result. The role is stored
// as sent, without the shift the list reader makes.
void ReadQueryAnswer(const TiXmlElement* element, ConfQueryResult& out) {
  out.SerialNumber = ChildInt(element, "serialNumber");
  out.Type = ChildInt(element, "type");
  out.State = ChildInt(element, "state");
  out.ConferenceId = ChildText(element, "conferenceId");
  out.Subject = ChildText(element, "subject");
  out.Chairman = ChildText(element, "chairman");
  out.ChatRoomId = ChildText(element, "chatRoomId");
  const TiXmlElement* list = element ? element->FirstChildElement("participators") : nullptr;
  for (const TiXmlElement* p = list ? list->FirstChildElement("participator") : nullptr; p;
       p = p->NextSiblingElement("participator")) {
    ConfMember member;
    member.Id = AttrInt(p, "id");
    member.Role = uint8_t(AttrInt(p, "role"));
    member.State = uint8_t(AttrInt(p, "state"));
    member.SipAccount = Attr(p, "sipAccount");
    member.CallNumber = Attr(p, "callNumber");
    member.Name = Attr(p, "name");
    // emplace keeps the first entry when two participators share a call number, including two with
    // an empty one.
    out.Members.emplace(member.CallNumber, member);
  }
}

void ReadControlAnswer(const TiXmlElement* element, ConfControlResult& out) {
  // The element name is spelled this way in the protocol as this code reads it; the readers look
  // it up literally, so correcting the spelling here would stop the values from being found.
  KeyValueMap map(ChildText(element, "attibutes"));
  CString key, value;
  while (map.Next(key, value)) out.Values.emplace_back(key, value);
}

// The ids and the state are child elements of their own, while start time, theme and pre-notify
// time come as key-value text in one further child.
void ReadConferenceState(const TiXmlElement* element, ConfStateEvent& out) {
  out.ConferenceId = ChildText(element, "conferenceId");
  out.SerialNumber = ChildInt(element, "serialNumber");
  out.State = ChildInt(element, "state");
  const KeyValueMap map(ChildText(element, "attibutes"));
  map.Get(u"StartTime", out.StartTime);
  map.Get(u"Theme", out.Theme);
  map.Get(u"PreNotifyTime", out.PreNotifyTime);
}

// Reads the one member the push is about from its participator child. No email or contact id is
// filled in, which is why the agent puts its stored ones back after copying this member over a
// known one.
void ReadConferenceMemberState(const TiXmlElement* element, ConfMemberStateEvent& out) {
  out.SerialNumber = ChildInt(element, "serialNumber");
  out.ConferenceId = ChildText(element, "conferenceId");
  out.OnlineCount = ChildText(element, "onlineCount");
  out.Member.Id = GetParticipatorAttrInt(element, "id");
  out.Member.Role = uint8_t(GetParticipatorAttrInt(element, "role"));
  out.Member.State = uint8_t(GetParticipatorAttrInt(element, "state"));
  FindChildAttribute(element, "sipAccount", "participator", out.Member.SipAccount);
  FindChildAttribute(element, "callNumber", "participator", out.Member.CallNumber);
  FindChildAttribute(element, "name", "participator", out.Member.Name);
}
