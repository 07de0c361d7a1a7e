/*
 * Fills the UI agent's table of window hooks with small functions that lead to the call chat, call
 * notice and bind notice windows. The show hooks open a window, while the hooks for state, failure
 * and closing look one up by dialog id and do nothing when it is not there.
 */
#include "ui/windows/call/CallWindowWiring.h"

#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/windows/call/BindNoticeForm.h"
#include "ui/windows/call/CallChatForm.h"
#include "ui/windows/call/CallNotifyForm.h"

void ConnectCallWindows() {
  UIWindowHooks& hooks = UIAgentImpl::Windows();
  hooks.showCallChat = [](int dlgId, const CString& number, int state) {
    // The state is set only when a form came back, since the result may be null.
    if (CCallChatForm* form = CCallChatForm::ShowCallChatForm(number, dlgId))
      form->SetCallState(state);
  };
  hooks.setCallChatState = [](int dlgId, int state) {
    if (CCallChatForm* form = CCallChatForm::FindCallChatForm(dlgId)) form->SetCallState(state);
  };
  hooks.showCallFailure = [](int dlgId, const CString& reason) {
    if (CCallChatForm* form = CCallChatForm::FindCallChatForm(dlgId)) form->ShowFailure(reason);
  };
  hooks.showCallNotify = [](int dlgId, const CString& number, int kind) {
    CCallNotifyForm::ShowCallNotifyForm(dlgId, number, kind);
  };
  hooks.closeCallNotify = [](int dlgId) {
    if (CCallNotifyForm* notice = CCallNotifyForm::FindCallNotifyForm(dlgId)) notice->CloseForm();
  };
  hooks.showBindNotice = [](const CString& text) { CBindNoticeForm::ShowBindNoticeForm(text); };
  hooks.closeBindNotice = [] { CBindNoticeForm::CloseForm(CBindNoticeForm::Existing()); };
}

// The hooks are cleared before the windows are closed, so a call event arriving during the
// teardown cannot open a new one through them.
void DisconnectCallWindows() {
  UIWindowHooks& hooks = UIAgentImpl::Windows();
  hooks.showCallChat = nullptr;
  hooks.setCallChatState = nullptr;
  hooks.showCallFailure = nullptr;
  hooks.showCallNotify = nullptr;
  hooks.closeCallNotify = nullptr;
  hooks.showBindNotice = nullptr;
  hooks.closeBindNotice = nullptr;
  CBindNoticeForm::CloseForm(CBindNoticeForm::Existing());
  CCallNotifyForm::DestroyFormMap();
  CCallChatForm::DestroyFormMap();
}
