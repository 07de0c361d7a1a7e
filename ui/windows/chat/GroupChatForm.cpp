/*
 * Runs the chat-room windows: each shows its room's record and a member list that is filled page
 * by page. Agent hooks call the static methods, which find the affected windows in one shared
 * registry and update them. The member order lives in order_, and the list widget holds rows for
 * the first part of it, so a change goes to order_ first and the rows are then adjusted to match.
 * Room changes rebuild the whole list, while presence and record changes move or refill single
 * rows. Invitations and conferences start from the same room record.
 */
#include "ui/windows/chat/GroupChatForm.h"

#include <algorithm>

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/group/ICtrl_Group.h"
#include "org/subscribe/ICtrl_Subscribe.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/IData_UserSession.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/windows/chat/ChatFoundation.h"
#include "ui/windows/chat/SingleChatForm.h"
#include "ui/dialogs/groupset/CGroupSetForm.h"
#include "ui/dialogs/picker/CSelectContactsForm.h"
#include "ui/windows/conf/ConfPrepareForm.h"

namespace {

// The open room windows by room JID, shared by the static methods here. Being a local static, it
// is built on first use and so does not depend on the start order of other globals.
CChatFormBase::Registry& GroupForms() {
  static CChatFormBase::Registry forms;
  return forms;
}

constexpr char16_t kGroupNoSignature[] = u"这家伙很懒，什么都没有留下。";

// The directory is asked first; the login data fill in when that module is absent or gives an
// empty JID. The result can still be empty, so callers that compare it must allow for that.
CString OwnJid() {
  CString own;
  if (auto* org = GetModule<ICtrl_Org>()) own = org->GetMyJid();
  if (own.IsEmpty()) {
    if (auto* data = GetModule<IData_UserSession>()) own = data->GetLoginInfo().BareJid;
  }
  return own;
}

// "li@example" gives "li"; a JID without "@" comes back whole.
CString UserPart(const CString& jid) {
  const int at = jid.Find(u'@');
  return at < 0 ? jid : jid.Left(at);
}

// A missing module or a member without known presence counts as offline.
bool IsOnline(const CString& jid) {
  auto* subscribe = GetModule<ICtrl_Subscribe>();
  PresenceInfo presence;
  return subscribe && subscribe->GetPresence(jid, presence) && presence.IsOnline();
}

// Members sort by their first full pinyin spelling, lower-cased, then by JID.
CString SortKey(const CString& jid) {
  // The key stays empty without a directory record or pinyin, and the JID alone then decides.
  // Lower-casing comes before the JID is added, so the JID keeps its case: "ZhangSan" and "zs@x"
  // give "zhangsanzs@x". Two members with the same pinyin still get different keys.
  CString key;
  auto* org = GetModule<ICtrl_Org>();
  if (const OrgMember* member = org ? org->GetMember(jid) : nullptr) {
    if (!member->PyFull().empty()) key = member->PyFull().front();
  }
  key.MakeLower();
  return key + jid;
}


}  // namespace

// Member and presence events come through the directory and presence agents, room
// events through the chat-room agent.
void CGroupChatForm::ConnectSignals() {
  // The hooks hold captureless lambdas that look the windows up on each call, so they do not
  // depend on a particular window being open.
  ContactWindowHooks& contacts = GetContactWindowHooks();
  contacts.roomsMember = [](const CString& jid) { OnUserInfoChanged(jid); };
  contacts.roomsHead = [](const CString& jid) { OnHeadImageChanged(jid); };
  contacts.roomsPresence = [](const CString& jid) { OnSubscriptionChanged(jid); };
  GroupWindowHooks& hooks = GroupAgent::Windows();
  hooks.openRoomChat = [](const CString& roomJid) { ShowGroupChatForm(roomJid); };
  hooks.refreshRoomChat = [](const CString& roomJid) { OnRoomChanged(roomJid); };
}

// Clears the five hooks that ConnectSignals sets; a hook added there needs its counterpart here.
void CGroupChatForm::DisconnectSignals() {
  ContactWindowHooks& contacts = GetContactWindowHooks();
  contacts.roomsMember = nullptr;
  contacts.roomsHead = nullptr;
  contacts.roomsPresence = nullptr;
  GroupWindowHooks& hooks = GroupAgent::Windows();
  hooks.openRoomChat = nullptr;
  hooks.refreshRoomChat = nullptr;
}

