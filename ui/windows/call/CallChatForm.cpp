#include "ui/windows/call/CallChatForm.h"

#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/records/Contact.h"
#include "platform/skin/SkinHelpers.h"
#include "telephony/call/ICtrl_Call.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/settings/StringResource.h"

namespace {

std::map<int, CCallChatForm*>& ByDialog() {
  static std::map<int, CCallChatForm*> forms;
  return forms;
}

std::map<CString, CCallChatForm*>& ByJid() {
  static std::map<CString, CCallChatForm*> forms;
  return forms;
}

constexpr char16_t kDialKeys[] = u"123456789*0#";
constexpr char16_t kCalling[] = u"呼叫中...";
constexpr char16_t kTalking[] = u"通话中";
constexpr char16_t kEnded[] = u"通话结束";
constexpr char16_t kHeld[] = u"通话保留";

bool IsDialChar(char16_t ch) { return (ch >= u'0' && ch <= u'9') || ch == u'*' || ch == u'#'; }

}  // namespace

CCallChatForm* CCallChatForm::FindCallChatForm(int dlgId) {
  auto it = ByDialog().find(dlgId);
  return it == ByDialog().end() ? nullptr : it->second;
}

CCallChatForm* CCallChatForm::FindCallChatFormByJid(const CString& jid) {
  auto it = ByJid().find(jid);
  return it == ByJid().end() ? nullptr : it->second;
}

CCallChatForm* CCallChatForm::ShowCallChatForm(const CString& number, int dlgId) {
  CCallChatForm* form = FindCallChatForm(dlgId);
  if (form) {
    if (form->IsIconic()) form->ShowWindow(SW_RESTORE);
  } else {
    form = new CCallChatForm(dlgId, number);
    form->SetAgentBundle(UIAgentImpl::Instance()->GetAgentBundle());
    if (!form->Create(kTemplateId, nullptr)) {
      Logger::Instance().Log(Logger::kError, u"CCallChatForm::ShowCallChatForm CreateError Id=%d",
                             dlgId);
    }
    form->ShowWindow(SW_SHOW);
  }
  form->SetForegroundWindow();
  return form;
}

void CCallChatForm::DestroyFormMap() {
  std::vector<CCallChatForm*> open;
  for (auto& [id, form] : ByDialog()) open.push_back(form);
  for (CCallChatForm* form : open) form->CloseForm();
  ByDialog().clear();
  ByJid().clear();
}

