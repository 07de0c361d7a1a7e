#include "ui/windows/chat/SingleChatForm.h"

#include "ui/dialogs/picker/StartChat.h"

#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "im/ctrl/ICtrl_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/proto/IProto_Org.h"
#include "org/proto/OrgProtoRecords.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/TenementInfo.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/windows/chat/ChatFoundation.h"

namespace {

std::map<CString, CSingleChatForm*>& Forms() {
  static std::map<CString, CSingleChatForm*> forms;
  return forms;
}

constexpr char16_t kNoSignature[] = u"这家伙很懒，什么都没有留下。";

// The export's completion: the progress dialog is the shell's; nothing stays open here.
class ExportSink {
 public:
  void OnDone(AsyContext*, void*) {}
};
ExportSink g_export;

}  // namespace

CSingleChatForm* CSingleChatForm::FindSingleChatForm(const CString& peerJid) {
  auto it = Forms().find(peerJid);
  return it == Forms().end() ? nullptr : it->second;
}

CSingleChatForm* CSingleChatForm::ShowSingleChatForm(const CString& peerJid) {
  if (CSingleChatForm* form = FindSingleChatForm(peerJid)) {
    CChatFoundation::ActivateTab(peerJid);
    return form;
  }
  CChatFoundation::GetFoundation();
  auto* form = new CSingleChatForm(peerJid);
  form->SetAgentBundle(UIAgentImpl::Instance()->GetAgentBundle());
  if (!form->Create(kTemplateId, nullptr)) {
    Logger::Instance().Log(Logger::kError,
                           u"CSingleChatForm::ShowSingleChatForm CreateError Error=%d", 0);
  }
  CChatFoundation::AttachForm(form, peerJid);
  return form;
}

CSingleChatForm::CSingleChatForm(const CString& peerJid)
    : CDialog(kTemplateId, nullptr), peer_(peerJid) {
  Forms()[peer_] = this;
  if (!g_OpenSingleChat) g_OpenSingleChat = [](const CString& jid) { ShowSingleChatForm(jid); };
  module_ = std::make_unique<CChatModule_IM>(peer_);
  im_ = GetModule<ICtrl_Im>();
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CSingleChatForm::OnLogout));
}

CSingleChatForm::~CSingleChatForm() {
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CSingleChatForm::OnLogout));
  auto it = Forms().find(peer_);
  if (it != Forms().end() && it->second == this) Forms().erase(it);
  DestroyWindow();
  module_.reset();
  if (ChatWindowCount() > 0) --ChatWindowCount();
}

ISkinObjResBase* CSingleChatForm::Element(const CString& name) const {
  return DuiFindChild(root_, name, true);
}

int CSingleChatForm::OnCreate() {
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
  call_ = DuiFindChild(function_, u"BtnCall", false);
  add_ = DuiFindChild(function_, u"BtnAdd", false);
  content_ = DuiFindChild(back_, u"UifContent", false);
  module_->InitIMCtrl(back_, GetSafeHwnd());
  handlers_ = {
      {close_, &CSingleChatForm::OnButtonClose}, {min_, &CSingleChatForm::OnMinimize},
      {max_, &CSingleChatForm::OnMaximize},      {restore_, &CSingleChatForm::OnRestore},
      {saveRecord_, &CSingleChatForm::OnExport}, {call_, &CSingleChatForm::OnCall},
      {add_, &CSingleChatForm::OnAdd},           {name_, &CSingleChatForm::OnName},
  };
  handlers_.erase(nullptr);
  return 0;
}