CGroupChatForm* CGroupChatForm::FindGroupChatForm(const CString& roomJid) {
  return static_cast<CGroupChatForm*>(FindIn(GroupForms(), roomJid));
}

CString CGroupChatForm::GetRoomJid(const CGroupChatForm* form) {
  return form ? form->RoomJid() : CString();
}

CString CGroupChatForm::RoomOfWindow(HWND window) {
  // The test of window keeps a null handle from matching a form that has no window handle itself.
  for (const auto& [room, form] : GroupForms())
    if (form && window && form->GetSafeHwnd() == window) return room;
  return CString();
}

// An open window for the room is brought up instead of a second one being made, which keeps the
// registry at one form per room.
CGroupChatForm* CGroupChatForm::ShowGroupChatForm(const CString& roomJid) {
  if (CChatFormBase* open = ActivateIn(GroupForms(), roomJid)) return static_cast<CGroupChatForm*>(open);
  auto* form = new CGroupChatForm(roomJid);
  OpenInContainer(form, u"CGroupChatForm::ShowGroupChatForm");
  return form;
}

CGroupChatForm::CGroupChatForm(const CString& roomJid)
    : CChatFormBase(roomJid, kFormName, GroupForms()), order_(IsOnline, SortKey) {
  // Installed by the first room window, and only when nobody has set the hook before.
  if (!g_OpenSingleChat) g_OpenSingleChat = [](const CString& jid) { CSingleChatForm::ShowSingleChatForm(jid); };
  InstallSidePanelHook();
}

void CGroupChatForm::FindElements() {
  set_ = DuiFindChild(function_, u"BtnSet", true);
  conf_ = DuiFindChild(function_, u"BtnConf", true);
  add_ = DuiFindChild(function_, u"BtnAdd", true);
  // The panel must be found before its list, separator and check box, which are searched for
  // inside it. Bind comes last because it takes all of these pointers.
  user_ = DuiFindChild(content_, u"UifUser", false);
  list_ = DuiFindChild(user_, u"LisUser", true);
  separate_ = DuiFindChild(user_, u"UifSeparate", false);
  panelCheck_ = DuiFindChild(user_, u"CkbLisUserCtrl", false);
  show_ = DuiFindChild(content_, u"UifShow", false);
  edit_ = DuiFindChild(content_, u"UifEdit", false);
  panel_.Bind(content_, user_, list_, separate_, panelCheck_, kPanelWidth);
}

void CGroupChatForm::OnModuleReady() {
  // Closed and opened once, so the panel starts open with its list shown.
  panel_.Close(true);
  panel_.Open(true);
  OnClick(set_, [this] { OnSettings(); });
  OnClick(name_, [this] { OnSettings(); });
  OnClick(conf_, [this] { OnConference(); });
  OnClick(add_, [this] { OnAdd(); });
  OnClick(panelCheck_, [this] { OnPanelCheck(); });
  // Set by hand so that the box agrees with the panel opened above.
  DuiSetCheckState(panelCheck_, 1);
}

void CGroupChatForm::InitInfo() { RefreshGroupInfo(this); }

CString CGroupChatForm::ExportName() const { return GetGroupDisplayName(RoomJid()); }

// --- room and members ---

void CGroupChatForm::RefreshGroupInfo(CGroupChatForm* form) {
  // Used for the first fill as well as for later changes. The record is read anew each time, so
  // nothing from an earlier state of the room is kept here.
  if (!form) return;
  GroupInfo room;
  GetGroupRecord(form->RoomJid(), room);
  DuiSetText(form->name_, GetGroupDisplayName(form->RoomJid()));
  FitElementToTextExtent(form->name_);
  DuiSetText(form->describe_, room.Desc);
  DuiSetCaption(form->describe_, room.Desc);
  const CString own = OwnJid();
  const bool member = room.HasMember(own) != 0;
  // Adding needs membership in every case, plus either the room's CanInvite or being its
  // administrator. The check for an empty own JID matters because it would otherwise equal an
  // empty AdminId.
  DuiSetEnabled(form->add_, (room.CanInvite || (!own.IsEmpty() && room.AdminId == own)) && member);
  // Someone who is no longer in the room keeps the window but cannot type in it.
  form->Module()->EnableInput(member ? 1 : 0);
  form->RebuildMembers();
}

