/*
 * Loads one chat room's stored record into a settings window, lets the user edit it and sends the
 * result through the group controller. ApplyRecord turns a record into fields and button states
 * and fills two member lists: loaded_ as received and working_ as edited. The grid shows working_
 * page by page, and adding or removing members changes only that list until Save compares the two.
 * A registry keyed by room JID leads the chat-room agent's pushes to the open window. The window
 * can be gone when a message box or the contact picker returns, so code that goes on after one
 * checks for that.
 */
#include "ui/dialogs/groupset/CGroupSetForm.h"

#include <algorithm>
#include <unordered_set>

#include "core/module/ModuleRegistry.h"
#include "core/xml/XmlWrite.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "im/storage/IStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/group/ICtrl_Group.h"
#include "org/group/IStorage_Group.h"
#include "platform/base/MessageWindow.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "ui/dialogs/picker/CSelectContactsForm.h"
#include "ui/dialogs/picker/PickerText.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/settings/StringResource.h"

namespace {
// Built on first use, so the map exists when the first form registers. The constructor adds an
// entry, and CloseForm or the destructor takes it out. The map does not own the forms.
std::map<CString, CGroupSetForm*>& Forms() {
  static std::map<CString, CGroupSetForm*> forms;
  return forms;
}
std::function<void(const CString&)>& Clearer() {
  static std::function<void(const CString&)> clearer;
  return clearer;
}

// The first two limits are in the width units of CutToWidthUnits, which OnEditChange applies to
// the two boxes.
constexpr int kNameUnits = 32;
constexpr int kDescribeUnits = 100;
constexpr int kHoverPollMs = 100;
constexpr int kMemberLimit = 1000;
// The tags tell member items from the one add item, which has no entry in working_. Check the tag
// before using an item's index on that list.
constexpr int kMemberTag = 0;
constexpr int kAddTag = 1;

// These characters have a meaning in XML markup. OnEditChange strips them from the description; it
// does not strip the name, which Save tests with IsXmlSafeText instead.
const std::vector<char16_t> kUnsafeCharacters{u'"', u'&', u'\'', u'<', u'>'};

bool Contains(const std::vector<CString>& list, const CString& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Right and bottom edges are outside, so two items that share an edge never both contain the
// cursor: in a rectangle from 0 to 10, x = 0 is in and x = 10 is out.
bool PointIn(const RECT& r, const POINT& p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// True for an empty text as well, so Save tests for empty first to show that case its own message.
// 0x3000 is the full-width space.
bool OnlyBlanks(const CString& text) {
  for (int i = 0; i < text.GetLength(); ++i) {
    const char16_t c = text[i];
    if (c != u' ' && c != u'\t' && c != 0x3000) return false;
  }
  return true;
}

// Both lists keep their order; a JID in both is taken out of both. A room's list may
// be of any length: each JID is looked up in a set.
void Difference(const std::vector<CString>& from, const std::vector<CString>& minus,
                std::vector<CString>& out) {
  const std::unordered_set<CString> drop(minus.begin(), minus.end());
  // Starts with what out already holds, so a JID is appended once even if the list repeats it.
  // From a, b, c minus a, c, d the result is b; the other way round it is d.
  std::unordered_set<CString> taken(out.begin(), out.end());
  for (const CString& id : from)
    if (!drop.count(id) && taken.insert(id).second) out.push_back(id);
}
}  // namespace

CGroupSetForm* CGroupSetForm::ShowGroupSetForm(const CString& roomJid) {
  if (CGroupSetForm* form = FindGroupSetForm(roomJid)) {
    RaiseWindow(form);
    return form;
  }
  auto* form = new CGroupSetForm(nullptr, roomJid);
  if (!form->Create(kTemplateId, nullptr)) {
    // The constructor has already registered the form, so a failed Create must delete it: the
    // destructor takes the entry out again, and FindGroupSetForm cannot return a window that was
    // never created.
    delete form;
    return nullptr;
  }
  form->SetForegroundWindow();
  form->ShowWindow(SW_SHOW);
  return form;
}

CGroupSetForm* CGroupSetForm::FindGroupSetForm(const CString& roomJid) {
  auto it = Forms().find(roomJid);
  return it == Forms().end() ? nullptr : it->second;
}

// Starts from begin() on each turn because CloseForm erases the form's entry, which would
// invalidate a kept iterator. That erase is also what ends the loop.
void CGroupSetForm::CloseAll() {
  while (!Forms().empty()) Forms().begin()->second->CloseForm();
}

// The room pushes reach the window through the chat-room agent.
void CGroupSetForm::ConnectGroupAgent() {
  // The hooks capture no form. Each looks the room up when it is called, so a push for a room
  // without an open window does nothing.
  GroupWindowHooks& hooks = GroupAgent::Windows();
  hooks.closeGroupSettings = [](const CString& roomJid) {
    if (CGroupSetForm* form = FindGroupSetForm(roomJid)) form->CloseForm();
  };
  hooks.refreshGroupSettings = [](const CString& roomJid) {
    if (CGroupSetForm* form = FindGroupSetForm(roomJid)) form->RefreshGroup(roomJid);
  };
  hooks.reloadWaitingGroupSettings = [](const CString& roomJid) {
    CGroupSetForm* form = FindGroupSetForm(roomJid);
    // The flag is true from construction and is cleared here, so this hook reloads a window once,
    // for the first answer. Later changes arrive through refreshGroupSettings.
    if (!form || !form->waiting_) return;
    form->waiting_ = false;
    form->RefreshAll();
  };
}

void CGroupSetForm::DisconnectGroupAgent() {
  GroupWindowHooks& hooks = GroupAgent::Windows();
  hooks.closeGroupSettings = nullptr;
  hooks.refreshGroupSettings = nullptr;
  hooks.reloadWaitingGroupSettings = nullptr;
}

void CGroupSetForm::SetChatViewClearer(std::function<void(const CString&)> clearer) {
  Clearer() = std::move(clearer);
}

CGroupSetForm::CGroupSetForm(HWND parent, const CString& roomJid)
    : CSkinForm(kFormName, kTemplateId, parent), room_(roomJid) {
  Forms()[room_] = this;
  group_ = GetModule<ICtrl_Group>();
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CGroupSetForm::OnLogout));
  top_ = GetModule<ICtrl_CmnConversation>();
  if (top_) {
    top_->OnTopAdded.Connect(MakeDelegate(this, &CGroupSetForm::OnTopAdded));
    top_->OnTopDeleted.Connect(MakeDelegate(this, &CGroupSetForm::OnTopDeleted));
  }
}

