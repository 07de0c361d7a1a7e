#include "ui/windows/chat/GroupChatForm.h"

#include <algorithm>

#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "im/ctrl/ICtrl_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/group/ICtrl_Group.h"
#include "org/subscribe/ICtrl_Subscribe.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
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

std::map<CString, CGroupChatForm*>& Forms() {
  static std::map<CString, CGroupChatForm*> forms;
  return forms;
}

constexpr char16_t kNoSignature[] = u"这家伙很懒，什么都没有留下。";

class ExportSink {
 public:
  void OnDone(AsyContext*, void*) {}
};
ExportSink g_export;

CString OwnJid() {
  CString own;
  if (auto* org = GetModule<ICtrl_Org>()) own = org->GetMyJid();
  if (own.IsEmpty()) {
    if (auto* data = GetModule<IData_UserSession>()) own = data->GetLoginInfo().BareJid;
  }
  return own;
}

CString UserPart(const CString& jid) {
  const int at = jid.Find(u'@');
  return at < 0 ? jid : jid.Left(at);
}

bool IsOnline(const CString& jid) {
  auto* subscribe = GetModule<ICtrl_Subscribe>();
  PresenceInfo presence;
  return subscribe && subscribe->GetPresence(jid, presence) && presence.IsOnline();
}

// Members sort by their first full pinyin spelling, lower-cased, then by JID.
CString SortKey(const CString& jid) {
  CString key;
  auto* org = GetModule<ICtrl_Org>();
  if (const OrgMember* member = org ? org->GetMember(jid) : nullptr) {
    if (!member->PyFull.empty()) key = member->PyFull.front();
  }
  key.MakeLower();
  return key + jid;
}


}  // namespace

// Member and presence events come through the directory and presence agents, room
// events through the chat-room agent.
void CGroupChatForm::ConnectSignals() {
  ContactWindowHooks& contacts = GetContactWindowHooks();
  contacts.roomsMember = [](const CString& jid) { OnUserInfoChanged(jid); };
  contacts.roomsHead = [](const CString& jid) { OnHeadImageChanged(jid); };
  contacts.roomsPresence = [](const CString& jid) { OnSubscriptionChanged(jid); };
  GroupWindowHooks& hooks = GroupAgent::Windows();
  hooks.openRoomChat = [](const CString& roomJid) { ShowGroupChatForm(roomJid); };
  hooks.refreshRoomChat = [](const CString& roomJid) { OnRoomChanged(roomJid); };
}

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
  auto it = Forms().find(roomJid);
  return it == Forms().end() ? nullptr : it->second;
}

CString CGroupChatForm::GetRoomJid(const CGroupChatForm* form) {
  return form ? form->room_ : CString();
}

CString CGroupChatForm::RoomOfWindow(HWND window) {
  for (const auto& [room, form] : Forms())
    if (form && window && form->GetSafeHwnd() == window) return room;
  return CString();
}

CGroupChatForm* CGroupChatForm::ShowGroupChatForm(const CString& roomJid) {
  if (CGroupChatForm* form = FindGroupChatForm(roomJid)) {
    CChatFoundation::ActivateTab(roomJid);
    return form;
  }
  CChatFoundation::GetFoundation();
  auto* form = new CGroupChatForm(roomJid);
  form->SetAgentBundle(UIAgentImpl::Instance()->GetAgentBundle());
  form->Create(kTemplateId, nullptr);
  CChatFoundation::AttachForm(form, roomJid);
  return form;
}

CGroupChatForm::CGroupChatForm(const CString& roomJid)
    : CDialog(kTemplateId, nullptr), room_(roomJid) {
  Forms()[room_] = this;
  if (!g_OpenSingleChat) g_OpenSingleChat = [](const CString& jid) { CSingleChatForm::ShowSingleChatForm(jid); };
  g_ChatSidePanel = [](const CString& sessionId, bool show) {
    CGroupChatForm* form = FindGroupChatForm(sessionId);
    show ? ShowSidePanel(form) : HideSidePanel(form);
  };
  module_ = std::make_unique<CChatModule_IM>(room_);
  im_ = GetModule<ICtrl_Im>();
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CGroupChatForm::OnLogout));
}

CGroupChatForm::~CGroupChatForm() {
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CGroupChatForm::OnLogout));
  auto it = Forms().find(room_);
  if (it != Forms().end() && it->second == this) Forms().erase(it);
  DestroyWindow();
  module_.reset();
  if (ChatWindowCount() > 0) --ChatWindowCount();
}

