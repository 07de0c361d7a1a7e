/*
 * Builds the shell's popup menus from skin resources and carries out those commands the manager
 * handles itself. Every showing passes through Show, which records owner, subject, context and
 * menu name; the items that depend on the subject are then set, and PopUp puts the menu on screen.
 * The constructor fills a table from command id to handler, and Dispatch looks ids up there.
 * Handlers read the recorded subject when they run, so they act on the menu asked for last. Menus
 * are cached by name and reused, so state left by an earlier showing has to be overwritten each
 * time.
 */
#include "ui/shell/menus/PopupMenuManager.h"

#include "core/module/ModuleRegistry.h"
#include "im/lastconv/IStorage_LastConv.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/group/ICtrl_Group.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/shell/agents/ConversationAgent.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/WindowOpeners.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"

namespace {
// Made by Instance and freed by DestroyInstance. Existing hands it out as it is, null included, so
// a caller can reach the manager without creating one.
PopupMenuManager* g_manager = nullptr;
// Menu refuses a name that is not in this list, so a further skin menu needs an entry here before
// Show can succeed for it.
constexpr const char16_t* kMenuNames[] = {
    u"PmTray",   u"PmContacts", u"PmGroup",  u"PmCall",    u"PmConf",        u"PmSend",
    u"PmHtmlCtrl", u"PmSchedule", u"PmPublic", u"PmConsult", u"PmToolbarMore", u"PmDepartment"};

// The call submenu's items, in the order of the number kinds.
constexpr int kExtensionItem = 22;

// Null stands for a missing organisation module and an empty jid as well as a null from GetMember,
// so callers test the result before they read contact fields.
const OrgMember* Member(const CString& jid) {
  auto* org = GetModule<ICtrl_Org>();
  return org && !jid.IsEmpty() ? org->GetMember(jid) : nullptr;
}

bool IsPinned(const CString& sessionId) {
  auto* recent = GetModule<IStorage_LastConv>();
  return recent && recent->IsTop(sessionId) != 0;
}

// Without a session module the gateway counts as off, and ShowContactMenu then offers at most the
// extension.
bool VoiceGatewayEnabled() {
  auto* session = GetModule<IData_UserSession>();
  return session && IsVoiceGatewayEnabled(session->GetTenementInfo());
}

ConversationAgent* MenuConversations() { return ConversationAgent::Instance(); }

// The stored record of a room: false when the room is unknown here.
bool ReadRoom(const CString& roomJid, GroupInfo& room) {
  auto* groups = GetModule<ICtrl_Group>();
  // The tests run left to right: with no group module or an empty jid, GetGroup is not called and
  // the caller's room keeps its default values.
  return groups && !roomJid.IsEmpty() && groups->GetGroup(roomJid, room, ResultDelegate(), nullptr);
}

// Prefers the organisation module's answer and falls back to the bare jid of the login when that
// module is absent. With neither module the result is empty.
CString MenuMyJid() {
  if (auto* org = GetModule<ICtrl_Org>()) return org->GetMyJid();
  auto* session = GetModule<IData_UserSession>();
  return session ? session->GetLoginInfo().BareJid : CString();
}

// Keeps what stands before the first '@': for "alice@host", at is 5 and Left(5) gives "alice".
// Text without an '@' comes back unchanged.
CString MenuUserPart(const CString& jid) {
  const int at = jid.Find(u'@');
  return at < 0 ? jid : jid.Left(at);
}
}  // namespace

