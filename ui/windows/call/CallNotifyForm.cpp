#include "ui/windows/call/CallNotifyForm.h"

#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "platform/skin/SkinHelpers.h"
#include "telephony/call/ICtrl_Call.h"
#include "telephony/conf/ConfRecords.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"

namespace {

std::map<int, CCallNotifyForm*>& Notices() {
  static std::map<int, CCallNotifyForm*> notices;
  return notices;
}

bool (*g_takeStarted)(int32_t) = nullptr;

// The conference answer reaches the notice of its dialog id only while it is open.
void OnConferenceAnswerFor(void* dlgId, AsyContext* context, const ConfQueryResult* answer) {
  const int id = static_cast<int>(reinterpret_cast<intptr_t>(dlgId));
  if (CCallNotifyForm* form = CCallNotifyForm::FindCallNotifyForm(id))
    form->OnConferenceAnswer(context, answer);
}

}  // namespace

void CCallNotifyForm::SetStartedConferenceCheck(bool (*takeStarted)(int32_t)) {
  g_takeStarted = takeStarted;
}

CCallNotifyForm* CCallNotifyForm::FindCallNotifyForm(int dlgId) {
  auto it = Notices().find(dlgId);
  return it == Notices().end() ? nullptr : it->second;
}

CCallNotifyForm* CCallNotifyForm::ShowCallNotifyForm(int dlgId, const CString& number, int kind) {
  CCallNotifyForm* form = FindCallNotifyForm(dlgId);
  if (form) {
    RaiseWindow(form);
    return form;
  }
  form = new CCallNotifyForm(dlgId, number, kind);
  if (!form->Create(kTemplateId, nullptr)) {
    Logger::Instance().Log(Logger::kError, u"CCallNotifyForm::ShowCallNotifyForm CreateError Id=%d",
                           dlgId);
  }
  form->ShowWindow(SW_SHOW);
  form->SetForegroundWindow();
  return form;
}

void CCallNotifyForm::Unregister(int dlgId) { Notices().erase(dlgId); }

void CCallNotifyForm::DestroyFormMap() {
  std::vector<CCallNotifyForm*> open;
  for (auto& [id, form] : Notices()) open.push_back(form);
  for (CCallNotifyForm* form : open) form->CloseForm();
  Notices().clear();
}

CCallNotifyForm::CCallNotifyForm(int dlgId, const CString& number, int kind)
    : CSkinForm(kFormName, kTemplateId, nullptr), dlgId_(dlgId), number_(number), kind_(kind) {
  Notices()[dlgId_] = this;
  SetStyle(kTopMost | kToolWindow);
}

CCallNotifyForm::~CCallNotifyForm() {
  auto it = Notices().find(dlgId_);
  if (it != Notices().end() && it->second == this) Notices().erase(it);
  KillTimer(kSlideTimer);
  DestroyWindow();
}

ICtrl_Call* CCallNotifyForm::Calls() const {
  AgentBundle* bundle = AgentBundle::Existing();
  if (bundle && bundle->call) return bundle->call;
  return GetModule<ICtrl_Call>();
}

int CCallNotifyForm::OnFormCreated() {
  SetFormIcons(GetSafeHwnd());
  head_ = Element(u"LgoHead");
  presence_ = Element(u"LgoState");
  name_ = Element(u"StaName");
  phone_ = Element(u"StaPhoneNo");
  accept_ = Element(u"BtnAccept");
  refuse_ = Element(u"BtnRefuse");
  return 0;
}

BOOL CCallNotifyForm::OnInitDialog() {
  CDialog::OnInitDialog();
  if (kind_ == 0) {
    ShowCaller();
  } else if (kind_ == 1) {
    ShowConference();
  }
  // Grows up from the bottom of the work area, 10 px every 10 ms, without taking focus.
  const RECT work = GetWorkArea();
  const RECT rect = GetWindowRect();
  fullHeight_ = rect.Height();
  const int width = rect.Width();
  SetTopMost(true);
  MoveWindow(work.right - 10 - width, work.bottom - kSlideStep, width, kSlideStep, false);
  SetTimer(kSlideTimer, 10);
  return TRUE;
}

void CCallNotifyForm::ShowCaller() {
  DuiSetText(phone_, number_);
  const CString jid = FindAccountByNumber(number_);
  if (!jid.IsEmpty()) {
    DuiSetText(name_, GetDisplayName(jid));
    SetHeadImage(head_, jid);
    SetPresenceImage(presence_, jid);
  } else {
    DuiSetText(name_, number_);
    SetHeadImage(head_, CString());
    DuiSetVisible(presence_, false);
  }
}

void CCallNotifyForm::ShowConference() {
  DuiSetText(name_, u"会议");
  DuiSetText(phone_, CString());
  AgentBundle* bundle = AgentBundle::Existing();
  UCAgentImpl_Conf* conf = bundle ? bundle->confAgent : nullptr;
  if (!conf) return;
  conf->QueryConference(
      number_, ResultDelegate(reinterpret_cast<void*>(intptr_t(dlgId_)), &OnConferenceAnswerFor));
}

void CCallNotifyForm::OnConferenceAnswer(AsyContext*, const ConfQueryResult* result) {
  if (!result || result->Code != 0) return;
  chairman_ = result->Chairman;
  const CString jid = FindAccountByNumber(chairman_);
  CString text;
  if (!jid.IsEmpty()) {
    text = CString::Formatted(u"%s召开的会议", GetDisplayName(jid));
    SetHeadImage(head_, jid);
    SetPresenceImage(presence_, jid);
  } else {
    text = CString::Formatted(u"%s召开的会议", chairman_);
    SetHeadImage(head_, CString());
    DuiSetVisible(presence_, false);
  }
  DuiSetText(name_, result->Subject.IsEmpty() ? text : result->Subject);
  if (g_takeStarted && g_takeStarted(result->SerialNumber)) OnAccept();
}

void CCallNotifyForm::SlideStep() {
  const RECT rect = GetWindowRect();
  int height = rect.Height() + kSlideStep;
  if (height >= fullHeight_) {
    height = fullHeight_;
    KillTimer(kSlideTimer);
  }
  MoveWindow(rect.left, rect.bottom - height, rect.Width(), height, false);
}

void CCallNotifyForm::OnAccept() {
  if (ICtrl_Call* calls = Calls()) calls->CallAccept(dlgId_);
  Finish();
}

void CCallNotifyForm::OnRefuse() {
  if (ICtrl_Call* calls = Calls()) calls->CallEnd(dlgId_);
  Finish();
}

void CCallNotifyForm::Finish() {
  Unregister(dlgId_);
  OnCancel();
  DestroyAndDelete();
}

void CCallNotifyForm::CloseForm() { Finish(); }

BOOL CCallNotifyForm::PreTranslateMessage(MSG* msg) {
  // Only a button takes the notice away.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN))
    return TRUE;
  return FALSE;
}

void CCallNotifyForm::OnClick(ISkinObjResBase* element) {
  if (element == accept_) {
    OnAccept();
  } else if (element == refuse_) {
    OnRefuse();
  }
}

LRESULT CCallNotifyForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TIMER:
      if (wParam == kSlideTimer) SlideStep();
      return 0;
    case WM_CLOSE:
      return 0;
    default:
      return CSkinForm::OnFormMessage(msg, wParam, lParam);
  }
}