ISkinObjResBase* CGroupChatForm::Element(const CString& name) const {
  return DuiFindChild(root_, name, true);
}

int CGroupChatForm::OnCreate() {
  SetFormIcons(GetSafeHwnd());
  module_->CreateIMCtrl(GetSafeHwnd());
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  if (!root_) return -1;
  back_ = DuiFindChild(root_, u"UifBack", false);
  title_ = DuiFindChild(back_, u"UifTitle", false);
  info_ = DuiFindChild(title_, u"UifInfo", false);
  name_ = DuiFindChild(info_, u"BtnName", false);
  describe_ = DuiFindChild(info_, u"StaDescribe", false);
  sysMenu_ = DuiFindChild(title_, u"UifSysMenu", false);
  close_ = DuiFindChild(sysMenu_, u"BtnClose", false);
  min_ = DuiFindChild(sysMenu_, u"BtnMin", false);
  max_ = DuiFindChild(sysMenu_, u"BtnMax", false);
  restore_ = DuiFindChild(sysMenu_, u"BtnRestore", false);
  saveRecord_ = DuiFindChild(sysMenu_, u"BtnSaveRecord", false);
  function_ = DuiFindChild(title_, u"UifFunction", false);
  set_ = DuiFindChild(function_, u"BtnSet", true);
  conf_ = DuiFindChild(function_, u"BtnConf", true);
  add_ = DuiFindChild(function_, u"BtnAdd", true);
  content_ = DuiFindChild(back_, u"UifContent", false);
  user_ = DuiFindChild(content_, u"UifUser", false);
  list_ = DuiFindChild(user_, u"LisUser", true);
  separate_ = DuiFindChild(user_, u"UifSeparate", false);
  panelCheck_ = DuiFindChild(user_, u"CkbLisUserCtrl", false);
  show_ = DuiFindChild(content_, u"UifShow", false);
  edit_ = DuiFindChild(content_, u"UifEdit", false);
  module_->InitIMCtrl(back_, GetSafeHwnd());
  // Closed and opened once, so the panel starts open with its list shown.
  ClosePanel(true);
  OpenPanel(true);
  handlers_ = {
      {close_, &CGroupChatForm::OnButtonClose}, {min_, &CGroupChatForm::OnMinimize},
      {max_, &CGroupChatForm::OnMaximize},      {restore_, &CGroupChatForm::OnRestore},
      {saveRecord_, &CGroupChatForm::OnExport}, {set_, &CGroupChatForm::OnSettings},
      {name_, &CGroupChatForm::OnSettings},     {conf_, &CGroupChatForm::OnConference},
      {add_, &CGroupChatForm::OnAdd},           {panelCheck_, &CGroupChatForm::OnPanelCheck},
  };
  handlers_.erase(nullptr);
  DuiSetCheckState(panelCheck_, 1);
  return 0;
}

BOOL CGroupChatForm::OnInitDialog() {
  CDialog::OnInitDialog();
  RefreshGroupInfo(this);
  RECT rect = GetWindowRect();
  CascadeChatWindow(rect);
  if (!DuiGetHostingWindow(GetSafeHwnd())) MoveWindow(rect.left, rect.top, rect.Width(), rect.Height());
  return TRUE;
}

// --- room and members ---

void CGroupChatForm::RefreshGroupInfo(CGroupChatForm* form) {
  if (!form) return;
  GroupInfo room;
  GetGroupRecord(form->room_, room);
  DuiSetText(form->name_, GetGroupDisplayName(form->room_));
  FitElementToTextExtent(form->name_);
  DuiSetText(form->describe_, room.Desc);
  DuiSetCaption(form->describe_, room.Desc);
  const CString own = OwnJid();
  const bool member = room.HasMember(own) != 0;
  DuiSetEnabled(form->add_, (room.CanInvite || (!own.IsEmpty() && room.AdminId == own)) && member);
  form->module_->EnableInput(member ? 1 : 0);
  form->RebuildMembers();
}

void CGroupChatForm::OnRoomChanged(const CString& roomJid) {
  CGroupChatForm* form = FindGroupChatForm(roomJid);
  if (!form) return;
  CChatFoundation::RefreshTab(CChatFoundation::FindFoundation(roomJid), roomJid,
                              CChatFoundation::kPartName);
  RefreshGroupInfo(form);
}