PopupMenuManager::PopupMenuManager() {
  // The default source reads the address from the organisation record. SetMailAddressSource
  // replaces it, and the handler of command 13 asks whichever source is set at the time it runs.
  mailSource_ = [](const CString& jid) {
    const OrgMember* member = Member(jid);
    return member ? GetContactEmail(*member) : CString();
  };
  // The lambdas capture this and read subject_ and the window openers only when the command runs.
  // Openers may therefore be set after construction, and one that is not set turns its command
  // into a no-op.
  handlers_[12] = [this] {
    if (GetWindowOpeners().singleChat && !subject_.IsEmpty()) GetWindowOpeners().singleChat(subject_);
  };
  handlers_[13] = [this] {
    if (mailSource_) SendMailTo(owner_, mailSource_(subject_));
  };
  // 41-45: dial the number of the chosen call-menu item.
  for (int id = 41; id <= 45; ++id) handlers_[id] = [this, id] { DialFromMenu(Menu(u"PmCall"), id); };
  handlers_[17] = [this] { MenuConversations()->AddTopContact(subject_); };
  handlers_[18] = [this] { MenuConversations()->DeleteTopContact(subject_); };
  handlers_[19] = [this] { OpenMemberInfo(subject_); };
  handlers_[20] = [this] { RemoveFromRoom(); };
  // The id is captured by value because each handler must find its own item's text later. These
  // items sit in submenu 0 of the contact menu, while 41-45 sit directly in the call menu.
  for (int id = kExtensionItem; id <= 26; ++id) {
    handlers_[id] = [this, id] { DialFromMenu(DuiGetSubMenu(Menu(u"PmContacts"), 0), id); };
  }
  handlers_[34] = [this] { MenuConversations()->AddTopChatRoom(subject_); };
  handlers_[35] = [this] { MenuConversations()->DeleteTopChatRoom(subject_); };
  handlers_[38] = [this] { LeaveRoom(); };
  handlers_[93] = [this] {
    if (GetWindowOpeners().locateMember && !subject_.IsEmpty())
      GetWindowOpeners().locateMember(MenuUserPart(subject_));
  };
  // 121, 36, 92: the dialogs (the department menu's subject is a department id).
  handlers_[121] = [this] {
    // The recorded menu name is what tells a department id from a jid here, since both arrive in
    // subject_. Renaming the department menu means changing this comparison too.
    if (openers_.startChat) openers_.startChat(subject_, lastMenu_ == u"PmDepartment");
  };
  handlers_[36] = [this] {
    if (openers_.groupSettings && !subject_.IsEmpty()) openers_.groupSettings(subject_);
  };
  handlers_[92] = [this] {
    if (openers_.subscriberSearch && !subject_.IsEmpty()) openers_.subscriberSearch(subject_);
  };
  // 31: the room's chat window.
  handlers_[31] = [this] {
    if (GetWindowOpeners().roomChat && !subject_.IsEmpty()) GetWindowOpeners().roomChat(subject_);
  };
}

PopupMenuManager::~PopupMenuManager() = default;

PopupMenuManager* PopupMenuManager::Instance() {
  // Creation is not guarded by a lock, which fits the rule that the manager is used on the UI
  // thread.
  if (!g_manager) g_manager = new PopupMenuManager;
  return g_manager;
}

PopupMenuManager* PopupMenuManager::Existing() { return g_manager; }

// Clearing the pointer lets a later Instance build a fresh manager. That one starts without dialog
// openers and with the default mail source, so both have to be set again.
void PopupMenuManager::DestroyInstance() {
  delete g_manager;
  g_manager = nullptr;
}

// Each menu is taken from the skin when first asked for, so the skin makes none before
// a window needs one.
ISkinMenu* PopupMenuManager::Menu(const CString& name) const {
  auto it = menus_.find(name);
  if (it != menus_.end()) return it->second;
  for (const char16_t* known : kMenuNames) {
    if (name != known) continue;
    // The skin's answer is stored whatever it is, so a null is remembered too and the skin is not
    // asked again for that name. Unlisted names are not stored.
    return menus_[name] = static_cast<ISkinMenu*>(
               DuiGetResObject(CurrentSkin(), DUIOBJTYPE_PLUGIN, name, nullptr, false));
  }
  return nullptr;
}

bool PopupMenuManager::HasVisibleItem(ISkinMenu* menu) { return DuiHasVisibleItem(menu); }

// A menu whose items are all hidden is not popped up; the caller gets false instead of an empty
// box. Item visibility must therefore be settled before this call.
bool PopupMenuManager::PopUp(ISkinMenu* menu, int x, int y) {
  if (!HasVisibleItem(menu)) return false;
  return DuiPopupMenu(menu, owner_, x, y);
}

bool PopupMenuManager::Show(const char16_t* name, HWND owner, const CString& subject,
                            int context) {
  // The state is recorded before the menu is looked up, so even a failed Show replaces the owner,
  // subject and context of the previous menu.
  owner_ = owner;
  subject_ = subject;
  context_ = context;
  lastMenu_ = name;
  return Menu(name) != nullptr;
}