CGroupSetForm::~CGroupSetForm() {
  // The delegates point at this object, so they have to be gone before it is. Each must name the
  // same object and method as in the constructor to match the connection.
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CGroupSetForm::OnLogout));
  if (top_) {
    top_->OnTopAdded.Disconnect(MakeDelegate(this, &CGroupSetForm::OnTopAdded));
    top_->OnTopDeleted.Disconnect(MakeDelegate(this, &CGroupSetForm::OnTopDeleted));
  }
  auto it = Forms().find(room_);
  // After CloseForm has taken the entry out, a new window for the same room may have registered.
  // The comparison keeps this destructor from erasing that one's entry.
  if (it != Forms().end() && it->second == this) Forms().erase(it);
  DestroyWindow();
}

CString CGroupSetForm::MyJid() const {
  auto* org = GetModule<ICtrl_Org>();
  return org ? org->GetMyJid() : CString();
}

// Gives nullptr both for a name that was never stored and for one whose element was not found in
// the skin, so a comparison with E() needs a non-null element on the other side.
ISkinObjResBase* CGroupSetForm::E(const char16_t* name) const {
  auto it = elements_.find(name);
  return it == elements_.end() ? nullptr : it->second;
}

int CGroupSetForm::OnFormCreated() {
  ISkinObjResBase* back = DuiFindChild(Root(), u"UifBack", false);
  ISkinObjResBase* title = DuiFindChild(back, u"UifTitle", false);
  ISkinObjResBase* bottom = DuiFindChild(back, u"UifBottom", false);
  ISkinObjResBase* content = DuiFindChild(back, u"UifContent", false);
  elements_[u"StaTitle"] = DuiFindChild(title, u"StaTitle", false);
  elements_[u"BtnClose"] = DuiFindChild(title, u"BtnClose", false);
  elements_[u"BtnConfirm"] = DuiFindChild(bottom, u"BtnConfirm", false);
  elements_[u"BtnCancel"] = DuiFindChild(bottom, u"BtnCancel", false);
  ISkinObjResBase* base = DuiFindChild(content, u"UifBaseInfo", true);
  for (const char16_t* name : {u"EdtName", u"EdtDescribe", u"StaGroupName", u"StaGroupDescribe"})
    elements_[name] = DuiFindChild(base, name, false);
  elements_[u"LisUser"] = DuiFindChild(DuiFindChild(content, u"UifUser", true), u"LisUser", false);
  ISkinObjResBase* rights = DuiFindChild(content, u"UifRight", true);
  for (const char16_t* name : {u"CkbAddUser", u"CkbExit"})
    elements_[name] = DuiFindChild(rights, name, false);
  ISkinObjResBase* notify = DuiFindChild(content, u"UifNotify", true);
  for (const char16_t* name : {u"RdbNotify", u"RdbNoNotify"})
    elements_[name] = DuiFindChild(notify, name, false);
  ISkinObjResBase* action = DuiFindChild(content, u"UifAction", true);
  for (const char16_t* name : {u"BtnClearRecord", u"BtnRemove", u"BtnExit", u"BtnGetRight",
                               u"BtnGiveUpRight", u"BtnAddTopContacts", u"BtnDelTopContacts"})
    elements_[name] = DuiFindChild(action, name, false);
  SetDefaultButton(E(u"BtnConfirm"));
  return 0;
}