void CGroupChatForm::OnRoomChanged(const CString& roomJid) {
  CGroupChatForm* form = FindGroupChatForm(roomJid);
  // Without an open window nothing is refreshed, the tab included.
  if (!form) return;
  CChatFoundation::RefreshTab(CChatFoundation::FindFoundation(roomJid), roomJid,
                              CChatFoundation::kPartName);
  RefreshGroupInfo(form);
}

// Starts over with the first page: a list scrolled to 60 rows is back at 20 or fewer afterwards.
// order_ must be reset before AddPage, which reads the members from it. Redrawing is off meanwhile
// so that the emptied list is not painted.
void CGroupChatForm::RebuildMembers() {
  GroupInfo room;
  GetGroupRecord(RoomJid(), room);
  order_.Reset(room.AdminId, room.Members);
  DuiSetRedraw(list_, false);
  DuiRemoveAllItems(list_);
  AddPage();
  DuiSetRedraw(list_, true);
  DuiRefresh(list_);
}

// Appends the next page, taking the current row count as the index of the next member. With 45
// members, successive calls bring the list to 20, 40 and 45 rows, and a further call adds nothing.
void CGroupChatForm::AddPage() {
  const size_t count = static_cast<size_t>(DuiGetCount(list_));
  const std::vector<CString>& members = order_.Members();
  for (size_t i = count; i < count + kPageSize && i < members.size(); ++i) {
    // Rows are looked up by JID, so a member listed twice gets one row.
    if (DuiFindItem(list_, members[i])) continue;
    FillItem(DuiGetItem(list_, DuiInsertItem(list_, 0, members[i])));
  }
}

ISkinObjResBase* CGroupChatForm::InsertRow(const CString& jid, int index) {
  ISkinObjResBase* item = DuiInsertItemFromTemplate(list_, kMemberItemForm, jid, index);
  FillItem(item);
  return item;
}

// Serves new rows and rows already shown, so both branches set every element and nothing stale is
// left from an earlier fill. The row's item name is the member's JID and is the only input besides
// the directory and order_.
void CGroupChatForm::FillItem(ISkinObjResBase* item) {
  if (!item) return;
  const CString jid = DuiGetItemName(item);
  auto* org = GetModule<ICtrl_Org>();
  const OrgMember* member = org ? org->GetMember(jid) : nullptr;
  ISkinObjResBase* name = DuiFindChild(item, u"StaName", false);
  ISkinObjResBase* describe = DuiFindChild(item, u"StaDescribe", false);
  ISkinObjResBase* head = DuiFindChild(item, u"LgoHead", true);
  ISkinObjResBase* state = DuiFindChild(item, u"LgoState", true);
  if (member) {
    DuiSetText(name, GetDisplayName(jid));
    CString signature = GetSignature(*member, 1);
    if (signature.IsEmpty()) signature = kGroupNoSignature;
    DuiSetText(describe, signature);
    DuiSetCaption(describe, signature);
    SetHeadImage(head, jid);
    SetPresenceImage(state, jid);
    DuiSetVisible(state, true);
  } else {
    // No directory record: the user part of the JID stands in for the name, and the signature and
    // presence picture are taken away.
    DuiSetText(name, UserPart(jid));
    DuiSetText(describe, CString());
    DuiSetCaption(describe, CString());
    SetHeadImage(head, jid);
    DuiSetVisible(state, false);
  }
  const CString& admin = order_.Admin();
  // An empty administrator matches no row.
  DuiSetVisible(DuiFindChild(item, u"LgoAdminState", true), !admin.IsEmpty() && jid == admin);
}

void CGroupChatForm::RedrawList() {
  if (DuiIsVisible(list_)) DuiRefresh(list_);
}

void CGroupChatForm::OnUserInfoChanged(const CString& jid) {
  for (auto& [room, base] : GroupForms()) {
    // The move comes before the lookup of the row, since moving removes the old row and makes a
    // new one; a pointer fetched earlier would be stale.
    auto* form = static_cast<CGroupChatForm*>(base);
    // The record holds the member's sort key: it may have to move.
    if (form->order_.Contains(jid)) form->MemberPresenceChanged(jid);
    if (ISkinObjResBase* item = DuiFindItem(form->list_, jid)) {
      DuiSetRedraw(form->list_, false);
      form->FillItem(item);
      DuiSetRedraw(form->list_, true);
      form->RedrawList();
    }
    // Done for each open room, member or not, because the conversation can show people who are not
    // in the list.
    form->Module()->RefreshHeadLogo(jid);
  }
}