bool PopupMenuManager::ShowTrayMenu(HWND owner, bool fromMainWindow) {
  if (!Show(u"PmTray", owner, CString(), 0)) return false;
  ISkinMenu* menu = Menu(u"PmTray");
  DuiShowMenuItem(menu, 3, !fromMainWindow);
  // Items 1 and 2 carry the status marks set below; both are hidden as long as the login window
  // exists.
  const bool loginOpen = UIAgentImpl::Instance()->GetForm(kFormLogin) != nullptr;
  DuiShowMenuItem(menu, 1, !loginOpen);
  DuiShowMenuItem(menu, 2, !loginOpen);
  // The status the user is in is marked: on-line only while the server is reached.
  auto* session = GetModule<ICtrl_UserSession>();
  const bool online = session && session->IsLogin() && session->IsConnected();
  DuiCheckMenuItem(menu, 1, online);
  DuiCheckMenuItem(menu, 2, !online);
  const POINT p = DuiGetCursorPos();
  return PopUp(menu, p.x, p.y);
}

bool PopupMenuManager::ShowContactMenu(HWND owner, const CString& jid, int context) {
  if (!Show(u"PmContacts", owner, jid, context)) return false;
  ISkinMenu* menu = Menu(u"PmContacts");
  ISkinMenu* calls = DuiGetSubMenu(menu, 0);
  // The submenu is shared by all contacts, so the numbers of the one shown before have to go
  // first. Otherwise they would stay and be dialled for this contact.
  DuiRemoveAllMenuItems(calls);
  const OrgMember* member = Member(jid);
  const bool self = IsMyself(jid);
  if (member) {
    struct Number {
      int id;
      const char16_t* label;
      CString number;
    };
    // The extension is listed regardless of the gateway; the other four numbers need it. With the
    // gateway off, a colleague with extension 8001 gets the single item 22, "分机:8001".
    std::vector<Number> numbers = {{kExtensionItem, u"分机:", GetContactExtension(*member, 1)}};
    if (VoiceGatewayEnabled()) {
      numbers.push_back({23, u"手机:", GetContactMobile(*member)});
      numbers.push_back({24, u"短号:", GetContactShortMobile(*member)});
      numbers.push_back({25, u"电话:", GetContactPhone(*member)});
      numbers.push_back({26, u"电话:", GetContactPhone2(*member)});
    }
    for (const Number& n : numbers) {
      // The user's own extension is not offered: nobody dials themselves.
      if (n.number.IsEmpty() || (n.id == kExtensionItem && self)) continue;
      DuiAddMenuItem(calls, n.id, 0, CString(n.label) + n.number, CString(), 0, 0, false, false);
    }
    // Items 17 and 18 exclude each other: a colleague already among the common contacts gets 18,
    // another colleague gets 17, and the user's own entry gets neither.
    const bool frequent = !self && IsCommonContact(jid);
    DuiShowMenuItem(menu, 17, !self && !frequent);
    DuiShowMenuItem(menu, 18, frequent);
    DuiShowMenuItem(menu, 12, !self);
    // A chat with more people starts from someone else, like a chat does.
    DuiShowMenuItem(menu, 121, !self);
    for (int id : {11, 13, 19}) DuiShowMenuItem(menu, id, true);
  } else {
    for (int id : {11, 12, 13, 17, 18, 19, 121}) DuiShowMenuItem(menu, id, false);
  }
  // Pinning belongs to the recent list, context 1, where exactly one of items 14 and 21 shows. In
  // context 2 both are hidden, even for a pinned conversation.
  const bool pinned = context == 1 && IsPinned(jid);
  DuiShowMenuItem(menu, 14, context == 1 && !pinned);
  DuiShowMenuItem(menu, 21, pinned);
  DuiShowMenuItem(menu, 15, context == 1);
  DuiShowMenuItem(menu, 16, context == 2);
  DuiShowMenuItem(menu, 13, false);
  bool removable = false;
  // Removal is offered only to the room's administrator and not for the user's own entry. The room
  // comes from the owner window, because the subject here is the member.
  if (context == 3 && !self && GetWindowOpeners().roomOfWindow) {
    GroupInfo room;
    removable = ReadRoom(GetWindowOpeners().roomOfWindow(owner), room) && IsMyself(room.AdminId);
  }
  DuiShowMenuItem(menu, 20, removable);
  const POINT p = DuiGetCursorPos();
  return PopUp(menu, p.x, p.y);
}