BOOL CGroupSetForm::OnInitDialog() {
  // The stored record is shown at once, and the server is asked further down. Its answer comes
  // back later through the agent's hooks and fills the window again.
  RefreshAll();
  auto* store = GetModule<IStorage_Group>();
  const int notify = store ? store->GetMsgNotify(room_) : 0;
  // Only the value 1 means no notification. Anything else, including the 0 used when there is no
  // storage module, selects RdbNotify.
  DuiSetCheckState(E(u"RdbNoNotify"), notify == 1 ? 1 : 0);
  DuiSetCheckState(E(u"RdbNotify"), notify == 1 ? 0 : 1);
  if (GroupAgent* agent = GroupAgent::Existing()) {
    // The agent is preferred when it exists. Otherwise the controller is asked directly, with an
    // empty delegate, so no result is reported to this form.
    agent->RefreshGroup(room_);
  } else if (group_) {
    group_->RefreshGroup(room_, ResultDelegate(), nullptr);
  }
  SetFormIcons(GetSafeHwnd());
  SetWindowText(DuiGetText(E(u"StaTitle")));
  // Both filters are tied to the window handle. CloseForm removes them with UnregisterDialog while
  // that handle is still valid.
  EditInputFilter::Register(GetSafeHwnd(), E(u"EdtName"), 15, kUnsafeCharacters, true);
  EditInputFilter::Register(GetSafeHwnd(), E(u"EdtDescribe"), 15, kUnsafeCharacters, true);
  CenterWindow(true);
  return TRUE;
}

void CGroupSetForm::RefreshGroup(const CString&) { RefreshAll(); }

void CGroupSetForm::RefreshAll() {
  GroupInfo room;
  // The call's result is not looked at. If the record stays without members, isMember_ becomes
  // false, and the edit boxes, rights and membership buttons are hidden or disabled.
  GetGroupRecord(room_, room);
  ApplyRecord(room);
}

