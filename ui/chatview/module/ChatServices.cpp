/*
 * Looks up the session module and the file-transfer agent on each call; a missing one means not
 * connected, or nothing to walk.
 */
#include "ui/chatview/module/ChatServices.h"

#include "core/module/ModuleRegistry.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "ui/shell/agents/UIAgent_FileTransfer.h"

bool IsSessionConnected() {
  auto* session = GetModule<ICtrl_UserSession>();
  return session && session->IsConnected() != 0;
}

void ForEachPendingTransfer(const CString& sessionId) {
  if (UIAgent_FileTransfer* agent = UIAgent_FileTransfer::Existing()) agent->ForEachPending(sessionId);
}
