#include "ui/chatview/module/ChatServices.h"

#include "core/module/ModuleRegistry.h"
#include "session/usersession/ICtrl_UserSession.h"

bool IsSessionConnected() {
  auto* session = GetModule<ICtrl_UserSession>();
  return session && session->IsConnected() != 0;
}

// The file-transfer agent is not part of this build: a chat has no pending transfers.
void ForEachPendingTransfer(const CString&) {}