void CGroupSetForm::ApplyRecord(const GroupInfo& room) {
  adminId_ = room.AdminId;
  subject_ = room.Subject;
  desc_ = room.Desc;
  canInvite_ = room.CanInvite;
  canExit_ = room.CanExit;
  loaded_ = room.Members;
  if (!adminId_.IsEmpty()) {
    // Moves the administrator to the front and keeps the order of the others: a, b, c, d with
    // administrator c becomes c, a, b, d. An administrator who is not in the list changes nothing.
    auto it = std::find(loaded_.begin(), loaded_.end(), adminId_);
    if (it != loaded_.end()) std::rotate(loaded_.begin(), it, it + 1);
  }
  // Both lists start equal, so Save finds nobody to invite or remove until the user changes the
  // grid. The rotated order is copied too, since grid positions are indexes into working_.
  working_ = loaded_;
  const CString me = MyJid();
  // Without the test for an empty own JID, a missing organisation module and a room without
  // administrator would compare as equal and make the user administrator.
  isAdmin_ = !me.IsEmpty() && adminId_ == me;
  isMember_ = !me.IsEmpty() && Contains(room.Members, me);

  DuiSetText(E(u"StaTitle"),
             CString::Formatted(u"会话设置 (%d人)", static_cast<int>(room.Members.size())));
  DuiSetCaption(E(u"EdtName"), subject_);
  DuiSetCaption(E(u"EdtDescribe"), desc_);
  DuiSetText(E(u"StaGroupName"), subject_);
  DuiSetText(E(u"StaGroupDescribe"), desc_);
  lastName_ = subject_;
  lastDescribe_ = desc_;
  // In a room without an administrator every member may edit the name and description. The rights
  // check boxes below are stricter and need the user to be administrator and member.
  const bool editable = (isAdmin_ || adminId_.IsEmpty()) && isMember_;
  DuiSetVisible(E(u"EdtName"), editable);
  DuiSetVisible(E(u"EdtDescribe"), editable);
  DuiSetVisible(E(u"StaGroupName"), !editable);
  DuiSetVisible(E(u"StaGroupDescribe"), !editable);

  // Must come before the items are removed: hovered_ points at one of them, and the hover timer
  // would otherwise go on using it.
  ClearHover();
  ISkinObjResBase* list = E(u"LisUser");
  DuiSetRedraw(list, false);
  DuiRemoveAllItems(list);
  AddMemberItems(kPageSize);
  DuiSetRedraw(list, true);
  DuiRelayout(list);

  const bool both = isAdmin_ && isMember_;
  DuiSetEnabled(E(u"CkbAddUser"), both);
  DuiSetEnabled(E(u"CkbExit"), both);
  DuiSetCheckState(E(u"CkbAddUser"), canInvite_ ? 1 : 0);
  DuiSetCheckState(E(u"CkbExit"), canExit_ ? 1 : 0);

  ShowFrequent(IsCommonContact(room_));
  DuiSetEnabled(E(u"BtnAddTopContacts"), isMember_);
  // The administrator cannot take the room off the frequent contacts; the other members can.
  DuiSetEnabled(E(u"BtnDelTopContacts"), isMember_ && !isAdmin_);

  DuiSetVisible(E(u"BtnGetRight"), !isAdmin_);
  DuiSetVisible(E(u"BtnGiveUpRight"), isAdmin_);
  DuiSetEnabled(E(u"BtnGiveUpRight"), isAdmin_ && isMember_);
  // Administration can be requested only while the room has no administrator, and only by a
  // member.
  DuiSetEnabled(E(u"BtnGetRight"), !isAdmin_ && adminId_.IsEmpty() && isMember_);

  DuiSetVisible(E(u"BtnRemove"), isAdmin_);
  DuiSetEnabled(E(u"BtnRemove"), isAdmin_ && isMember_);
  DuiSetVisible(E(u"BtnExit"), !isAdmin_);
  DuiSetEnabled(E(u"BtnExit"), !isAdmin_ && canExit_ && isMember_);
}

void CGroupSetForm::AddMemberItems(int n) {
  ISkinObjResBase* list = E(u"LisUser");
  // Items are appended in the order of working_, so the number of items shown is also the index of
  // the next member to show.
  int i = DuiGetCount(list);
  // The add item stays last.
  if (i > 0 && DuiGetItemTag(DuiGetItem(list, i - 1)) == kAddTag) return;
  int added = 0;
  // Adds at most n members from where the grid ends. With 40 members and pages of 18, the calls
  // bring the grid to 18, 36 and 40, and the last one also adds the add item.
  for (; i < static_cast<int>(working_.size()) && added < n; ++i, ++added) {
    const CString& jid = working_[static_cast<size_t>(i)];
    ISkinObjResBase* item = DuiGetItem(list, DuiInsertItem(list, 0, jid));
    if (!item) continue;
    DuiSetItemTag(item, kMemberTag);
    DuiSetText(DuiFindChild(item, u"StaName", true), GetDisplayName(jid));
    SetHeadImage(DuiFindChild(item, u"LgoHead", true), jid);
    DuiSetVisible(DuiFindChild(item, u"LgoAdmin", true), jid == adminId_);
    DuiSetVisible(DuiFindChild(item, u"BtnDel", true), false);
  }
  // The add item appears only after the last member is shown, and only for a member who is
  // administrator or has the invite right. Without it, later calls simply find no members left.
  if (i >= static_cast<int>(working_.size()) && (isAdmin_ || canInvite_) && isMember_) {
    ISkinObjResBase* add = DuiGetItem(list, DuiInsertItem(list, 1, CString()));
    DuiSetItemTag(add, kAddTag);
  }
}