BOOL CSingleChatForm::OnInitDialog() {
  CDialog::OnInitDialog();
  RefreshContactInfo(this);
  if (auto* org = GetModule<ICtrl_Org>()) org->RequestVCard(peer_, 1, ResultDelegate(), nullptr);
  if (auto* proto = GetModule<IProto_Org>()) {
    proto->IsChatAvailable({peer_}, {}, MakeDelegate(OrgAgent::Instance(), &OrgAgent::OnMemberStates),
                           nullptr);
  }
  RECT rect = GetWindowRect();
  CascadeChatWindow(rect);
  if (!DuiGetHostingWindow(GetSafeHwnd())) MoveWindow(rect.left, rect.top, rect.Width(), rect.Height());
  return TRUE;
}

void CSingleChatForm::ApplyChatAvailability(const CString& jid, int available) {
  if (CSingleChatForm* form = FindSingleChatForm(jid)) form->module_->EnableInput(available);
}

void CSingleChatForm::RefreshContactInfo(CSingleChatForm* form) {
  if (!form) return;
  auto* org = GetModule<ICtrl_Org>();
  const OrgMember* member = org ? org->GetMember(form->peer_) : nullptr;
  if (!member) {
    DuiSetText(form->describe_, CString());
    DuiSetCaption(form->describe_, CString());
    DuiSetText(form->name_, CString());
    return;
  }
  CString signature = member->WorkInfo->Note;
  if (signature.IsEmpty()) signature = kNoSignature;
  CString name = GetDisplayName(form->peer_);
  if (!member->WorkInfo->EnglishName.IsEmpty()) {
    name = CString::Formatted(u"%s(%s)", name, member->WorkInfo->EnglishName);
  }
  DuiSetText(form->describe_, signature);
  DuiSetCaption(form->describe_, signature);
  DuiSetText(form->name_, name);
  FitElementToTextExtent(form->name_);
}

void CSingleChatForm::RefreshHeadLogo(CSingleChatForm* form) {
  if (form) form->module_->RefreshHeadLogo(CString());
}

// The directory and presence agents reach the open windows of a peer through these.
void CSingleChatForm::ConnectAgents() {
  ContactWindowHooks& hooks = GetContactWindowHooks();
  hooks.refreshSingleChat = [](const CString& jid) {
    CSingleChatForm* form = FindSingleChatForm(jid);
    if (!form) return;
    RefreshContactInfo(form);
    RefreshHeadLogo(form);
    CChatFoundation::RefreshTab(CChatFoundation::FindFoundation(jid), jid, CChatFoundation::kPartAll);
  };
  hooks.singleChatHead = [](const CString& jid) { RefreshHeadLogo(FindSingleChatForm(jid)); };
  hooks.singleChatPresence = [](const CString& jid) {
    if (FindSingleChatForm(jid))
      CChatFoundation::RefreshTab(CChatFoundation::FindFoundation(jid), jid, CChatFoundation::kPartPresence);
  };
  hooks.enableSingleChatInput = [](const CString& jid, int enabled) { ApplyChatAvailability(jid, enabled); };
  hooks.ownHeadInChats = [] { RefreshOwnHeadLogoInChats(); };
}

void CSingleChatForm::DisconnectAgents() {
  ContactWindowHooks& hooks = GetContactWindowHooks();
  hooks.refreshSingleChat = nullptr;
  hooks.singleChatHead = nullptr;
  hooks.singleChatPresence = nullptr;
  hooks.enableSingleChatInput = nullptr;
  hooks.ownHeadInChats = nullptr;
}

CDialog* CSingleChatForm::Frame() const {
  CChatFoundation* container = CChatFoundation::FindFoundation(GetSafeHwnd());
  return container ? static_cast<CDialog*>(container) : const_cast<CSingleChatForm*>(this);
}

void CSingleChatForm::OnButtonClose() {
  if (CChatFoundation* container = CChatFoundation::FindFoundation(GetSafeHwnd())) {
    (void)container->PostMessage(WM_CLOSE);
  } else {
    OnCloseRequest();
  }
}