void CGroupChatForm::OnHeadImageChanged(const CString& jid) {
  for (auto& [room, base] : GroupForms()) {
    auto* form = static_cast<CGroupChatForm*>(base);
    if (ISkinObjResBase* item = DuiFindItem(form->list_, jid)) {
      DuiSetRedraw(form->list_, false);
      SetHeadImage(DuiFindChild(item, u"LgoHead", true), jid);
      DuiSetRedraw(form->list_, true);
      form->RedrawList();
    }
    form->Module()->RefreshHeadLogo(jid);
  }
}

void CGroupChatForm::OnSubscriptionChanged(const CString& jid) {
  // A window may close while another one is refreshed: walk a copy.
  std::vector<CGroupChatForm*> forms;
  for (auto& [room, form] : GroupForms()) forms.push_back(static_cast<CGroupChatForm*>(form));
  for (CGroupChatForm* form : forms) {
    if (form->order_.Contains(jid)) form->MemberPresenceChanged(jid);
  }
}

void CGroupChatForm::OnPresenceChanged(const CString& jid) { OnSubscriptionChanged(jid); }

// Moves one member in order_ and then repairs the list without rebuilding it. The loaded rows
// stand for the first part of order_, so the old index, the new index and the row count tell what
// to do. The number of loaded rows stays the same, which AddPage relies on to find its next
// member.
void CGroupChatForm::MemberPresenceChanged(const CString& jid) {
  const int before = order_.IndexOf(jid);
  order_.Reposition(jid);
  const int after = order_.IndexOf(jid);
  ISkinObjResBase* item = DuiFindItem(list_, jid);
  const int rows = DuiGetCount(list_);
  // Same place and a loaded row: only the presence picture can differ.
  if (item && before == after) {
    SetPresenceImage(DuiFindChild(item, u"LgoState", true), jid);
    RedrawList();
    return;
  }
  // The place did not change and no row is loaded, or the list is empty, so there is nothing to
  // repair.
  if (before == after || rows == 0) return;
  if (item) {
    DuiSetRedraw(list_, false);
    DuiRemoveItem(item);
    // The new place is within the loaded rows. With 20 rows, a member going from 12 to 3 loses its
    // row at 12 and gets one at 3.
    if (after <= rows - 1) {
      InsertRow(jid, after);
    } else {
      // The member sank below the loaded part, so the one now at its last place fills the gap.
      // With 20 rows and a move from 3 to 45, the row at 3 goes and Members()[19] is added at the
      // end.
      InsertRow(order_.Members()[rows - 1], -1);
    }
  } else if (after <= rows - 1) {
    DuiSetRedraw(list_, false);
    // The member rose from below the loaded part and pushes the last row out. With 20 rows and a
    // move from 30 to 5, row 19 is dropped and the member is inserted at 5.
    DuiRemoveItem(DuiGetItem(list_, rows - 1));
    InsertRow(jid, after);
  } else {
    // Both places lie below the loaded rows; AddPage will meet the new order when it gets there.
    return;
  }
  DuiSetRedraw(list_, true);
  DuiRefresh(list_);
}

void CGroupChatForm::OnListNotify(const DUINotify* notify) {
  // Notifications of other lists in the window end here.
  if (!notify || notify->pList != list_) return;
  switch (notify->eDuiMsgId) {
    case DUILIST_RCLICK:
      if (notify->pItem)
        PopupMenuManager::Instance()->ShowContactMenu(GetSafeHwnd(), DuiGetItemName(notify->pItem), 3);
      break;
    case DUILIST_DBLCLICK:
      if (notify->pItem) CSingleChatForm::ShowSingleChatForm(DuiGetItemName(notify->pItem));
      break;
    case DUILIST_SCROLL: {
      ISkinObjResBase* bar = DuiFindChild(list_, u"ScbDefault", true);
      // The scroll bar has reached its end, so the next page is loaded.
      if (bar && DuiGetIntValue(bar) >= DuiGetRangeMax(bar)) {
        DuiSetRedraw(list_, false);
        AddPage();
        DuiSetRedraw(list_, true);
        DuiRefresh(list_);
      }
      break;
    }
    default:
      break;
  }
}