void CGroupSetForm::AddMembers() {
  // A copy, because the picker gets pointers to it and a refresh may replace working_ while the
  // picker is open.
  const std::vector<CString> current = working_;
  std::vector<CString> result;
  SelectContactsParam param;
  param.result = &result;
  param.preselected = &current;
  param.fixedMembers = &current;
  param.limit = kMemberLimit;
  // At least one new contact has to be chosen: with 5 members the picker must return 6 or more.
  param.minCount = static_cast<int>(current.size()) + 1;
  param.noGroupInfo = 1;
  const HWND self = GetSafeHwnd();
  const int chosen = CSelectContactsForm::ShowSelectContactsForm(self, param);
  // The window may have been closed while the picker was open. The handle was taken beforehand, so
  // this test reads no member of a form that may be gone.
  if (!IsWindow(self) || !chosen) return;
  // Items already shown stay as they are, so this relies on the result starting with the old
  // members in their old order. Otherwise a delete click would remove the wrong entry.
  working_ = result;
  ISkinObjResBase* list = E(u"LisUser");
  DuiSetRedraw(list, false);
  const int before = DuiGetCount(list);
  if (before > 0) {
    ISkinObjResBase* last = DuiGetItem(list, before - 1);
    if (DuiGetItemTag(last) == kAddTag) DuiRemoveItem(last);
  }
  // Fills up the last row and then adds whole ones. With 8 members and the add item, before is 9,
  // 8 % 6 is 2, and 16 more give 24, four full rows of six.
  AddMemberItems(kPageSize - ((before - 1) % kGridColumns));
  DuiSetRedraw(list, true);
  DuiRelayout(list);
}

bool CGroupSetForm::Ask(const CString& text) {
  // The message box can outlive the form. The local handle shows whether it did, and a closed
  // window counts as a refusal, so callers must touch no member after false.
  const HWND self = GetSafeHwnd();
  const int answer = ShowMessageBox(self, text, 1);
  return IsWindow(self) && answer == IDOK;
}

void CGroupSetForm::Save() {
  const CString name = DuiGetCaption(E(u"EdtName"));
  if (name.IsEmpty()) {
    ShowMessageBox(GetSafeHwnd(), StringTable::MessageBox::GroupNotNull, 0);
    return;
  }
  if (!IsXmlSafeText(name)) {
    ShowMessageBox(GetSafeHwnd(), StringTable::MessageBox::ChatGroupNameNotStandard, 0);
    return;
  }
  if (OnlyBlanks(name)) {
    ShowMessageBox(GetSafeHwnd(), u"群名称不能纯空格，请重新修改", 0);
    return;
  }
  ChatRoomUpdate update;
  update.RoomJid = room_;
  update.Subject = name;
  update.Description = DuiGetCaption(E(u"EdtDescribe"));
  update.CanInvite = DuiGetCheckState(E(u"CkbAddUser")) == 1 ? 1 : 0;
  update.CanExit = DuiGetCheckState(E(u"CkbExit")) == 1 ? 1 : 0;
  // Only the net change is sent. With loaded a, b, c and working a, c, d, the invitation list is d
  // and the removal list b; a member deleted and picked again appears in neither.
  Difference(working_, loaded_, update.InviteUsers);
  Difference(loaded_, working_, update.RemoveUsers);
  if (!update.RemoveUsers.empty()) {
    CString names;
    for (const CString& jid : update.RemoveUsers) {
      if (!names.IsEmpty()) names += u"、";
      names += GetDisplayName(jid);
    }
    // A refusal leaves the window open with the edits kept and nothing sent. It also covers a
    // window closed during the question, so nothing may run after it.
    if (!Ask(CString::Formatted(u"您是否要将%s请出群组？", names))) return;
  }
  if (group_) group_->UpdateChatRoom(update);
  int type = 0;
  if (DuiGetCheckState(E(u"RdbNotify")) != 1 && DuiGetCheckState(E(u"RdbNoNotify")) == 1) type = 1;
  // The notification choice goes to the local group storage, not into the room update, and is
  // written only if it changed.
  if (auto* store = GetModule<IStorage_Group>(); store && store->GetMsgNotify(room_) != type)
    store->SetMsgNotify(room_, type);
  CloseForm();
}

