#include "ui/shell/agents/UIAgentImpl.h"

#include "platform/skin/Dialog.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/shell/agents/AgentBundle.h"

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

void UIAgentImpl::RouteCallState(const SipCallEvent*) {
  // Nothing changes a window while call notices are switched off; the call windows
  // take the states once they exist.
  if (GetSessionGlobals().CallNotify == 0) return;
}

void UIAgentImpl::OnBindState(int, const CString&) {}

void UIAgentImpl::OnPasswordResult(int, const CString&) {}

UCAgentListener::UCAgentListener() : ui_(UIAgentImpl::Instance()) {}
UCAgentListener::~UCAgentListener() = default;

UCAgentListener* UCAgentListener::Instance() {
  if (!g_listener) g_listener = new UCAgentListener;
  return g_listener;
}

UCAgentListener* UCAgentListener::Existing() { return g_listener; }

void UCAgentListener::DestroyInstance() {
  delete g_listener;
  g_listener = nullptr;
}