void CGroupChatForm::RebuildMembers() {
  GroupInfo room;
  GetGroupRecord(room_, room);
  admin_ = room.AdminId;
  members_ = room.Members;
  if (!admin_.IsEmpty()) {
    auto it = std::find(members_.begin(), members_.end(), admin_);
    if (it != members_.end()) std::rotate(members_.begin(), it, it + 1);
  }
  SortMembers();
  DuiSetRedraw(list_, false);
  DuiRemoveAllItems(list_);
  AddPage();
  DuiSetRedraw(list_, true);
  DuiRefresh(list_);
}

void CGroupChatForm::SortMembers() {
  auto first = members_.begin();
  if (!admin_.IsEmpty() && !members_.empty() && members_.front() == admin_) ++first;
  struct Entry {
    bool online;
    CString key;
    CString jid;
  };
  std::vector<Entry> entries;
  for (auto it = first; it != members_.end(); ++it) entries.push_back({IsOnline(*it), SortKey(*it), *it});
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.online != b.online) return a.online;
    return a.key.Compare(b.key.GetString()) < 0;
  });
  for (const Entry& e : entries) *first++ = e.jid;
}

void CGroupChatForm::AddPage() {
  const size_t count = static_cast<size_t>(DuiGetCount(list_));
  for (size_t i = count; i < count + kPageSize && i < members_.size(); ++i) {
    if (DuiFindItem(list_, members_[i])) continue;
    FillItem(DuiGetItem(list_, DuiInsertItem(list_, 0, members_[i])));
  }
}

ISkinObjResBase* CGroupChatForm::InsertRow(const CString& jid, int index) {
  ISkinObjResBase* item = DuiInsertItemFromTemplate(list_, kMemberItemForm, jid, index);
  FillItem(item);
  return item;
}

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
    if (signature.IsEmpty()) signature = kNoSignature;
    DuiSetText(describe, signature);
    DuiSetCaption(describe, signature);
    SetHeadImage(head, jid);
    SetPresenceImage(state, jid);
    DuiSetVisible(state, true);
  } else {
    DuiSetText(name, UserPart(jid));
    DuiSetText(describe, CString());
    DuiSetCaption(describe, CString());
    SetHeadImage(head, jid);
    DuiSetVisible(state, false);
  }
  DuiSetVisible(DuiFindChild(item, u"LgoAdminState", true), !admin_.IsEmpty() && jid == admin_);
}

void CGroupChatForm::RedrawList() {
  if (DuiIsVisible(list_)) DuiRefresh(list_);
}

void CGroupChatForm::OnUserInfoChanged(const CString& jid) {
  for (auto& [room, form] : Forms()) {
    if (ISkinObjResBase* item = DuiFindItem(form->list_, jid)) {
      DuiSetRedraw(form->list_, false);
      form->FillItem(item);
      DuiSetRedraw(form->list_, true);
      form->RedrawList();
    }
    form->module_->RefreshHeadLogo(jid);
  }
}

void CGroupChatForm::OnHeadImageChanged(const CString& jid) {
  for (auto& [room, form] : Forms()) {
    if (ISkinObjResBase* item = DuiFindItem(form->list_, jid)) {
      DuiSetRedraw(form->list_, false);
      SetHeadImage(DuiFindChild(item, u"LgoHead", true), jid);
      DuiSetRedraw(form->list_, true);
      form->RedrawList();
    }
    form->module_->RefreshHeadLogo(jid);
  }
}

void CGroupChatForm::OnSubscriptionChanged(const CString& jid) {
  // A window may close while another one is refreshed: walk a copy.
  std::vector<CGroupChatForm*> forms;
  for (auto& [room, form] : Forms()) forms.push_back(form);
  for (CGroupChatForm* form : forms) {
    if (std::find(form->members_.begin(), form->members_.end(), jid) != form->members_.end()) {
      form->MemberPresenceChanged(jid);
    }
  }
}

void CGroupChatForm::OnPresenceChanged(const CString& jid) { OnSubscriptionChanged(jid); }

void CGroupChatForm::MemberPresenceChanged(const CString& jid) {
  auto indexOf = [this, &jid] {
    return static_cast<int>(std::find(members_.begin(), members_.end(), jid) - members_.begin());
  };
  const int before = indexOf();
  SortMembers();
  const int after = indexOf();
  ISkinObjResBase* item = DuiFindItem(list_, jid);
  const int rows = DuiGetCount(list_);
  if (item && before == after) {
    SetPresenceImage(DuiFindChild(item, u"LgoState", true), jid);
    RedrawList();
    return;
  }
  if (before == after || rows == 0) return;
  if (item) {
    DuiSetRedraw(list_, false);
    DuiRemoveItem(item);
    if (after <= rows - 1) {
      InsertRow(jid, after);
    } else {
      InsertRow(members_[rows - 1], -1);
    }
  } else if (after <= rows - 1) {
    DuiSetRedraw(list_, false);
    DuiRemoveItem(DuiGetItem(list_, rows - 1));
    InsertRow(jid, after);
  } else {
    return;
  }
  DuiSetRedraw(list_, true);
  DuiRefresh(list_);
}

