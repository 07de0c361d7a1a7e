// The frequent contacts and chat rooms of the contacts tab, in the frequent list's order,
// after the public accounts the user administers (and the customer-service account).
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/publicaccount/ICtrl_PublicAccount.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/GroupInfo.h"
#include "session/usersession/IData_UserSession.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/mainwindow/CDovraDlg.h"

namespace {

// Stored as the tag of each list line; the refresh methods read it back to decide which picture or
// text applies.
enum TopKind { kTopMember = 0, kTopRoom = 1, kTopPublic = 2 };

// Falls back to the login data when the organization module is absent or has no id yet; the result
// can still be empty.
CString OwnJid() {
  CString own;
  if (auto* org = GetModule<ICtrl_Org>()) own = org->GetMyJid();
  if (own.IsEmpty()) {
    if (auto* data = GetModule<IData_UserSession>()) own = data->GetLoginInfo().BareJid;
  }
  return own;
}

// Asks the module for the list afresh, so it also finds a room that has no line on screen.
bool IsFrequentRoom(const CString& roomJid) {
  auto* top = GetModule<ICtrl_CmnConversation>();
  if (!top) return false;
  std::vector<TopItem> items;
  top->GetTopList(items);
  for (const TopItem& entry : items) {
    if (entry.Kind == kTopChatRoom && entry.Id == roomJid) return true;
  }
  return false;
}

// The line of exactly this key (the kit's look-up also finds near matches).
ISkinObjResBase* ExactItem(ISkinObjResBase* list, const CString& key) {
  ISkinObjResBase* item = DuiFindItem(list, key);
  return item && DuiGetItemName(item) == key ? item : nullptr;
}

// Takes the key and the kind from the line itself, so the tag must be set before this runs, as
// AppendTopItem does. roomName matters for rooms only.
void FillTopItem(ISkinObjResBase* item, const CString& roomName) {
  const CString key = DuiGetItemName(item);
  ISkinObjResBase* head = DuiFindChild(item, u"LgoHead", true);
  ISkinObjResBase* state = DuiFindChild(item, u"LgoState", true);
  CString name;
  CString describe;
  switch (DuiGetItemTag(item)) {
    case kTopMember: {
      name = GetDisplayName(key);
      auto* org = GetModule<ICtrl_Org>();
      // An unknown member keeps an empty description, which also clears the text of an earlier
      // fill.
      if (const OrgMember* m = org ? org->GetMember(key) : nullptr) describe = GetMemberDepartments(*m);
      SetHeadImage(head, key);
      SetPresenceImage(state, key);
      break;
    }
    case kTopPublic: {
      PublicAccountInfo account;
      if (auto* accounts = GetModule<ICtrl_PublicAccount>()) accounts->GetPublicAccount(key, account);
      name = GetPublicAccountRecordName(account);
      SetPublicAccountHead(key, head);
      DuiSetVisible(state, false);
      break;
    }
    default:
      // The name kept with the frequent entry wins; the group's display name is looked up only
      // when that is empty.
      name = roomName.IsEmpty() ? GetGroupDisplayName(key) : roomName;
      DuiSetImageFile(head, GetInstallRoot() + u"/accounts/head_group.png");
      DuiSetVisible(state, false);
      break;
  }
  DuiSetText(DuiFindChild(item, u"StaName", true), name);
  DuiSetText(DuiFindChild(item, u"StaDescribe", true), describe);
}

// Returns null when no line came of the insertion, so callers test it before filling.
ISkinObjResBase* AppendTopItem(ISkinObjResBase* list, const CString& key, int kind) {
  ISkinObjResBase* item = DuiGetItem(list, DuiInsertItem(list, 0, key));
  if (item) DuiSetItemTag(item, kind);
  return item;
}

}  // namespace

