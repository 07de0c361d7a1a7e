/*
 * Fills the agent layer's hook table with functions that pass each report on to the conference
 * windows. Windows are looked up by dialog id at every call, so no hook holds a pointer to a
 * window that may have closed. Connecting and disconnecting cover the same hooks and have to be
 * kept in step.
 */
#include "ui/windows/conf/ConfWindowWiring.h"

#include "ui/shell/agents/ConfWindowHooks.h"
#include "ui/windows/call/CallNotifyForm.h"
#include "ui/windows/conf/ConfChatForm.h"
#include "ui/windows/conf/ConfRecords.h"

CConfChatForm* ConfFormOf(const std::pair<const int, CConfChatForm*>* entry) {
  return entry ? entry->second : nullptr;
}

void ConnectConferenceWindows() {
  // The incoming-call notice answers the user's own conference at once, once.
  CCallNotifyForm::SetStartedConferenceCheck([](int32_t serialNumber) {
    if (!IsStartedConference(serialNumber)) return false;
    // Forgotten at the first match, so a second notice with the same number gets false.
    RemoveStartedConference(serialNumber);
    return true;
  });
  ConfWindowHooks& hooks = GetConfWindowHooks();
  hooks.isConfWindowAlive = [](int dlgId) {
    return CConfChatForm::FindConfChatForm(dlgId) != nullptr;
  };
  hooks.openConfWindow = [](const CString& callText, int dlgId, const CString& confKey) {
    // The key is set only when a window came back; later reports name the conference by that key.
    if (CConfChatForm* form = CConfChatForm::ShowConfChatForm(callText, dlgId))
      CConfChatForm::SetConfKey(form, confKey);
  };
  hooks.memberStateChanged = [](const CString& confKey, const ConfMember& member) {
    CConfChatForm::OnMemberStateChanged(confKey, member, member.State);
  };
  hooks.isInConferenceElsewhere = [](int dlgId, const CString& number) {
    return CConfChatForm::IsInConferenceElsewhere(CConfChatForm::FindConfChatForm(dlgId), number);
  };
  hooks.closeConfWindow = [](int dlgId) {
    CConfChatForm::CloseForm(CConfChatForm::FindConfChatForm(dlgId));
  };
  hooks.markLineHeld = [](int dlgId) {
    CConfChatForm::MarkMyLineHeld(CConfChatForm::FindConfChatForm(dlgId));
  };
  hooks.markLineResumed = [](int dlgId) {
    CConfChatForm::MarkMyLineResumed(CConfChatForm::FindConfChatForm(dlgId));
  };
}

// Afterwards every hook set above is empty, so the agent layer must test a hook before calling it.
void DisconnectConferenceWindows() {
  CCallNotifyForm::SetStartedConferenceCheck(nullptr);
  ConfWindowHooks& hooks = GetConfWindowHooks();
  hooks.isConfWindowAlive = nullptr;
  hooks.openConfWindow = nullptr;
  hooks.memberStateChanged = nullptr;
  hooks.isInConferenceElsewhere = nullptr;
  hooks.closeConfWindow = nullptr;
  hooks.markLineHeld = nullptr;
  hooks.markLineResumed = nullptr;
}