bool PopupMenuManager::ShowGroupMenu(HWND owner, const CString& roomJid, int context) {
  if (!Show(u"PmGroup", owner, roomJid, context)) return false;
  ISkinMenu* menu = Menu(u"PmGroup");
  GroupInfo room;
  // Membership is the base for the three flags: a room that cannot be read gives false for all of
  // them, which hides items 34, 35 and 38.
  const bool member = ReadRoom(roomJid, room) && room.HasMember(MenuMyJid()) != 0;
  // The creator gets none of items 34, 35 and 38. Another member sees one of 34 and 35, and 38
  // only if the room's CanExit is set.
  const bool creator = member && IsMyself(room.AdminId);
  const bool frequent = member && !creator && IsCommonContact(roomJid);
  DuiShowMenuItem(menu, 38, member && !creator && room.CanExit != 0);
  DuiShowMenuItem(menu, 34, member && !creator && !frequent);
  DuiShowMenuItem(menu, 35, frequent);
  const bool pinned = context == 1 && IsPinned(roomJid);
  DuiShowMenuItem(menu, 37, pinned);
  DuiShowMenuItem(menu, 32, context == 1 && !pinned);
  DuiShowMenuItem(menu, 33, context == 1);
  const POINT p = DuiGetCursorPos();
  return PopUp(menu, p.x, p.y);
}

void PopupMenuManager::DialFromMenu(ISkinMenu* menu, int id) {
  // The number is taken back from the item's own text, so the caption must keep the label form
  // StripNumberLabel understands. An item "分机:8001" dials 8001.
  DialNumber(StripNumberLabel(DuiGetMenuItemText(menu, id)), owner_);
}

void PopupMenuManager::LeaveRoom() {
  // The copy keeps the room the question was asked about, even if another menu changes subject_
  // before the answer comes.
  const CString room = subject_;
  if (room.IsEmpty() || ShowMessageBox(owner_, u"确定退出群组?", 1) != IDOK) return;
  if (auto* groups = GetModule<ICtrl_Group>()) groups->ExitChatRoom(room);
}

void PopupMenuManager::RemoveFromRoom() {
  const CString jid = subject_;
  const CString roomJid =
      GetWindowOpeners().roomOfWindow ? GetWindowOpeners().roomOfWindow(owner_) : CString();
  GroupInfo room;
  if (jid.IsEmpty() || !ReadRoom(roomJid, room)) return;
  // The update carries the room's present subject, description and flags along with the removal,
  // so the request does not send default values for them.
  ChatRoomUpdate update;
  update.RoomJid = room.Id;
  update.Subject = room.Subject;
  update.Description = room.Desc;
  update.CanInvite = room.CanInvite;
  update.CanExit = room.CanExit;
  update.RemoveUsers.push_back(jid);
  CString question;
  question.Format(u"您是否要将%s请出群组？", GetDisplayName(jid));
  // Both the member and the room were fixed before this question, and nothing is sent unless the
  // answer is IDOK.
  if (ShowMessageBox(owner_, question, 1) != IDOK) return;
  if (auto* groups = GetModule<ICtrl_Group>()) groups->UpdateChatRoom(update);
}

bool PopupMenuManager::ShowSendMenu(HWND owner, bool ctrlEnterSends) {
  if (!Show(u"PmSend", owner, CString(), 0)) return false;
  ISkinMenu* menu = Menu(u"PmSend");
  // The two pairs swap places: 61 and 64 show when Ctrl+Enter sends, 62 and 63 when it does not.
  DuiShowMenuItem(menu, 61, ctrlEnterSends);
  DuiShowMenuItem(menu, 64, ctrlEnterSends);
  DuiShowMenuItem(menu, 62, !ctrlEnterSends);
  DuiShowMenuItem(menu, 63, !ctrlEnterSends);
  const POINT p = DuiGetCursorPos();
  return PopUp(menu, p.x, p.y);
}

bool PopupMenuManager::ShowEditMenu(HWND owner, bool hasSelection, bool canPaste, bool editable) {
  if (!Show(u"PmHtmlCtrl", owner, CString(), 0)) return false;
  ISkinMenu* menu = Menu(u"PmHtmlCtrl");
  // Items are disabled rather than hidden, so the menu keeps its layout. In a read-only view with
  // a selection, 71 is enabled while 72 and 73 are not.
  DuiEnableMenuItem(menu, 71, hasSelection);
  DuiEnableMenuItem(menu, 72, hasSelection && editable);
  DuiEnableMenuItem(menu, 73, canPaste && editable);
  const POINT p = DuiGetCursorPos();
  return PopUp(menu, p.x, p.y);
}

bool PopupMenuManager::ShowScheduleMenu(HWND owner, const CString& key) {
  if (!Show(u"PmSchedule", owner, key, 0)) return false;
  const POINT p = DuiGetCursorPos();
  return PopUp(Menu(u"PmSchedule"), p.x, p.y);
}

