/*
 * Turns the organisation service's answer elements into result records. The readers work only on
 * the element and record they are given and keep no state, which lets CProto_Org run
 * FindVCardPayload and ReadVCards on a task thread. They take a null element as nothing to read
 * and leave the record's Code to the caller.
 */
#include "org/proto/OrgAnswerParse.h"

#include <cstring>

#include "core/xml/XmlRead.h"
#include "org/records/ContactEntries.h"
#include "platform/base/TextConv.h"

namespace {

// A missing element or attribute gives an empty string, so callers cannot tell a missing attribute
// from an empty one.
CString Attr(const TiXmlElement* element, const char* name) {
  const char* value = element ? element->Attribute(name) : nullptr;
  return value ? Utf8ToCString(value) : CString();
}

CString ChildText(const TiXmlElement* element, const char* child) {
  CString out;
  GetChildText(element, child, out);
  return out;
}

}  // namespace

void ReadDepartment(const TiXmlElement* element, Department& out) {
  // Reset first, so that a reused record keeps nothing from an earlier department, even when
  // element is null.
  out = Department();
  if (!element) return;
  out.Id = Attr(element, "id");
  out.Name = Attr(element, "name");
  out.ParentId = Attr(element, "parentId");
  out.Version = Attr(element, "orgVersion");
  out.MemberCount = AtoiText(element->Attribute("memberCount"));
  const char* visible = element->Attribute("memberVisible");
  // Only the exact text "true" makes members visible; a missing attribute counts as 0.
  out.MemberVisible = visible && std::strcmp(visible, "true") == 0 ? 1 : 0;
}

// Appends to out without clearing it, and reads direct department children only, not nested ones.
void ReadDepartmentChildren(const TiXmlElement* element, std::vector<Department>& out) {
  if (!element) return;
  for (const TiXmlElement* d = element->FirstChildElement("department"); d;
       d = d->NextSiblingElement("department")) {
    Department department;
    ReadDepartment(d, department);
    out.push_back(std::move(department));
  }
}

void ReadTenement(const TiXmlElement* payload, OrgTenementResult& out) {
  TenementInfo& t = out.Tenement;
  t = TenementInfo();
  out.Departments.clear();
  // The id child decides whether there is a tenant at all: without it the record stays reset and
  // Valid is not set.
  if (!payload || !payload->FirstChildElement("id")) return;
  t.Valid = 1;
  t.Id = ChildText(payload, "id");
  t.SipCode = ChildText(payload, "sipCode");
  t.Name = ChildText(payload, "name");
  t.ShortName = ChildText(payload, "shortName");
  // The service spells the element this way.
  t.IsVoiceGatewayEnabled = ChildText(payload, "isVoiceGatawayEnabled") == u"false" ? 0 : 1;
  for (const TiXmlElement* e = payload->FirstChildElement("superAdmin"); e;
       e = e->NextSiblingElement("superAdmin")) {
    // An empty superAdmin element is kept as an empty string, so the list has one entry per
    // element.
    t.SuperAdmins.push_back(e->GetText() ? Utf8ToCString(e->GetText()) : CString());
  }
  for (const TiXmlElement* e = payload->FirstChildElement("admin"); e;
       e = e->NextSiblingElement("admin")) {
    t.Admins.push_back(e->GetText() ? Utf8ToCString(e->GetText()) : CString());
  }
  // An answer without departments passes null here, which leaves the list empty.
  ReadDepartmentChildren(payload->FirstChildElement("departments"), out.Departments);
}

void ReadDepartmentUsers(const TiXmlElement* payload, OrgDepartmentUsersResult& out) {
  out.Departments.clear();
  if (!payload) return;
  for (const TiXmlElement* d = payload->FirstChildElement("department"); d;
       d = d->NextSiblingElement("department")) {
    DepartmentUsers users;
    users.DepartmentId = Attr(d, "id");
    for (const TiXmlElement* u = d->FirstChildElement("user"); u;
         u = u->NextSiblingElement("user")) {
      users.Users.push_back({Attr(u, "jid"), Attr(u, "modificationDate")});
    }
    out.Departments.push_back(std::move(users));
  }
}

void ReadVCards(const TiXmlElement* payload, OrgVCardsResult& out) {
  out.Members.clear();
  if (!payload) return;
  for (const TiXmlElement* u = payload->FirstChildElement("user"); u;
       u = u->NextSiblingElement("user")) {
    OrgMember member;
    member.SetId(Attr(u, "jid"));
    member.SetVersion(Attr(u, "modification"));
    // The version decides the kind: a member carrying kDigestVersion gets 0, any other version,
    // even an empty one, gets 1. It must be set before this line.
    member.Kind = member.Version() == kDigestVersion ? 0 : 1;
    // A user without a vCard element is still listed, with its id and version.
    if (const TiXmlElement* card = u->FirstChildElement("vCard")) member.ReadVCard(card);
    out.Members.push_back(std::move(member));
  }
}

void ReadHeadImg(const TiXmlElement* payload, OrgHeadImgResult& out) {
  if (!payload) return;
  for (const TiXmlElement* u = payload->FirstChildElement("user"); u;
       u = u->NextSiblingElement("user")) {
    const TiXmlElement* photo = u->FirstChildElement("PHOTO");
    // A user without a photo is passed over and leaves the fields as they were.
    if (!photo) continue;
    out.Type = ChildText(photo, "TYPE");
    out.BinVal = ChildText(photo, "BINVAL");
    out.ExtVal = ChildText(photo, "EXTVAL");
  }
}

void ReadChatAvailability(const TiXmlElement* payload, ChatAvailabilityResult& out) {
  out.Users.clear();
  out.ChatRooms.clear();
  if (!payload) return;
  // Walks all children in one pass because the two kinds may be mixed; other tags are skipped.
  for (const TiXmlElement* e = payload->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const char* tag = e->Value();
    const bool user = std::strcmp(tag, "withUser") == 0;
    if (!user && std::strcmp(tag, "withChatRoom") != 0) continue;
    const char* available = e->Attribute("isAvailable");
    // Available unless the service says exactly "false": "true", a missing attribute or any other
    // text gives 1.
    ChatAvailability entry{Attr(e, "jid"),
                           available && std::strcmp(available, "false") == 0 ? 0 : 1};
    (user ? out.Users : out.ChatRooms).push_back(std::move(entry));
  }
}

// Takes the path iq, wyExtension, getVCard, and only for type "result". An error answer gives
// null, and ParseVCardsTask then leaves Code at -1.
const TiXmlElement* FindVCardPayload(const TiXmlElement* iq) {
  if (!iq || std::strcmp(iq->Value(), "iq") != 0) return nullptr;
  const char* type = iq->Attribute("type");
  if (!type || std::strcmp(type, "result") != 0) return nullptr;
  const TiXmlElement* extension = iq->FirstChildElement("wyExtension");
  return extension ? extension->FirstChildElement("getVCard") : nullptr;
}
