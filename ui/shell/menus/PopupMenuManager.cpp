#include "ui/shell/menus/PopupMenuManager.h"

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/UIDataModule.h"

namespace {
PopupMenuManager* g_manager = nullptr;
constexpr const char16_t* kMenuNames[] = {
    u"PmTray",   u"PmContacts", u"PmGroup",  u"PmCall",    u"PmConf",        u"PmSend",
    u"PmHtmlCtrl", u"PmSchedule", u"PmPublic", u"PmConsult", u"PmToolbarMore", u"PmDepartment"};
}  // namespace

PopupMenuManager::PopupMenuManager() {
  for (const char16_t* name : kMenuNames) {
    menus_[name] = static_cast<ISkinMenu*>(
        DuiGetResObject(CurrentSkin(), DUIOBJTYPE_PLUGIN, name, nullptr, false));
  }
  // 13: mail to the subject.
  handlers_[13] = [this] {
    if (mailSource_) SendMailTo(owner_, mailSource_(subject_));
  };
  // 41-45: dial the number of the chosen call-menu item.
  for (int id = 41; id <= 45; ++id) handlers_[id] = [this, id] { DialMenuItem(u"PmCall", id); };
  // 31: the room's chat window.
  handlers_[31] = [this] {
    if (openRoom_ && !subject_.IsEmpty()) openRoom_(subject_);
  };
}

PopupMenuManager::~PopupMenuManager() = default;

PopupMenuManager* PopupMenuManager::Instance() {
  if (!g_manager) g_manager = new PopupMenuManager;
  return g_manager;
}

PopupMenuManager* PopupMenuManager::Existing() { return g_manager; }

void PopupMenuManager::DestroyInstance() {
  delete g_manager;
  g_manager = nullptr;
}

ISkinMenu* PopupMenuManager::Menu(const CString& name) const {
  auto it = menus_.find(name);
  return it == menus_.end() ? nullptr : it->second;
}

bool PopupMenuManager::HasVisibleItem(ISkinMenu* menu) { return DuiHasVisibleItem(menu); }

bool PopupMenuManager::PopUp(ISkinMenu* menu, int x, int y) {
  if (!HasVisibleItem(menu)) return false;
  return DuiPopupMenu(menu, owner_, x, y);
}

bool PopupMenuManager::Show(const char16_t* name, HWND owner, const CString& subject,
                            int context) {
  owner_ = owner;
  subject_ = subject;
  context_ = context;
  return Menu(name) != nullptr;
}

bool PopupMenuManager::ShowTrayMenu(HWND owner) {
  if (!Show(u"PmTray", owner, CString(), 0)) return false;
  ISkinMenu* menu = Menu(u"PmTray");
  const bool loginOpen = UIAgentImpl::Instance()->GetForm(kFormLogin) != nullptr;
  DuiShowMenuItem(menu, 1, !loginOpen);
  DuiShowMenuItem(menu, 2, !loginOpen);
  const POINT p = DuiGetCursorPos();
  return PopUp(menu, p.x, p.y);
}

bool PopupMenuManager::ShowSendMenu(HWND owner, bool ctrlEnterSends) {
  if (!Show(u"PmSend", owner, CString(), 0)) return false;
  ISkinMenu* menu = Menu(u"PmSend");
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
  // The admin and support lists come with the public-account module.
  DuiShowMenuItem(menu, 92, false);
  DuiShowMenuItem(menu, 93, false);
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
  DuiShowMenuItem(menu, 111, currentId == 112 || currentId == 113);
  DuiShowMenuItem(menu, 112, currentId != 112);
  DuiShowMenuItem(menu, 113, currentId != 113);
  DuiShowMenuItem(menu, 114, true);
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
      if (!StripNumberLabel(caption).IsEmpty())
        DuiAddMenuItem(menu, id, 0, caption, CString(), 0, 0, false, false);
    }
  }
  return PopUp(menu, x, y);
}

void PopupMenuManager::DialMenuItem(const char16_t* menuName, int commandId) {
  DialNumber(StripNumberLabel(DuiGetMenuItemText(Menu(menuName), commandId)), owner_);
}

void PopupMenuManager::CloseAll() {
  for (auto& [name, menu] : menus_) DuiCloseMenu(menu);
}

int PopupMenuManager::Dispatch(int commandId) {
  auto it = handlers_.find(commandId);
  if (it == handlers_.end()) return 0;
  it->second();
  return 1;
}