bool PopupMenuManager::ShowPublicMenu(HWND owner, const CString& accountJid, int context,
                                      bool pinned) {
  if (!Show(u"PmPublic", owner, accountJid, context)) return false;
  ISkinMenu* menu = Menu(u"PmPublic");
  DuiShowMenuItem(menu, 94, context == 1 && !pinned);
  DuiShowMenuItem(menu, 95, context == 1 && pinned);
  DuiShowMenuItem(menu, 91, context == 1);
  // The empty test matters when no customer service jid is known: an empty account would otherwise
  // equal it and count as the service account.
  const bool service = !accountJid.IsEmpty() && accountJid == GetCustomerServiceJid();
  DuiShowMenuItem(menu, 93, !service && IsPublicAccountAdmin(accountJid));
  DuiShowMenuItem(menu, 92, service && IsPublicAccountSupport(accountJid));
  const POINT p = DuiGetCursorPos();
  return PopUp(menu, p.x, p.y);
}

bool PopupMenuManager::ShowConsultMenu(HWND owner, const CString& sessionId, int context,
                                       bool pinned) {
  if (!Show(u"PmConsult", owner, sessionId, context)) return false;
  ISkinMenu* menu = Menu(u"PmConsult");
  DuiShowMenuItem(menu, 102, context == 1 && !pinned);
  DuiShowMenuItem(menu, 103, context == 1 && pinned);
  DuiShowMenuItem(menu, 101, false);
  const POINT p = DuiGetCursorPos();
  return PopUp(menu, p.x, p.y);
}

bool PopupMenuManager::ShowToolbarMenu(HWND owner, int currentId, int x, int y) {
  if (!Show(u"PmToolbarMore", owner, CString(), currentId)) return false;
  ISkinMenu* menu = Menu(u"PmToolbarMore");
  // The current view is left out of the choices. With currentId 112 the menu offers 111, 113 and
  // 114; with any id other than 112 or 113 it offers 112, 113 and 114.
  DuiShowMenuItem(menu, 111, currentId == 112 || currentId == 113);
  DuiShowMenuItem(menu, 112, currentId != 112);
  DuiShowMenuItem(menu, 113, currentId != 113);
  DuiShowMenuItem(menu, 114, true);
  // The menu opens 70 units left of the given point: x = 500 puts it at 430.
  return PopUp(menu, x - 70, y);
}

bool PopupMenuManager::ShowDepartmentMenu(HWND owner, const CString& departmentId) {
  if (!Show(u"PmDepartment", owner, departmentId, 0)) return false;
  const POINT p = DuiGetCursorPos();
  return PopUp(Menu(u"PmDepartment"), p.x, p.y);
}

bool PopupMenuManager::ShowCallMenu(HWND owner, const CString& jid) {
  const POINT p = DuiGetCursorPos();
  return ShowCallMenu(owner, jid, p.x, p.y);
}

bool PopupMenuManager::ShowCallMenu(HWND owner, const CString& jid, int x, int y) {
  if (!Show(u"PmCall", owner, jid, 0)) return false;
  ISkinMenu* menu = Menu(u"PmCall");
  DuiRemoveAllMenuItems(menu);
  auto* org = GetModule<ICtrl_Org>();
  const OrgMember* member = org && !jid.IsEmpty() ? org->GetMember(jid) : nullptr;
  if (member && !IsMyself(jid)) {
    const std::pair<int, CString> items[] = {
        {41, u"分机:" + GetContactExtension(*member, 1)},
        {42, u"手机:" + GetContactMobile(*member)},
        {43, u"短号:" + GetContactShortMobile(*member)},
        {44, u"电话:" + GetContactPhone(*member)},
        {45, u"电话:" + GetContactPhone2(*member)},
    };
    for (const auto& [id, caption] : items) {
      // A caption always holds at least its label, so emptiness is tested on what remains after
      // stripping. A contact without a mobile number thus gets no item 42.
      if (!StripNumberLabel(caption).IsEmpty())
        DuiAddMenuItem(menu, id, 0, caption, CString(), 0, 0, false, false);
    }
  }
  // For an unknown contact or the user's own jid nothing was added above, so PopUp finds nothing
  // to show and returns false.
  return PopUp(menu, x, y);
}

void PopupMenuManager::CloseAll() {
  // Walks only the cache, so closing does not load menus that were not asked for.
  for (auto& [name, menu] : menus_) DuiCloseMenu(menu);
}

int PopupMenuManager::Dispatch(int commandId) {
  auto it = handlers_.find(commandId);
  if (it == handlers_.end()) return 0;
  // The result 1 means that a handler exists, not that it achieved anything: a leave command the
  // user cancels in the question still counts as handled.
  it->second();
  return 1;
}
