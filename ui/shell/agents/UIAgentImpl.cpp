#include "ui/shell/agents/UIAgentImpl.h"

#include "core/module/ModuleRegistry.h"
#include "platform/skin/Dialog.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/SipCallEvent.h"
#include "telephony/conf/ConfRecords.h"
#include "telephony/conf/IData_Conf.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/ConfWindowHooks.h"

namespace {
UIAgentImpl* g_ui = nullptr;
UCAgentListener* g_listener = nullptr;
AgentBundle* g_bundle = nullptr;
}  // namespace

AgentBundle* AgentBundle::Instance() {
  // The agents and the update and call modules join the bundle as they are built.
  if (!g_bundle) g_bundle = new AgentBundle;
  return g_bundle;
}

AgentBundle* AgentBundle::Existing() { return g_bundle; }

void AgentBundle::DestroyInstance() {
  delete g_bundle;
  g_bundle = nullptr;
}

UIAgentImpl* UIAgentImpl::Instance() {
  if (!g_ui) g_ui = new UIAgentImpl;
  return g_ui;
}

UIAgentImpl* UIAgentImpl::Existing() { return g_ui; }

void UIAgentImpl::DestroyInstance() {
  delete g_ui;
  g_ui = nullptr;
}

UIAgentImpl::~UIAgentImpl() = default;

void UIAgentImpl::RegisterForm(int typeId, CDialog* window) {
  if (typeId >= 1 && typeId <= 9) forms_[typeId] = window;
}

void UIAgentImpl::UnregisterForm(int typeId) {
  if (typeId >= 1 && typeId <= 9) forms_[typeId] = nullptr;
}

CDialog* UIAgentImpl::GetForm(int typeId) const {
  if (typeId < 1 || typeId > 9) return nullptr;
  CDialog* form = forms_[typeId];
  return form && IsWindow(form->GetSafeHwnd()) ? form : nullptr;
}

void UIAgentImpl::OnEvent(int code) {
  CDialog* main = GetForm(kFormMain);
  if (!main) return;
  if (code == 6) main->SetTimer(kCallListTimer, 100);
  // Code 0 (rebuild the call list) waits for the main window's call list.
}

void UIAgentImpl::FlashChatWindow(const RuvMessage*) {
  // Chat windows show file and picture notices once they exist.
}

namespace {

bool IsEndedState(int state) {
  return state == kSipCallEnded || state == kSipCallOver5 || state == kSipCallStopped ||
         state == kSipCallOver9;
}

// Filled by the conference agent's record query: the main window's list takes it.
void FillListFromRecords(void*, AsyContext*, void* answer) {
  const auto& fill = GetConfWindowHooks().fillConferenceList;
  if (fill && answer) fill(static_cast<ConfListResult*>(answer)->List);
}

}  // namespace

void UIAgentImpl::RouteCallState(const SipCallEvent* event) {
  // Nothing changes a window while call notices are switched off.
  if (GetSessionGlobals().CallNotify == 0 || !event) return;
  if (RouteConferenceCallState(*event)) return;
  // The call windows take the other states once they exist.
  if (IsEndedState(event->State)) CloseConferenceWindowOfEndedCall(*event);
}

bool UIAgentImpl::RouteConferenceCallState(const SipCallEvent& event) {
  if (event.Phone.Find(u"met") < 0) return false;
  const ConfWindowHooks& hooks = GetConfWindowHooks();
  const bool alive = hooks.isConfWindowAlive && hooks.isConfWindowAlive(event.DlgId);
  if (event.State == 8) {
    if (alive && hooks.markLineResumed) hooks.markLineResumed(event.DlgId);
  } else if (event.State == 14) {
    if (alive && hooks.markLineHeld) hooks.markLineHeld(event.DlgId);
  } else if (IsEndedState(event.State)) {
    // A conference call that ends (or is cancelled while it rings) takes its notice
    // and its window with it.
    if (hooks.closeCallNotice) hooks.closeCallNotice(event.DlgId);
    CloseConferenceWindowOfEndedCall(event);
  }
  return true;
}

void UIAgentImpl::CloseConferenceWindowOfEndedCall(const SipCallEvent& event) {
  const ConfWindowHooks& hooks = GetConfWindowHooks();
  if (!hooks.isConfWindowAlive || !hooks.isConfWindowAlive(event.DlgId)) return;
  if (hooks.isInConferenceElsewhere && hooks.isInConferenceElsewhere(event.DlgId, event.Phone))
    return;
  if (hooks.closeConfWindow) hooks.closeConfWindow(event.DlgId);
}

void UIAgentImpl::CloseConferenceNotice(const SipCallEvent& call) {
  const ConfWindowHooks& hooks = GetConfWindowHooks();
  if (hooks.closeCallNotice) hooks.closeCallNotice(call.DlgId);
  CloseConferenceWindowOfEndedCall(call);
}

void UIAgentImpl::RefreshConferenceList() {
  // The main window's conference list is not built yet: no hook, nothing to fill.
  const auto& fill = GetConfWindowHooks().fillConferenceList;
  auto* data = GetModule<IData_Conf>();
  if (!fill || !data) return;
  std::vector<ConfInfo> all;
  data->GetAll(all);
  fill(all);
}

void UIAgentImpl::OnBindState(int, const CString&) {}

void UIAgentImpl::OnPasswordResult(int, const CString&) {}

UCAgentListener::UCAgentListener() : ui_(UIAgentImpl::Instance()) {}

UCAgentListener::~UCAgentListener() {
  if (UCAgentImpl_Conf* agent = UCAgentImpl_Conf::Existing()) agent->SetSink(nullptr);
}

void UCAgentListener::ShowConferenceCallNotice(const CString&, const SipCallEvent& call) {
  if (const auto& show = GetConfWindowHooks().showCallNotice) show(call.DlgId, call.Phone, 1);
}

void UCAgentListener::CloseConferenceNotice(const SipCallEvent& call) {
  if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->CloseConferenceNotice(call);
}

void UCAgentListener::OpenJoinedConference(const CString& confKey, const SipCallEvent& call) {
  const ConfWindowHooks& hooks = GetConfWindowHooks();
  if (hooks.closeCallNotice) hooks.closeCallNotice(call.DlgId);
  if (hooks.openConfWindow) hooks.openConfWindow(call.Phone, call.DlgId, confKey);
}

void UCAgentListener::RefreshConferenceRecords(const CString&, int kind) {
  // Only the main window's conference list asks again, and it is not built yet.
  if (kind != 0 || !GetConfWindowHooks().fillConferenceList) return;
  UIAgentImpl* ui = UIAgentImpl::Existing();
  AgentBundle* bundle = ui ? ui->GetAgentBundle() : nullptr;
  if (bundle && bundle->confAgent)
    bundle->confAgent->QueryConfRecords(ResultDelegate(nullptr, &FillListFromRecords));
}

void UCAgentListener::UpdateConferenceWindow(const CString& confKey, const ConfMember& member) {
  if (const auto& update = GetConfWindowHooks().memberStateChanged) update(confKey, member);
}

void UCAgentListener::RefreshConferenceList() {
  if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->RefreshConferenceList();
}

UCAgentListener* UCAgentListener::Instance() {
  if (!g_listener) g_listener = new UCAgentListener;
  return g_listener;
}

UCAgentListener* UCAgentListener::Existing() { return g_listener; }

void UCAgentListener::DestroyInstance() {
  delete g_listener;
  g_listener = nullptr;
}