CString CCallChatForm::FormatCallDuration(int seconds) {
  return CString::Formatted(u"%02d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

CCallChatForm::CCallChatForm(int dlgId, const CString& number)
    : CDialog(kTemplateId, nullptr), dlgId_(dlgId), number_(number) {
  ByDialog().emplace(dlgId_, this);  // an existing entry for the id is kept
}

CCallChatForm::~CCallChatForm() {
  for (auto it = ByDialog().begin(); it != ByDialog().end(); ++it) {
    if (it->second == this) {
      ByDialog().erase(it);
      break;
    }
  }
  auto jid = ByJid().find(peerJid_);
  if (jid != ByJid().end() && jid->second == this) ByJid().erase(jid);
  KillTimer(kDurationTimer);
  DestroyWindow();
  if (ChatWindowCount() > 0) --ChatWindowCount();
}

ICtrl_Call* CCallChatForm::Calls() const {
  if (bundle_ && bundle_->call) return bundle_->call;
  return GetModule<ICtrl_Call>();
}

ISkinObjResBase* CCallChatForm::Element(const CString& name) const {
  return DuiFindChild(root_, name, true);
}

int CCallChatForm::OnCreate() {
  SetFormIcons(GetSafeHwnd());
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
  function_ = DuiFindChild(title_, u"UifFunction", false);
  chat_ = DuiFindChild(function_, u"BtnChat", true);
  add_ = DuiFindChild(function_, u"BtnAdd", true);
  content_ = DuiFindChild(back_, u"UifContent", false);
  call_ = DuiFindChild(content_, u"UifCall", false);
  head_ = DuiFindChild(call_, u"LgoHead", true);
  presence_ = DuiFindChild(call_, u"LgoState", true);
  numberText_ = DuiFindChild(call_, u"StaNumber", false);
  nameText_ = DuiFindChild(call_, u"StaName", false);
  stateText_ = DuiFindChild(call_, u"StaCallState", false);
  timeText_ = DuiFindChild(call_, u"StaCallTime", false);
  hangUp_ = DuiFindChild(call_, u"BtnHangUp", false);
  dial_ = DuiFindChild(call_, u"CkbDial", false);
  hold_ = DuiFindChild(call_, u"CkbMute", false);
  dialPanel_ = DuiFindChild(content_, u"UifDialPanel", false);
  dialEdit_ = DuiFindChild(dialPanel_, u"EdtDialNum", false);
  handlers_ = {
      {close_, &CCallChatForm::OnButtonClose}, {min_, &CCallChatForm::OnMinimize},
      {name_, &CCallChatForm::OnName},         {chat_, &CCallChatForm::OnChat},
      {add_, &CCallChatForm::OnAdd},           {hangUp_, &CCallChatForm::OnHangUp},
      {dial_, &CCallChatForm::OnDialPad},      {hold_, &CCallChatForm::OnHold},
  };
  handlers_.erase(nullptr);
  for (const char16_t* key = kDialKeys; *key; ++key) {
    const CString caption = CString(u"BtnDialNum") + *key;
    if (ISkinObjResBase* button = DuiFindChild(dialPanel_, caption, false)) dialKeys_[button] = *key;
  }
  DuiSetEnabled(add_, false);
  return 0;
}

BOOL CCallChatForm::OnInitDialog() {
  CDialog::OnInitDialog();
  BindPeerByNumber();
  ShowPeerInfo();
  RECT rect = GetWindowRect();
  CascadeChatWindow(rect);
  MoveWindow(rect.left, rect.top, rect.Width(), rect.Height());
  return TRUE;
}

void CCallChatForm::BindPeerByNumber() {
  const CString jid = FindAccountByNumber(number_);
  if (jid.IsEmpty()) {
    DuiSetEnabled(name_, false);
    DuiSetEnabled(chat_, false);
    return;
  }
  peerJid_ = jid;
  ByJid().emplace(peerJid_, this);
  DuiSetEnabled(name_, true);
  DuiSetEnabled(chat_, !IsMyself(peerJid_));
}

void CCallChatForm::ShowPeerInfo() {
  auto* org = GetModule<ICtrl_Org>();
  const OrgMember* member = org && !peerJid_.IsEmpty() ? org->GetMember(peerJid_) : nullptr;
  CString name;
  CString signature;
  if (member) {
    name = GetDisplayName(peerJid_);
    signature = GetSignature(*member, 1);
    SetHeadImage(head_, peerJid_);
    SetPresenceImage(presence_, peerJid_);
    DuiSetVisible(presence_, true);
  } else {
    name = number_;
    DuiSetVisible(numberText_, false);
    SetHeadImage(head_, CString());
    DuiSetVisible(presence_, false);
  }
  DuiSetText(name_, name);
  DuiSetText(describe_, signature);
  DuiSetCaption(describe_, signature);
  DuiSetText(numberText_, number_);
  DuiSetText(nameText_, name);
  FitElementWidthToText(name_);
  SetWindowText(name);
}

void CCallChatForm::ShowDuration() { DuiSetText(timeText_, FormatCallDuration(elapsed_)); }

void CCallChatForm::SetCallState(int state) {
  switch (state) {
    case 0:
      DuiSetText(stateText_, kCalling);
      elapsed_ = 0;
      ShowDuration();
      SetTimer(kDurationTimer, 1000);
      DuiSetEnabled(hold_, false);
      break;
    case 1:
      DuiSetText(stateText_, kCalling);
      break;
    case 2:
    case 10:
      DuiSetText(stateText_, kTalking);
      if (!durationStarted_) {
        elapsed_ = 0;
        SetTimer(kDurationTimer, 1000);
        durationStarted_ = true;
        ShowDuration();
      }
      DuiSetEnabled(dial_, true);
      DuiSetEnabled(hold_, true);
      DuiSetCheckState(hold_, 0);
      break;
    case 3:
    case 5:
    case 6:
    case 9:
      DuiSetText(stateText_, kEnded);
      KillTimer(kDurationTimer);
      DuiSetEnabled(hangUp_, false);
      DuiSetEnabled(dial_, false);
      DuiSetEnabled(hold_, false);
      CloseForm();
      break;
    case 8:
      DuiSetText(stateText_, kTalking);
      DuiSetEnabled(dial_, true);
      DuiSetEnabled(hold_, true);
      break;
    case 14:
      DuiSetText(stateText_, kHeld);
      DuiSetEnabled(dial_, false);
      DuiSetEnabled(hold_, true);
      DuiSetCheckState(hold_, 1);
      break;
    default:  // 4, 7, 11-13 show nothing; values outside 0-14 are not states
      break;
  }
}

void CCallChatForm::ShowFailure(const CString& reason) {
  failed_ = true;
  KillTimer(kDurationTimer);
  DuiSetText(stateText_, reason);
  DuiSetCaption(stateText_, reason);
  DuiSetEnabled(hangUp_, false);
  DuiSetEnabled(dial_, false);
  DuiSetEnabled(hold_, false);
  DuiSetVisible(dialPanel_, false);
}

void CCallChatForm::CloseForm() {
  auto id = ByDialog().find(dlgId_);
  if (id != ByDialog().end() && id->second == this) ByDialog().erase(id);
  dlgId_ = -1;
  auto jid = ByJid().find(peerJid_);
  if (jid != ByJid().end() && jid->second == this) ByJid().erase(jid);
  OnCancel();
  DestroyAndDelete();
}

void CCallChatForm::OnButtonClose() {
  if (failed_) {
    CloseForm();  // nothing to hang up
    return;
  }
  const HWND hwnd = GetSafeHwnd();
  const int answer = ShowMessageBox(hwnd, StringTable::QuitNoticeForm::NoticeCallHandUp, 1, 0);
  // The call may have ended, and the window gone, while the question was open.
  if (!IsWindow(hwnd) || answer != IDOK) return;
  if (dlgId_ != -1)
    if (ICtrl_Call* calls = Calls()) calls->CallEnd(dlgId_);
  CloseForm();
}

void CCallChatForm::OnMinimize() { ShowWindow(SW_MINIMIZE); }

void CCallChatForm::OnName() {
  auto* org = GetModule<ICtrl_Org>();
  if (!org || peerJid_.IsEmpty() || !org->GetMember(peerJid_)) return;
  if (IsMyself(peerJid_)) {
    if (g_OpenOwnProfile) g_OpenOwnProfile();
  } else if (g_OpenContactCard) {
    g_OpenContactCard(peerJid_);
  }
}

void CCallChatForm::OnChat() {
  if (!peerJid_.IsEmpty() && g_OpenSingleChat) g_OpenSingleChat(peerJid_);
}

void CCallChatForm::OnHangUp() {
  if (ICtrl_Call* calls = Calls()) calls->CallEnd(dlgId_);
  CloseForm();
}

void CCallChatForm::OnDialPad() {
  if (DuiGetCheckState(dial_) == 1) {
    DuiSetCaption(dialEdit_, CString());
    DuiSetVisible(dialPanel_, true);
  } else {
    DuiSetVisible(dialPanel_, false);
  }
}

void CCallChatForm::OnHold() {
  // The display follows the state event that the hold brings.
  if (ICtrl_Call* calls = Calls()) calls->CallHold(dlgId_, DuiGetCheckState(hold_) == 1 ? 1 : 0);
}

void CCallChatForm::OnDialKey(ISkinObjResBase* key) {
  auto it = dialKeys_.find(key);
  if (it == dialKeys_.end()) return;
  DuiSetFocus(dialEdit_);
  // The key arrives as a typed character would, once the click is over: at the caret.
  DuiPostChar(dialEdit_, it->second);
}

bool CCallChatForm::OnDialChar(char16_t ch) {
  if (!IsDialChar(ch)) return false;
  if (ICtrl_Call* calls = Calls()) calls->SendDtmf(dlgId_, CString(ch));
  return true;
}

void CCallChatForm::OnTick() {
  ++elapsed_;
  ShowDuration();
}

BOOL CCallChatForm::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN) {
    if (msg->wParam == VK_ESCAPE) {
      OnButtonClose();
      return TRUE;
    }
    return msg->wParam == VK_RETURN ? TRUE : FALSE;
  }
  if (msg->message == WM_CHAR && DuiHasFocus(dialEdit_)) {
    return OnDialChar(static_cast<char16_t>(msg->wParam)) ? FALSE : TRUE;
  }
  return FALSE;
}

LRESULT CCallChatForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case DUISM_LBUTTONUP: {
      auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
      auto it = handlers_.find(element);
      if (it != handlers_.end()) {
        (this->*(it->second))();
      } else {
        OnDialKey(element);
      }
      return 0;
    }
    case WM_TIMER:
      if (wParam == kDurationTimer && !failed_) OnTick();
      return 0;
    case WM_CLOSE:
      OnButtonClose();
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}