void CSingleChatForm::OnMinimize() { Frame()->ShowWindow(SW_MINIMIZE); }
void CSingleChatForm::OnMaximize() { Frame()->ShowWindow(SW_SHOWMAXIMIZED); }
void CSingleChatForm::OnRestore() { Frame()->ShowWindow(SW_RESTORE); }

void CSingleChatForm::OnTitleDoubleClick() {
  CDialog* frame = Frame();
  frame->ShowWindow(frame->IsZoomed() ? SW_RESTORE : SW_SHOWMAXIMIZED);
}

void CSingleChatForm::OnSize() {
  if (!max_ || !restore_) return;
  const bool zoomed = Frame()->IsZoomed();
  if (DuiIsVisible(max_) == zoomed) DuiSetVisible(max_, !zoomed);
  if (DuiIsVisible(restore_) != zoomed) DuiSetVisible(restore_, zoomed);
}

void CSingleChatForm::OnExport() {
  CString path;
  if (!ChooseExportFile(GetDisplayName(peer_) + u"的消息记录.mht", GetSafeHwnd(), path)) return;
  if (im_) im_->ExportHistory(peer_, path, MakeDelegate(&g_export, &ExportSink::OnDone), nullptr);
}

// With the voice gateway the peer's numbers to choose from, below the button;
// otherwise the peer's extension at once.
void CSingleChatForm::OnCall() {
  auto* data = GetModule<IData_UserSession>();
  if (data && IsVoiceGatewayEnabled(data->GetTenementInfo())) {
    const RECT button = DuiGetScreenRect(call_);
    PopupMenuManager::Instance()->ShowCallMenu(GetSafeHwnd(), peer_,
                                               (button.left + button.right) / 2, button.bottom);
    return;
  }
  DialNumber(GetExtensionByJid(peer_, 1), GetSafeHwnd());
}
void CSingleChatForm::OnAdd() { AddPeopleToChat(GetSafeHwnd(), peer_); }

void CSingleChatForm::OnName() {
  if (g_OpenContactCard && GetModule<ICtrl_Org>() && GetModule<ICtrl_Org>()->GetMember(peer_)) {
    g_OpenContactCard(peer_);
  }
}

void CSingleChatForm::OnLogout(int) { CloseForm(); }

void CSingleChatForm::OnCloseRequest() {
  if (closing_) return;
  if (module_->ConfirmClose()) return;
  CloseForm();
}

void CSingleChatForm::CloseForm() {
  if (closing_) return;
  closing_ = true;
  auto it = Forms().find(peer_);
  if (it != Forms().end() && it->second == this) Forms().erase(it);
  module_->Uninit();
  module_->MarkRead();
  CChatFoundation::RemoveTab(peer_);
  if (module_->IsReadyState()) {
    FinishClose();
    return;
  }
  Logger::Instance().Write(Logger::kWarning, u"CChatModule_IM::IsReadyState State=False");
  ShowWindow(SW_HIDE);
  SetTimer(kCloseTimer, 100);
}

void CSingleChatForm::FinishClose() {
  KillTimer(kCloseTimer);
  OnCancel();
  DestroyWindow();
  delete this;
}

BOOL CSingleChatForm::PreTranslateMessage(MSG* msg) {
  if (module_ && module_->PreTranslateMessage(msg)) return TRUE;
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_RETURN) return TRUE;
  if (msg->wParam == VK_ESCAPE) {
    OnCloseRequest();
    return TRUE;
  }
  return FALSE;
}

LRESULT CSingleChatForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // While a closing window waits, its pages' load reports still reach the module.
  if (module_->OnWndMsg(msg, wParam, lParam, &result)) return result;
  if (CChatFoundation* container = CChatFoundation::FindFoundation(GetSafeHwnd())) {
    if (container->OnFormWndMsg(msg, peer_, wParam, &result, lParam)) return result;
  }
  switch (msg) {
    case WM_KEYDOWN: {
      // Keys the editor forwards arrive posted, as the message loop would have
      // shown them to PreTranslateMessage.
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