// Takes the picker's whole result and filters it. With a and b in the room, a choice of b, c, c
// and an empty JID invites only c.
void CGroupChatForm::InviteChosen(const std::vector<CString>& chosen) {
  GroupInfo room;
  GetGroupRecord(RoomJid(), room);
  ChatRoomUpdate update;
  update.RoomJid = RoomJid();
  // The update carries these fields along with the invitations, so they are filled with the room's
  // present values.
  update.Subject = room.Subject;
  update.Description = room.Desc;
  update.CanInvite = room.CanInvite;
  update.CanExit = room.CanExit;
  for (const CString& jid : chosen) {
    const bool known = order_.Contains(jid);
    const bool listed =
        std::find(update.InviteUsers.begin(), update.InviteUsers.end(), jid) != update.InviteUsers.end();
    if (!known && !listed && !jid.IsEmpty()) update.InviteUsers.push_back(jid);
  }
  if (update.InviteUsers.empty()) return;
  if (auto* groups = GetModule<ICtrl_Group>()) groups->UpdateChatRoom(update);
}

// --- member panel ---

void CGroupChatForm::OnPanelCheck() { panel_.OnCheck(); }

void CGroupChatForm::HideSidePanel(CGroupChatForm* form) {
  if (form) form->panel_.HideForTab();
}

void CGroupChatForm::ShowSidePanel(CGroupChatForm* form) {
  if (form) form->panel_.ShowForTab();
}

void CGroupChatForm::OnSidePanelTab(bool show) { show ? ShowSidePanel(this) : HideSidePanel(this); }

// --- buttons ---

// The room settings dialog, the conference preparation and the contact picker are
// windows of their own that this build does not have yet; the buttons stay.
void CGroupChatForm::OnSettings() { CGroupSetForm::ShowGroupSetForm(RoomJid()); }

// Builds the list from the room's members, with the user first as kind 2 and the others after as
// kind 1. Members without a directory record are left out, as there is no telephone number to take
// from one.
void CGroupChatForm::OnConference() {
  GroupInfo room;
  GetGroupRecord(RoomJid(), room);
  auto* org = GetModule<ICtrl_Org>();
  const CString own = OwnJid();
  ConfMemberList list;
  bool hostListed = false;
  auto entryOf = [](const CString& jid, const OrgMember& member, int kind) {
    ConfMemberEntry entry;
    entry.jid = jid;
    entry.name = GetDisplayName(jid);
    entry.phone = GetContactMobileOrPhone(member);
    entry.extension = GetExtensionByJid(jid, 0);
    entry.kind = kind;
    return entry;
  };
  for (const CString& jid : room.Members) {
    const OrgMember* member = org ? org->GetMember(jid) : nullptr;
    if (!member) continue;
    if (jid == own) {
      list.insert(list.begin(), entryOf(jid, *member, 2));
      hostListed = true;
    } else {
      list.push_back(entryOf(jid, *member, 1));
    }
  }
  // The user was not met above, either for want of a directory record or because the room does not
  // list them. The entry is then made by hand, with the extension from GetMyExtension and a
  // telephone number only if a record exists.
  if (!hostListed) {
    ConfMemberEntry me;
    me.jid = own;
    me.name = GetDisplayName(own);
    me.extension = GetMyExtension();
    if (const OrgMember* mine = org ? org->GetMember(own) : nullptr)
      me.phone = GetContactMobileOrPhone(*mine);
    me.kind = 2;
    list.insert(list.begin(), me);
  }
  if (CConfPrepareForm* form = CConfPrepareForm::ShowConfPrepareForm(0))
    CConfPrepareForm::SetMembers(form, list);
}

void CGroupChatForm::OnAdd() {
  const HWND self = GetSafeHwnd();
  // A copy, since order_ can change while the picker is open and the picker holds a pointer to
  // this list.
  const std::vector<CString> members = order_.Members();
  std::vector<CString> result;
  SelectContactsParam param;
  param.result = &result;
  param.fixedMembers = &members;
  param.preselected = &members;
  param.limit = 1000;
  // One more than the room has now, so with 5 members the minimum is 6 and at least one must be
  // new.
  param.minCount = static_cast<int>(members.size()) + 1;
  param.noGroupInfo = 1;
  const int answer = CSelectContactsForm::ShowSelectContactsForm(self, param);
  // The chat window may have been closed while the picker was up. The handle saved beforehand is
  // tested first, because this object must not be touched if the window is gone.
  if (!IsWindow(self) || !answer) return;
  InviteChosen(result);
}

bool CGroupChatForm::OnChatMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT*) {
  if (msg != DUISM_LISTNOTIFY) return false;
  OnListNotify(reinterpret_cast<const DUINotify*>(wParam));
  return true;
}
