/*
 * Keeps the chats of a container in step across three places: the rows of the tab list, the tabs_
 * map from session id to window, and which hosted window is visible. AttachForm adds a chat to the
 * first container, RemoveTab takes one out and destroys the container with its last tab, and
 * ActivateTab switches through Select. The selected tab is read back from the rows' radios, not
 * stored. Close requests are only posted to the chat windows, so a tab stays until RemoveTab is
 * called for it.
 */
#include "ui/windows/chat/ChatFoundation.h"

#include <algorithm>

#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "im/ctrl/ICtrl_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/skin/SkinHelpers.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/windows/chat/ChatCloseForm.h"

namespace {

std::vector<CChatFoundation*>& List() {
  static std::vector<CChatFoundation*> list;
  return list;
}

ISkinObjResBase* Child(ISkinObjResBase* item, const char16_t* name) {
  return DuiFindChild(item, name, true);
}

// Left and top edges count as inside, right and bottom do not: with left 0 and right 10, x = 9 is
// inside and x = 10 is not.
bool Inside(const RECT& r, const POINT& p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

CString EnglishNameOf(const CString& jid) {
  if (auto* org = GetModule<ICtrl_Org>()) {
    if (const OrgMember* member = org->GetMember(jid)) return member->WorkInfo->EnglishName;
  }
  return {};
}

bool IsKnownMember(const CString& jid) {
  auto* org = GetModule<ICtrl_Org>();
  return org && org->GetMember(jid) != nullptr;
}

}  // namespace

const std::vector<CChatFoundation*>& CChatFoundation::Containers() { return List(); }

CChatFoundation::CChatFoundation() : CDialog(kTemplateId, nullptr) {
  List().push_back(this);
  // The lambda captures nothing and looks the container up when called, so it can outlive this
  // one. When no container lists the id, RefreshTab gets null and returns 0.
  SetChatTabRefresher([](const CString& sessionId, int parts) {
    RefreshTab(FindFoundation(sessionId), sessionId, parts);
  });
}

CChatFoundation::~CChatFoundation() {
  auto& list = List();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

CChatFoundation* CChatFoundation::AddFoundation() {
  auto* container = new CChatFoundation;
  if (!container->Create(kTemplateId, nullptr)) {
    Logger::Instance().Write(Logger::kError, u"CChatFoundation::AddFoundation CreateError");
  }
  container->ShowWindow(SW_SHOW);
  container->SetForegroundWindow();
  return container;
}

CChatFoundation* CChatFoundation::GetFoundation() {
  return List().empty() ? AddFoundation() : List().front();
}

// Asks the tab lists, not tabs_, so the row AttachForm inserts is found before its window is in
// the map.
CChatFoundation* CChatFoundation::FindFoundation(const CString& sessionId) {
  for (CChatFoundation* container : List()) {
    if (DuiFindItem(container->tabList_, sessionId)) return container;
  }
  return nullptr;
}

CChatFoundation* CChatFoundation::FindFoundation(HWND chatWindow) {
  for (CChatFoundation* container : List()) {
    for (const auto& [key, window] : container->tabs_) {
      if (window && window->GetSafeHwnd() == chatWindow) return container;
    }
  }
  return nullptr;
}

int CChatFoundation::OnCreate() {
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  if (!root_) return -1;
  back_ = DuiFindChild(root_, u"UifBack", false);
  tabList_ = DuiFindChild(back_, u"LisTab", true);
  hostView_ = DuiFindChild(back_, u"HdoView", true);
  return 0;
}

BOOL CChatFoundation::OnInitDialog() {
  CDialog::OnInitDialog();
  SetFormIcons(GetSafeHwnd());
  CenterWindow(true);
  return TRUE;
}

CString CChatFoundation::CurrentKey() const {
  const int count = DuiGetCount(tabList_);
  for (int i = 0; i < count; ++i) {
    ISkinObjResBase* item = DuiGetItem(tabList_, i);
    if (DuiGetCheckState(Child(item, u"RdbName")) == 1) return DuiGetItemName(item);
  }
  return {};
}

CDialog* CChatFoundation::TabWindow(const CString& sessionId) const {
  auto it = tabs_.find(sessionId);
  return it == tabs_.end() ? nullptr : it->second;
}

int CChatFoundation::AttachForm(CDialog* chatWindow, const CString& sessionId) {
  CChatFoundation* container = GetFoundation();
  if (!container || !chatWindow) return 0;
  DuiSetRedraw(container->tabList_, false);
  // The row must exist before FillItem can look it up, and tabs_ must hold the window before
  // ActivateTab, since Select shows what TabWindow finds there.
  DuiInsertItem(container->tabList_, 0, sessionId);
  container->FillItem(DuiFindItem(container->tabList_, sessionId), sessionId, kPartAll);
  DuiSetRedraw(container->tabList_, true);
  DuiRefresh(container->tabList_);
  DuiHostWindow(container->hostView_, chatWindow->GetSafeHwnd());
  container->tabs_[sessionId] = chatWindow;
  container->UpdateCaption();
  ActivateTab(sessionId);
  return 1;
}

int CChatFoundation::ActivateTab(const CString& sessionId) {
  CChatFoundation* container = FindFoundation(sessionId);
  if (!container) return 0;
  container->Select(sessionId);
  container->UpdateCaption();
  if (container->IsIconic()) container->ShowWindow(SW_RESTORE);
  container->SetForegroundWindow();
  return 1;
}

void CChatFoundation::Select(const CString& key) {
  // Every other tab is unchecked and its window hidden: the press on a tab may have
  // checked its radio already, so the checked one is no guide to the window shown.
  for (const auto& [other, otherWindow] : tabs_) {
    if (other == key) continue;
    DuiSetCheckState(Child(DuiFindItem(tabList_, other), u"RdbName"), 0);
    if (otherWindow && IsWindow(otherWindow->GetSafeHwnd()) && otherWindow->IsWindowVisible()) {
      otherWindow->ShowWindow(SW_HIDE);
    }
  }
  ISkinObjResBase* item = DuiFindItem(tabList_, key);
  DuiSetCheckState(Child(item, u"RdbName"), 1);
  DuiSelectItem(item);
  CDialog* window = TabWindow(key);
  if (window && IsWindow(window->GetSafeHwnd())) {
    // Hiding first makes the show a real change of visibility even when this window was visible
    // already, as on a second click on the same tab.
    window->ShowWindow(SW_HIDE);
    window->ShowWindow(SW_SHOW);
    // WindowProc passes activation on only when the container itself is activated, so a tab switch
    // inside an active container needs its own message.
    window->SendMessage(WM_NCACTIVATE, TRUE, 0);
  }
}

int CChatFoundation::RefreshTab(CChatFoundation* container, const CString& sessionId, int parts) {
  if (!container) return 0;
  ISkinObjResBase* item = DuiFindItem(container->tabList_, sessionId);
  if (!item) return 0;
  DuiSetRedraw(container->tabList_, false);
  container->FillItem(item, sessionId, parts);
  DuiSetRedraw(container->tabList_, true);
  DuiRefresh(container->tabList_);
  // A renamed conversation renames the window too.
  if (parts & kPartName) container->UpdateCaption();
  return 1;
}

void CChatFoundation::FillItem(ISkinObjResBase* item, const CString& key, int parts) {
  if (!item) return;
  const int kind = GetSessionKind(key);
  if (parts & kPartName) {
    CString name;
    CString english;
    ISkinObjResBase* head = Child(item, u"LgoHead");
    switch (kind) {
      case 0:
        name = GetDisplayName(key);
        english = EnglishNameOf(key);
        SetHeadImage(head, key);
        break;
      case 1:
        name = GetGroupDisplayName(key);
        LoadGroupHeadImage(head);
        break;
      case 2:
        name = GetPublicAccountName(key);
        SetPublicAccountHead(key, head);
        break;
      default:
        // The English name and picture belong to the visitor, whose id is derived from the
        // consultation's key.
        name = GetConsultDisplayName(key);
        english = EnglishNameOf(GetVisitorId(key));
        SetHeadImage(head, GetVisitorId(key));
        break;
    }
    // A name Li with the English name Lee becomes Li(Lee). Groups and public accounts leave
    // english empty and keep the plain name.
    if (!english.IsEmpty()) name = name + u"(" + english + u")";
    ISkinObjResBase* radio = Child(item, u"RdbName");
    DuiSetTextRedraw(radio, name, true);
    DuiSetCaption(radio, name);
    const CString peer = kind == 3 ? GetVisitorId(key) : key;
    // Only a person the organisation module knows gets a state icon. Its visibility is decided
    // with the name part, so a presence update changes just the picture.
    DuiSetVisible(Child(item, u"LgoState"), (kind == 0 || kind == 3) && IsKnownMember(peer));
  }
  if (parts & kPartPresence) {
    if (kind == 0) SetPresenceImage(Child(item, u"LgoState"), key);
    if (kind == 3) SetPresenceImage(Child(item, u"LgoState"), GetVisitorId(key));
  }
  if (parts & kPartUnread) {
    auto* im = GetModule<ICtrl_Im>();
    const bool unread = im && im->GetUnreadCount(key) != 0;
    DuiSetVisible(Child(item, u"LgoRemind"), unread);
    // Equality, not a bit test: an update of the unread part alone changes the flashing, while
    // filling a new tab with kPartAll (7) sets only the badge.
    if (parts == kPartUnread) {
      if (unread) {
        FlashWindow(true);
        flashing_ = true;
        ++flashCount_;
      } else {
        FlashWindow(false);
        flashing_ = false;
        SetWindowText(GetWindowText());
      }
    }
  }
}

// Counts tabs_ and reads the checked row, so both must be up to date before the call. With three
// chats open and Li selected the caption reads Li等3个会话, the selected chat being counted too; a
// single chat gets no suffix.
void CChatFoundation::UpdateCaption() {
  const CString key = CurrentKey();
  CString caption;
  if (key.IsEmpty()) {
    caption = u"未知名称";
  } else {
    switch (GetSessionKind(key)) {
      case 0: caption = GetDisplayName(key); break;
      case 1: caption = GetGroupDisplayName(key); break;
      case 2: caption = GetPublicAccountName(key); break;
      default: caption = GetConsultDisplayName(key); break;
    }
  }
  if (tabs_.size() > 1) {
    CString more;
    more.Format(u"等%d个会话", static_cast<int>(tabs_.size()));
    caption += more;
  }
  SetWindowText(caption);
}

int CChatFoundation::RemoveTab(const CString& sessionId) {
  CChatFoundation* container = FindFoundation(sessionId);
  if (!container) return 0;
  ISkinObjResBase* list = container->tabList_;
  ISkinObjResBase* item = DuiFindItem(list, sessionId);
  // The neighbour is chosen while the row still has its index. With rows A, B, C, removing the
  // selected B (index 1) selects C; removing C (index 2) finds nothing at 3 and selects B.
  // Removing an unselected tab leaves the shown chat alone.
  if (container->CurrentKey() == sessionId) {
    const int index = DuiGetItemIndex(item);
    ISkinObjResBase* next = DuiGetItem(list, index + 1);
    if (!next && index > 0) next = DuiGetItem(list, index - 1);
    if (next) ActivateTab(DuiGetItemName(next));
  }
  DuiSetRedraw(list, false);
  DuiRemoveItem(item);
  DuiSetRedraw(list, true);
  DuiRefresh(list);
  if (container->hoverKey_ == sessionId) {
    container->hoverKey_.Empty();
    container->KillTimer(kHoverTimer);
  }
  // The window may be destroyed already, so its handle is tested first. It is unhosted before
  // Destroy can run, because Windows destroys child windows along with their parent.
  if (CDialog* window = container->TabWindow(sessionId)) {
    if (IsWindow(window->GetSafeHwnd())) {
      DuiUnhostWindow(container->hostView_, window->GetSafeHwnd());
      window->ShowWindow(SW_HIDE);
    }
  }
  container->tabs_.erase(sessionId);
  container->UpdateCaption();
  // Must stay last: the container frees itself here and may not be used afterwards.
  if (container->tabs_.empty()) container->Destroy();
  return 1;
}

// Leaves the list first, so GetFoundation cannot hand this container to a new chat while it is
// being torn down.
void CChatFoundation::Destroy() {
  auto& list = List();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  OnCancel();
  DestroyAndDelete();
}

CDialog* CChatFoundation::VisibleWindow() const {
  for (const auto& [key, window] : tabs_) {
    if (window && IsWindow(window->GetSafeHwnd()) && window->IsWindowVisible()) return window;
  }
  return nullptr;
}

// Handles are copied and WM_CLOSE is posted, not sent, so no chat closes and changes tabs_ during
// the loops. The container itself ends in RemoveTab once the last chat is gone.
void CChatFoundation::CloseAll() {
  std::vector<HWND> windows;
  for (const auto& [key, window] : tabs_) {
    if (window) windows.push_back(window->GetSafeHwnd());
  }
  for (HWND hwnd : windows) (void)::PostMessage(hwnd, WM_CLOSE, 0, 0);
}

void CChatFoundation::OnCloseRequest() {
  if (GetSessionGlobals().AlwaysCloseAll == 1 || tabs_.size() == 1) {
    CloseAll();
    return;
  }
  const HWND self = GetSafeHwnd();
  const int answer = CChatCloseForm::ShowChatCloseForm(self);
  // The container may be gone by the time the question is answered. The saved handle is tested
  // before any member is used again.
  if (!IsWindow(self)) return;
  if (answer == CChatCloseForm::kCloseAll) {
    CloseAll();
  } else if (answer == CChatCloseForm::kCloseCurrent) {
    if (CDialog* visible = VisibleWindow()) (void)visible->PostMessage(WM_CLOSE);
  }
}

BOOL CChatFoundation::PreTranslateMessage(MSG* msg) {
  // Keys meant for a control or a hosted chat carry another handle and pass through. Escape asks
  // to close as WM_CLOSE does, and Enter is swallowed.
  if (msg->message == WM_KEYDOWN && msg->hwnd == GetSafeHwnd()) {
    if (msg->wParam == VK_ESCAPE) {
      OnCloseRequest();
      return TRUE;
    }
    if (msg->wParam == VK_RETURN) return TRUE;
  }
  return FALSE;
}

void CChatFoundation::OnListNotify(const DUINotify* notify) {
  if (!notify || notify->pList != tabList_) return;
  ISkinObjResBase* item = notify->pItem;
  switch (notify->eDuiMsgId) {
    case DUILIST_HOVER: {
      if (!item) break;
      // Keeps the close button to one row: moving from A to B hides A's, shows B's and makes B the
      // hoverKey_ that the timer watches.
      if (ISkinObjResBase* old = DuiFindItem(tabList_, hoverKey_); old && old != item) {
        DuiSetVisible(Child(old, u"BtnDel"), false);
      }
      DuiSetVisible(Child(item, u"BtnDel"), true);
      hoverKey_ = DuiGetItemName(item);
      SetTimer(kHoverTimer, 100);
      break;
    }
    case DUILIST_CLICK:
    case DUILIST_EXPAND: {
      // The kit reports a press on a row as its click; a press on the close button
      // never selects the tab first.
      if (!item) break;
      if (notify->bChildren && notify->childName == u"BtnDel") break;
      // Covers a click reported for the row itself while the cursor is on its visible close
      // button, which must not switch tabs.
      if (Inside(DuiGetScreenRect(Child(item, u"BtnDel")), DuiGetCursorPos()) &&
          DuiIsVisible(Child(item, u"BtnDel"))) {
        break;
      }
      ActivateTab(DuiGetItemName(item));
      break;
    }
    case DUILIST_CHILDCLICK:
      if (item && notify->childName == u"BtnDel") {
        // Only asks the chat to close. Posting lets the list finish this notification before its
        // row can be removed.
        if (CDialog* window = TabWindow(DuiGetItemName(item))) (void)window->PostMessage(WM_CLOSE);
      }
      break;
    default:
      break;
  }
}

// While the cursor stays inside the row the timer keeps running. Once it is outside, or the row no
// longer exists, the button is hidden and the timer stops itself.
void CChatFoundation::OnHoverTick() {
  ISkinObjResBase* item = DuiFindItem(tabList_, hoverKey_);
  if (item && Inside(DuiGetScreenRect(item), DuiGetCursorPos())) return;
  DuiSetVisible(Child(item, u"BtnDel"), false);
  hoverKey_.Empty();
  KillTimer(kHoverTimer);
}

int CChatFoundation::OnFormWndMsg(UINT msg, const CString&, WPARAM wParam, LRESULT*, LPARAM) {
  // The kit itself moves the container when a title area of a hosted chat is dragged
  // (plain containers and texts; the chat forms mark their content as not draggable),
  // so only the maximised state is kept here.
  (void)msg;
  (void)wParam;
  return 0;
}

// Messages listed here end with 0 and do not reach CDialog::WindowProc. WM_CLOSE only starts the
// close request, and the window stays until its last tab is removed.
LRESULT CChatFoundation::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CLOSE:
      OnCloseRequest();
      return 0;
    case DUISM_LISTNOTIFY:
      OnListNotify(reinterpret_cast<const DUINotify*>(wParam));
      return 0;
    case WM_TIMER:
      if (wParam == kHoverTimer) OnHoverTick();
      return 0;
    case WM_SIZE:
      // SIZE_RESTORED also comes with ordinary resizing, so it counts only when the window was
      // maximised before.
      if (wParam == SIZE_MAXIMIZED || (wParam == SIZE_RESTORED && maximised_)) {
        DuiReleaseCapture();
        maximised_ = wParam == SIZE_MAXIMIZED;
        dragging_ = false;
      }
      return 0;
    case WM_NCACTIVATE:
      if (wParam && IsWindowVisible()) {
        if (CDialog* visible = VisibleWindow()) visible->SendMessage(WM_NCACTIVATE, TRUE, 0);
      }
      return 0;
    case kScreenshotReady:
      if (CDialog* visible = VisibleWindow()) (void)visible->PostMessage(kScreenshotReady, wParam, lParam);
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}