void CGroupChatForm::OnListNotify(const DUINotify* notify) {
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

void CGroupChatForm::InviteChosen(const std::vector<CString>& chosen) {
  GroupInfo room;
  GetGroupRecord(room_, room);
  ChatRoomUpdate update;
  update.RoomJid = room_;
  update.Subject = room.Subject;
  update.Description = room.Desc;
  update.CanInvite = room.CanInvite;
  update.CanExit = room.CanExit;
  for (const CString& jid : chosen) {
    const bool known = std::find(members_.begin(), members_.end(), jid) != members_.end();
    const bool listed =
        std::find(update.InviteUsers.begin(), update.InviteUsers.end(), jid) != update.InviteUsers.end();
    if (!known && !listed && !jid.IsEmpty()) update.InviteUsers.push_back(jid);
  }
  if (update.InviteUsers.empty()) return;
  if (auto* groups = GetModule<ICtrl_Group>()) groups->UpdateChatRoom(update);
}

// --- member panel ---

void CGroupChatForm::ClosePanel(bool flag) {
  if (flag) expanded_ = 0;
  if (!panelShown_ || !user_) return;
  panelShown_ = false;
  DuiRelayout(content_);
  RECT r = DuiGetRect(user_);
  r.left += kPanelWidth;
  DuiSetRect(user_, r);
  DuiSetVisible(list_, false);
  DuiSetVisible(separate_, false);
  DuiRelayout(content_);
  DuiRefresh(user_);
}

void CGroupChatForm::OpenPanel(bool flag) {
  if (flag) expanded_ = 1;
  if (panelShown_ || !user_) return;
  panelShown_ = true;
  RECT r = DuiGetRect(user_);
  r.left -= kPanelWidth;
  DuiSetRect(user_, r);
  DuiSetVisible(list_, true);
  DuiSetVisible(separate_, true);
  DuiRelayout(content_);
  DuiRefresh(user_);
}

void CGroupChatForm::OnPanelCheck() {
  if (DuiGetCheckState(panelCheck_) == 1) {
    OpenPanel(true);
  } else {
    ClosePanel(true);
  }
}

void CGroupChatForm::HideSidePanel(CGroupChatForm* form) {
  if (!form) return;
  DuiSetVisible(form->panelCheck_, false);
  if (form->expanded_ && !form->hiddenByChat_) {
    form->hiddenByChat_ = 1;
    DuiSetCheckState(form->panelCheck_, 0);
    form->ClosePanel(false);
  }
}

void CGroupChatForm::ShowSidePanel(CGroupChatForm* form) {
  if (!form) return;
  DuiSetVisible(form->panelCheck_, true);
  if (form->expanded_ && form->hiddenByChat_) {
    form->hiddenByChat_ = 0;
    DuiSetCheckState(form->panelCheck_, 1);
    form->OpenPanel(false);
  }
}

// --- buttons ---

CDialog* CGroupChatForm::Frame() const {
  CChatFoundation* container = CChatFoundation::FindFoundation(GetSafeHwnd());
  return container ? static_cast<CDialog*>(container) : const_cast<CGroupChatForm*>(this);
}

void CGroupChatForm::OnButtonClose() {
  if (CChatFoundation* container = CChatFoundation::FindFoundation(GetSafeHwnd())) {
    (void)container->PostMessage(WM_CLOSE);
  } else {
    OnCloseRequest();
  }
}

void CGroupChatForm::OnMinimize() { Frame()->ShowWindow(SW_MINIMIZE); }
void CGroupChatForm::OnMaximize() { Frame()->ShowWindow(SW_SHOWMAXIMIZED); }
void CGroupChatForm::OnRestore() { Frame()->ShowWindow(SW_RESTORE); }

void CGroupChatForm::OnTitleDoubleClick() {
  CDialog* frame = Frame();
  frame->ShowWindow(frame->IsZoomed() ? SW_RESTORE : SW_SHOWMAXIMIZED);
}

void CGroupChatForm::OnSize() {
  if (!max_ || !restore_) return;
  const bool zoomed = Frame()->IsZoomed();
  if (DuiIsVisible(max_) == zoomed) DuiSetVisible(max_, !zoomed);
  if (DuiIsVisible(restore_) != zoomed) DuiSetVisible(restore_, zoomed);
}

void CGroupChatForm::OnExport() {
  CString path;
  if (!ChooseExportFile(GetGroupDisplayName(room_) + u"的消息记录.mht", GetSafeHwnd(), path)) return;
  if (im_) im_->ExportHistory(room_, path, MakeDelegate(&g_export, &ExportSink::OnDone), nullptr);
}

// The room settings dialog, the conference preparation and the contact picker are
// windows of their own that this build does not have yet; the buttons stay.
void CGroupChatForm::OnSettings() { CGroupSetForm::ShowGroupSetForm(room_); }

void CGroupChatForm::OnConference() {
  GroupInfo room;
  GetGroupRecord(room_, room);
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
  const std::vector<CString> members = members_;
  std::vector<CString> result;
  SelectContactsParam param;
  param.result = &result;
  param.fixedMembers = &members;
  param.preselected = &members;
  param.limit = 1000;
  param.minCount = static_cast<int>(members.size()) + 1;
  param.noGroupInfo = 1;
  const int answer = CSelectContactsForm::ShowSelectContactsForm(self, param);
  if (!IsWindow(self) || !answer) return;
  InviteChosen(result);
}

// --- closing ---

void CGroupChatForm::OnLogout(int) { CloseForm(); }

void CGroupChatForm::OnCloseRequest() {
  if (closing_) return;
  const HWND self = GetSafeHwnd();
  if (module_->ConfirmClose()) return;
  if (!IsWindow(self)) return;
  CloseForm();
}

void CGroupChatForm::CloseForm() {
  if (closing_) return;
  closing_ = true;
  auto it = Forms().find(room_);
  if (it != Forms().end() && it->second == this) Forms().erase(it);
  module_->Uninit();
  module_->MarkRead();
  CChatFoundation::RemoveTab(room_);
  if (module_->IsReadyState()) {
    FinishClose();
    return;
  }
  Logger::Instance().Write(Logger::kWarning, u"CChatModule_IM::IsReadyState State=False");
  ShowWindow(SW_HIDE);
  SetTimer(kCloseTimer, 100);
}

void CGroupChatForm::FinishClose() {
  KillTimer(kCloseTimer);
  OnCancel();
  DestroyWindow();
  delete this;
}

BOOL CGroupChatForm::PreTranslateMessage(MSG* msg) {
  if (module_ && module_->PreTranslateMessage(msg)) return TRUE;
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_RETURN) return TRUE;
  if (msg->wParam == VK_ESCAPE) {
    OnCloseRequest();
    return TRUE;
  }
  return FALSE;
}

