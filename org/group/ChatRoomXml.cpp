/*
 * Builds the XML text of the room requests and reads room answers and pushes into plain records.
 * The builders fill fixed templates, escaping the subjects, descriptions and room JIDs they
 * insert. The readers look elements up through small helpers in which something missing becomes an
 * empty value, so a malformed push yields a sparse record and not an error. ParseChatRoomElement
 * serves both getById and creation pushes, while the other pushes each fill a smaller record. No
 * state is kept between calls.
 */
#include "org/group/ChatRoomXml.h"

#include <algorithm>

#include "core/pinyin/IHz2Py.h"
#include "core/text/IsoTime.h"
#include "core/xml/XmlRead.h"
#include "core/xml/XmlWrite.h"
#include "session/records/JidParts.h"

namespace {

// Accepts a null element, so lookups can be chained without checks. A missing attribute and an
// empty one look the same to the caller.
CString Attr(const TiXmlElement* e, const char* name) {
  const char* v = e ? e->Attribute(name) : nullptr;
  return v ? CString(v) : CString();
}

CString ChildText(const TiXmlElement* e, const char* child) {
  CString out;
  GetChildText(e, child, out);
  return out;
}

const TiXmlElement* Child(const TiXmlElement* e, const char* name) {
  return e ? e->FirstChildElement(name) : nullptr;
}

// Room records and update pushes take everything but "false" as on.
int OnUnlessFalse(const TiXmlElement* privileges, const char* name) {
  // An empty text gives 1 here but 0 in OnOnlyIfTrue. The two must stay separate, or a push that
  // leaves a right unstated would switch it the other way.
  return ChildText(privileges, name) == u"false" ? 0 : 1;
}

// Administrator pushes take only "true" as on.
int OnOnlyIfTrue(const TiXmlElement* privileges, const char* name) {
  return ChildText(privileges, name) == u"true" ? 1 : 0;
}

// Cuts the resource off the JID, so "a@d/pc" becomes "a@d" and can be compared with a user's bare
// JID.
CString BareAttr(const TiXmlElement* e, const char* child) {
  return BareJidOf(Attr(Child(e, child), "jid"));
}

CString Flag(bool on) { return on ? u"true" : u"false"; }

CString UserList(const std::vector<CString>& jids) {
  CString out;
  AppendAttrElements(u"user", u"jid", jids, out);
  return out;
}

// Replaces what out held; a null list leaves it empty. A user element without a jid still adds an
// entry, an empty string.
void UserJids(const TiXmlElement* list, std::vector<CString>& out) {
  out.clear();
  for (const TiXmlElement* u = Child(list, "user"); u; u = u->NextSiblingElement("user"))
    out.push_back(Attr(u, "jid"));
}

// The format must contain exactly one %s, placed inside a quoted attribute. The escaping keeps a
// quote in the JID from ending that attribute early.
CString RoomOnly(const char16_t* format, const CString& roomJid) {
  return CString::Formatted(format, XmlEscape(roomJid));
}

}  // namespace

CString CreateChatRoomPayload(const CString& subject, const CString& description,
                              const std::vector<CString>& invite, bool applyAdmin) {
  return CString::Formatted(
      u"\t\t\t<createChatRoom>\t\t\t\t<subject>%s</subject>\t\t\t\t<description>%s</description>"
      u"\t\t\t\t<inviteUsers>%s</inviteUsers>\t\t\t\t<applyAdmin>%s</applyAdmin>\t\t\t"
      u"</createChatRoom>",
      XmlEscape(subject), XmlEscape(description), UserList(invite), Flag(applyAdmin));
}