void CGroupSetForm::ClearRecord() {
  // The name in the question is subject_, the last loaded one, not what is being typed in the edit
  // box.
  if (!Ask(CString::Formatted(u"您确认需要清除\"%s\"所有消息吗?", subject_))) return;
  if (auto* store = GetModule<IStorage_Im>()) store->DropSession(room_);
  // The hook may be unset; then only the stored session is dropped.
  if (Clearer()) Clearer()(room_);
}

void CGroupSetForm::OnClick(ISkinObjResBase* element) {
  // Needed for the comparisons below: E() returns nullptr for a missing element, so a null click
  // would match a missing BtnClose and close the window.
  if (!element) return;
  if (element == E(u"BtnClose") || element == E(u"BtnCancel")) {
    CloseForm();
  } else if (element == E(u"BtnConfirm")) {
    Save();
  } else if (element == E(u"BtnClearRecord")) {
    ClearRecord();
  } else if (element == E(u"BtnExit")) {
    // Ask has to stay on the left. If the window was closed during the question it returns false,
    // and group_ of the vanished form is not read. The same order holds for the other questions
    // here.
    if (Ask(u"确定退出群组?") && group_) group_->ExitChatRoom(room_);
  } else if (element == E(u"BtnRemove")) {
    if (!isAdmin_) return;
    if (Ask(CString::Formatted(u"您确认需要解散\"%s\"会话群组吗?", subject_)) && group_)
      group_->DelChatRoom(room_);
  } else if (element == E(u"BtnGetRight")) {
    if (Ask(u"您确定需要获取这个群组的管理权吗?") && group_) group_->ApplyAdmin(room_);
  } else if (element == E(u"BtnGiveUpRight")) {
    if (Ask(u"您确定放弃这个群组的管理权吗?") && group_) group_->GiveUpAdmin(room_);
  } else if (element == E(u"BtnAddTopContacts")) {
    // The buttons do not change here. They swap in OnTopAdded or OnTopDeleted once the controller
    // reports the room.
    if (auto* top = GetModule<ICtrl_CmnConversation>())
      top->AddTopChatRoom(room_, ResultDelegate());
  } else if (element == E(u"BtnDelTopContacts")) {
    if (auto* top = GetModule<ICtrl_CmnConversation>())
      top->DeleteTopChatRoom(room_, ResultDelegate());
  }
}

// Call this before any grid item is removed. It hides the item's delete button, forgets the
// pointer and stops the polling, and does no harm when nothing is hovered.
void CGroupSetForm::ClearHover() {
  if (hovered_) DuiSetVisible(DuiFindChild(hovered_, u"BtnDel", true), false);
  hovered_ = nullptr;
  KillTimer(kHoverTimer);
}

void CGroupSetForm::OnHoverTimer() {
  // Leaving an item is found by polling the cursor every 100 ms, since the hover message handled
  // below only reports the item being entered.
  if (!hovered_ || !PointIn(DuiGetScreenRect(hovered_), DuiGetCursorPos())) ClearHover();
}

void CGroupSetForm::OnListNotify(const DUINotify* notify) {
  if (!notify || notify->pList != E(u"LisUser")) return;
  ISkinObjResBase* list = notify->pList;
  switch (notify->eDuiMsgId) {
    case DUILIST_HOVER: {
      ISkinObjResBase* item = notify->pItem;
      // Delete buttons are offered only to an administrator who is a member, and not on the add
      // item. The administrator's own item is ruled out next by its visible mark.
      if (!item || !isAdmin_ || !isMember_ || DuiGetItemTag(item) != kMemberTag) return;
      if (DuiIsVisible(DuiFindChild(item, u"LgoAdmin", true))) return;
      ClearHover();
      DuiSetVisible(DuiFindChild(item, u"BtnDel", true), true);
      hovered_ = item;
      SetTimer(kHoverTimer, kHoverPollMs);
      return;
    }
    case DUILIST_CHILDCLICK: {
      ISkinObjResBase* item = notify->pItem ? notify->pItem : DuiGetItem(list, notify->iItem);
      if (!item) return;
      if (notify->childName == u"BtnDel" && DuiGetItemTag(item) == kMemberTag) {
        // The clicked item is usually the hovered one and is about to be removed, so the pointer
        // to it has to go first.
        ClearHover();
        const int index = DuiGetItemIndex(item);
        // The item's position is its index in working_, so the entry and the item must be removed
        // together. The server learns of it only on Save.
        if (index < 0 || index >= static_cast<int>(working_.size())) return;
        working_.erase(working_.begin() + index);
        DuiSetRedraw(list, false);
        DuiRemoveItem(item);
        // Refills the freed place: with 18 of 40 members shown, 17 remain and the next one is
        // appended. If the add item is present, the call returns at once.
        AddMemberItems(1);
        DuiSetRedraw(list, true);
        DuiRelayout(list);
      } else if (notify->childName == u"BtnAdd") {
        AddMembers();
      }
      return;
    }
    case DUILIST_SCROLL: {
      ISkinObjResBase* bar = DuiFindChild(list, u"ScbDefault", true);
      // Loads the next page when the visible part reaches the end of the range: position 300 plus
      // page 200 against a maximum of 500 does, position 250 does not.
      if (DuiGetIntValue(bar) + DuiGetPageSize(bar) >= DuiGetRangeMax(bar)) {
        DuiSetRedraw(list, false);
        AddMemberItems(kPageSize);
        DuiSetRedraw(list, true);
        DuiRelayout(list);
      }
      return;
    }
    default:
      return;
  }
}