LRESULT CGroupChatForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (module_->OnWndMsg(msg, wParam, lParam, &result)) return result;
  if (CChatFoundation* container = CChatFoundation::FindFoundation(GetSafeHwnd())) {
    if (container->OnFormWndMsg(msg, room_, wParam, &result, lParam)) return result;
  }
  switch (msg) {
    case WM_KEYDOWN: {
      MSG key;
      key.hwnd = GetSafeHwnd();
      key.message = msg;
      key.wParam = wParam;
      key.lParam = lParam;
      PreTranslateMessage(&key);
      return 0;
    }
    case DUISM_LBUTTONUP: {
      auto it = handlers_.find(reinterpret_cast<ISkinObjResBase*>(wParam));
      if (it != handlers_.end()) (this->*(it->second))();
      return 0;
    }
    case DUISM_LBUTTONDBCLICK: {
      auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
      if (element && (element == title_ || element == info_ || element == sysMenu_ ||
                      element == function_ || element == describe_)) {
        OnTitleDoubleClick();
      }
      return 0;
    }
    case DUISM_LISTNOTIFY:
      OnListNotify(reinterpret_cast<const DUINotify*>(wParam));
      return 0;
    case WM_SIZE:
      OnSize();
      return 0;
    case WM_NCACTIVATE:
      if (wParam && IsWindowVisible()) module_->MarkRead();
      return 0;
    case WM_TIMER:
      if (wParam == kCloseTimer) {
        if (module_->IsReadyState()) {
          FinishClose();
        } else {
          Logger::Instance().Write(Logger::kWarning, u"CChatModule_IM::IsReadyState State=False");
        }
      }
      return 0;
    case WM_CLOSE:
      OnCloseRequest();
      return 0;
    case DUISM_MENUCOMMAND:
      if (PopupMenuManager::Instance()->Dispatch(static_cast<int>(wParam))) return 0;
      if (wParam == 114) OnExport();
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}