void CDovraDlg::RefreshTopContacts() {
  ISkinObjResBase* list = Element(u"LisTopContacts");
  auto* top = GetModule<ICtrl_CmnConversation>();
  // Leaves before anything is cleared, so the old lines stay when the module is missing or nobody
  // is logged in.
  if (!top || !loggedIn_) return;
  std::vector<TopItem> items;
  top->GetTopList(items);
  // Drawing stays off during the rebuild. No path returns between here and the matching call
  // below, which must stay so or the list would stop painting.
  DuiSetRedraw(list, false);
  DuiRemoveAllItems(list);
  // The accounts the user looks after stand first, in the module's order.
  if (auto* accounts = GetModule<ICtrl_PublicAccount>()) {
    std::vector<PublicAccountInfo> all;
    accounts->GetPublicAccounts(all);
    const CString own = OwnJid();
    const CString service = GetCustomerServiceJid();
    for (const PublicAccountInfo& a : all) {
      // Kept are the service account and the accounts the user administers. An empty service id is
      // never compared, so with none configured only the administered accounts pass.
      if (a.Jid.IsEmpty() || !((!service.IsEmpty() && a.Jid == service) || a.IsAdmin(own))) continue;
      if (ISkinObjResBase* item = AppendTopItem(list, a.Jid, kTopPublic)) FillTopItem(item, CString());
    }
  }
  for (const TopItem& entry : items) {
    const bool room = entry.Kind == kTopChatRoom;
    if (room) {
      // A room the user has left is no longer offered.
      GroupInfo record;
      // A room whose record has not arrived is skipped as well; RefreshTopRoomName adds it once
      // the record is there.
      if (!GetGroupRecord(entry.Id, record) || !record.HasMember(OwnJid())) continue;
    }
    if (ISkinObjResBase* item = AppendTopItem(list, entry.Id, room ? kTopRoom : kTopMember)) {
      // Members get an empty name here because FillTopItem looks theirs up by key.
      FillTopItem(item, room ? entry.Name : CString());
    }
  }
  DuiSetRedraw(list, true);
  DuiRefresh(list);
}

void CDovraDlg::RemoveTopContact(const CString& key) {
  if (!loggedIn_) return;
  ISkinObjResBase* list = Element(u"LisTopContacts");
  DuiSetRedraw(list, false);
  ISkinObjResBase* item = DuiFindItem(list, key);
  // The look-up may return a near match, so the key is compared before removing; otherwise another
  // contact's line could go.
  if (item && DuiGetItemName(item) == key) DuiRemoveItem(item);
  DuiSetRedraw(list, true);
  if (DuiIsVisible(list)) DuiRelayout(list);
}

// Updates the name in place when the room has a line. Without one, the list is rebuilt only if the
// room is frequent and the user is a member, the same test RefreshTopContacts applies, so other
// rooms cause no rebuild.
void CDovraDlg::RefreshTopRoomName(const CString& roomJid) {
  ISkinObjResBase* item = ExactItem(Element(u"LisTopContacts"), roomJid);
  if (item) {
    DuiSetText(DuiFindChild(item, u"StaName", true), GetGroupDisplayName(roomJid));
  } else if (loggedIn_ && IsFrequentRoom(roomJid)) {
    // The room's record came after the list was built: it may belong there now.
    GroupInfo record;
    if (GetGroupRecord(roomJid, record) && record.HasMember(OwnJid())) RefreshTopContacts();
  }
}

// A room line matches neither test below: its picture is a fixed file that FillTopItem has already
// set.
void CDovraDlg::RefreshTopHead(const CString& jid) {
  ISkinObjResBase* item = ExactItem(Element(u"LisTopContacts"), jid);
  if (!item) return;
  ISkinObjResBase* head = DuiFindChild(item, u"LgoHead", true);
  if (DuiGetItemTag(item) == kTopMember) SetHeadImage(head, jid);
  if (DuiGetItemTag(item) == kTopPublic) SetPublicAccountHead(jid, head);
}

void CDovraDlg::RefreshTopPresence(const CString& jid) {
  ISkinObjResBase* item = ExactItem(Element(u"LisTopContacts"), jid);
  // The state picture is hidden for rooms and public accounts, so only member lines are touched.
  if (item && DuiGetItemTag(item) == kTopMember) SetPresenceImage(DuiFindChild(item, u"LgoState", true), jid);
}

void CDovraDlg::RefreshTopPublicAccount(const CString& accountJid) {
  ISkinObjResBase* list = Element(u"LisTopContacts");
  ISkinObjResBase* item = ExactItem(list, accountJid);
  if (!item) return;
  DuiSetRedraw(list, false);
  // Refills the whole line, since name and picture may both have changed; the tag picks the
  // branch, and the empty name is not used for an account.
  FillTopItem(item, CString());
  DuiSetRedraw(list, true);
  if (DuiIsVisible(list)) DuiRelayout(list);
}