// Every field is sent each time, changed or not, so the caller has to fill in the current subject,
// description and rights as well. An update that leaves CanInvite at its default of 1 sends "true"
// even if inviting was off before. Any nonzero value counts as on.
CString UpdateChatRoomPayload(const ChatRoomUpdate& u) {
  return CString::Formatted(
      u"\t\t\t\t<updateChatRoom>\t\t\t\t\t<chatRoom jid='%s'>\t\t\t\t\t\t<subject>%s</subject>"
      u"\t\t\t\t\t\t<description>%s</description>\t\t\t\t\t\t<inviteUsers>%s</inviteUsers>"
      u"\t\t\t\t\t\t<removeUsers>%s</removeUsers>\t\t\t\t\t\t<privileges>\t\t\t\t\t\t\t"
      u"<isMemberInviteEnabled>%s</isMemberInviteEnabled>\t\t\t\t\t\t\t"
      u"<isMemberExitEnabled>%s</isMemberExitEnabled>\t\t\t\t\t\t</privileges>\t\t\t\t\t"
      u"</chatRoom>\t\t\t\t</updateChatRoom>",
      XmlEscape(u.RoomJid), XmlEscape(u.Subject), XmlEscape(u.Description),
      UserList(u.InviteUsers), UserList(u.RemoveUsers), Flag(u.CanInvite != 0),
      Flag(u.CanExit != 0));
}

CString ExitChatRoomPayload(const CString& roomJid) {
  return RoomOnly(
      u"<exitChatRoom>\t\t\u3000\u3000\t\t\t\t<chatRoom jid='%s' />\t\t\t\t\t\t</exitChatRoom>",
      roomJid);
}

CString DelChatRoomPayload(const CString& roomJid) {
  return RoomOnly(u"<delChatRoom>\t\t\t\t\t  <chatRoom jid='%s' />\t\t\t\t\t  </delChatRoom>",
                  roomJid);
}

CString ApplyAdminPayload(const CString& roomJid) {
  return RoomOnly(u"<applyAdmin>\t\t\t\t\t  <chatRoom jid='%s' />\t\t\t\t\t  </applyAdmin>",
                  roomJid);
}

CString GiveUpAdminPayload(const CString& roomJid) {
  return RoomOnly(u"<giveUpAdmin>\t\t\t\t\t\t\t<chatRoom jid='%s' />\t\t\t\t\t</giveUpAdmin>",
                  roomJid);
}

// An empty list of rooms still gives a getById element, with nothing in it.
CString GetByIdPayload(const std::vector<RoomTimestamp>& rooms) {
  CString items;
  for (const RoomTimestamp& r : rooms) {
    items += CString::Formatted(
        u"<chatRoom jid='%s'><localTimestamp>%s</localTimestamp></chatRoom>",
        XmlEscape(r.RoomJid), XmlEscape(CTimeToIsoText(r.ModifyDate, 999)));
  }
  return CString::Formatted(u"<getById>%s</getById>", items);
}

// Returns 1 for a full record and 0 for a bare mention of the room. After 0 only Id and CreateDate
// have been set, and the rest of out is as the caller passed it.
int ParseChatRoomElement(const TiXmlElement* room, GroupInfo& out, IHz2Py* pinyin) {
  out.Id = Attr(room, "jid");
  const TiXmlElement* users = Child(room, "users");
  // The presence of the users element decides, not its content: an empty one makes a full record
  // of a room without members.
  if (!users) {
    out.CreateDate = 0;
    return 0;
  }
  out.Subject = ChildText(room, "subject");
  // Cleared even when there is no pinyin module, so the lists cannot belong to an earlier subject.
  out.PyFull.clear();
  out.PyHead.clear();
  if (pinyin) pinyin->TextToPinyin(out.Subject.GetString(), out.PyFull, out.PyHead, 0);
  out.Desc = ChildText(room, "description");
  out.CreateDate = IsoTextToCTime(ChildText(room, "creationDate"));
  out.ModifyDate = IsoTextToCTime(ChildText(room, "modificationDate"));
  const TiXmlElement* privileges = Child(room, "privileges");
  out.CanInvite = OnUnlessFalse(privileges, "isMemberInviteEnabled");
  out.CanExit = OnUnlessFalse(privileges, "isMemberExitEnabled");
  out.Members.clear();
  for (const TiXmlElement* u = Child(users, "user"); u; u = u->NextSiblingElement("user")) {
    const CString jid = Attr(u, "jid");
    out.Members.push_back(jid);
    // If nobody has the admin role, AdminId keeps the value it came in with, so pass a fresh
    // record; if several do, the last one wins. Members are kept as sent, repeats included.
    if (Attr(u, "role") == u"admin") out.AdminId = jid;
  }
  return 1;
}