void CGroupSetForm::OnEditChange(ISkinObjResBase* element) {
  if (element == E(u"EdtName")) {
    const CString text = DuiGetCaption(element);
    const CString fitted = CutToWidthUnits(text, kNameUnits);
    // The caption is written back only if something was cut, so ordinary typing does not rewrite
    // the box.
    if (fitted.GetLength() != text.GetLength()) DuiSetCaption(element, fitted);
    lastName_ = fitted;
  } else if (element == E(u"EdtDescribe")) {
    const CString text = DuiGetCaption(element);
    CString clean;
    for (int i = 0; i < text.GetLength(); ++i) {
      if (std::find(kUnsafeCharacters.begin(), kUnsafeCharacters.end(), text[i]) ==
          kUnsafeCharacters.end())
        clean += text[i];
    }
    const CString fitted = CutToWidthUnits(clean, kDescribeUnits);
    // Compares with the typed text, not with clean, so stripped characters also cause a rewrite:
    // a<b has length 3, its cleaned form ab has 2.
    if (fitted.GetLength() != text.GetLength()) DuiSetCaption(element, fitted);
    lastDescribe_ = fitted;
  }
}

void CGroupSetForm::CloseForm() {
  // Closing can be asked for again while it is under way, for example by WM_CLOSE or a logout.
  // Only the first call does the work.
  if (closing_) return;
  closing_ = true;
  auto it = Forms().find(room_);
  // The entry goes before the window does, so ShowGroupSetForm can open a new one for this room
  // and no push reaches a closing form.
  if (it != Forms().end() && it->second == this) Forms().erase(it);
  EditInputFilter::UnregisterDialog(GetSafeHwnd());
  KillTimer(kHoverTimer);
  OnCancel();
  DestroyAndDelete();
}

void CGroupSetForm::OnLogout(int) { CloseForm(); }

void CGroupSetForm::ShowFrequent(bool frequent) {
  DuiSetVisible(E(u"BtnAddTopContacts"), !frequent);
  DuiSetVisible(E(u"BtnDelTopContacts"), frequent);
}

// The frequent list changed at the server: the two buttons swap.
void CGroupSetForm::OnTopAdded(std::vector<CString>, std::vector<CString> rooms) {
  if (Contains(rooms, room_)) ShowFrequent(true);
}

void CGroupSetForm::OnTopDeleted(std::vector<CString>, std::vector<CString> rooms) {
  if (Contains(rooms, room_)) ShowFrequent(false);
}

BOOL CGroupSetForm::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
    CloseForm();
    return TRUE;
  }
  // Return is 确定, also from the name and description boxes (their input filter would
  // take it). The form has no multi-line edit.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    OnEnterKey();
    return TRUE;
  }
  return EditInputFilter::PreTranslate(*msg) ? TRUE : FALSE;
}

LRESULT CGroupSetForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case DUISM_MENUCOMMAND:
      return 0;
    case WM_TIMER:
      if (wParam == kHoverTimer) OnHoverTimer();
      return 0;
    // Sends the system's close request through CloseForm as well, so the registry entry, input
    // filters and timer are cleaned up the same way as for the buttons.
    case WM_CLOSE:
      CloseForm();
      return 0;
    default:
      return CSkinForm::OnFormMessage(msg, wParam, lParam);
  }
}