// Sorts the requested rooms by how the server answered. Asked for a, b and c, with a sent in full
// and b without users, it puts a in Rooms, b in Unchanged and c in Missing. The lists are appended
// to, so out should start empty.
void ReadGetById(const TiXmlElement* getById, const std::vector<CString>& requested,
                 ChatRoomQueryResult& out, IHz2Py* pinyin) {
  std::vector<CString> left = requested;
  for (const TiXmlElement* r = Child(getById, "chatRoom"); r; r = r->NextSiblingElement("chatRoom")) {
    GroupInfo room;
    if (ParseChatRoomElement(r, room, pinyin)) {
      out.Rooms.push_back(room);
    } else {
      out.Unchanged.push_back(room.Id);
    }
    // Removes every copy of the id, so a room requested twice does not end up in Missing after one
    // mention. A room that was not requested is still added to the lists above.
    std::erase(left, room.Id);
  }
  out.Missing.insert(out.Missing.end(), left.begin(), left.end());
}

// The operator keeps its resource here, while the other push readers cut it off. Whether the room
// was a full record is not reported, so room may hold little more than its Id.
void ReadCreatePush(const TiXmlElement* push, CString& op, GroupInfo& room, IHz2Py* pinyin) {
  op = Attr(Child(push, "operator"), "jid");
  ParseChatRoomElement(Child(push, "chatRoom"), room, pinyin);
}

// Leaves the Old fields alone, since the push carries only the new values. A push without
// inviteUsers or removeUsers gives empty lists.
void ReadUpdatePush(const TiXmlElement* push, ChatRoomUpdateEvent& out) {
  out.Operator = BareAttr(push, "operator");
  const TiXmlElement* room = Child(push, "chatRoom");
  out.RoomJid = Attr(room, "jid");
  out.Subject = ChildText(room, "subject");
  out.Description = ChildText(room, "description");
  out.ModifyDate = IsoTextToCTime(ChildText(room, "modificationDate"));
  const TiXmlElement* privileges = Child(room, "privileges");
  out.CanInvite = OnUnlessFalse(privileges, "isMemberInviteEnabled");
  out.CanExit = OnUnlessFalse(privileges, "isMemberExitEnabled");
  UserJids(Child(room, "inviteUsers"), out.InviteUsers);
  UserJids(Child(room, "removeUsers"), out.RemoveUsers);
}

// The paths begin with removeChatRoom, so push has to be that element itself and not its parent.
void ReadRemovePush(const TiXmlElement* push, CString& op, CString& roomJid) {
  CString full;
  XPathText(push, full, "/removeChatRoom/operator/@jid");
  op = BareJidOf(full);
  XPathText(push, roomJid, "/removeChatRoom/chatRoom/@jid");
}

// Serves exits and deletions alike; the record does not say which one it was, so the caller must
// know from the tag.
void ReadRoomEventPush(const TiXmlElement* push, ChatRoomEvent& out) {
  out.Operator = BareAttr(push, "operator");
  const TiXmlElement* room = Child(push, "chatRoom");
  out.RoomJid = Attr(room, "jid");
  out.ModifyDate = IsoTextToCTime(ChildText(room, "modificationDate"));
}

void ReadAdminPush(const TiXmlElement* push, ChatRoomAdminEvent& out) {
  out.Operator = BareAttr(push, "operator");
  const TiXmlElement* room = Child(push, "chatRoom");
  out.RoomJid = Attr(room, "jid");
  out.ModifyDate = IsoTextToCTime(ChildText(room, "modificationDate"));
  const TiXmlElement* privileges = Child(room, "privileges");
  // A right counts as on only when the push says "true"; the same empty text in an update push
  // would count as on.
  out.CanInvite = OnOnlyIfTrue(privileges, "isMemberInviteEnabled");
  out.CanExit = OnOnlyIfTrue(privileges, "isMemberExitEnabled");
}
