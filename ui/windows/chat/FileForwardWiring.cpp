/*
 * Fills two global hooks with lambdas: one opens the forwarding dialog, the other hands a sent
 * message to the chat module of its session. A hook already set is kept, and a message whose
 * session has no chat module is not shown.
 */
#include "ui/windows/chat/FileForwardWiring.h"

#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/dialogs/forward/CFileForwardContactsForm.h"

void ConnectFileForwarding() {
  if (!g_ShowFileForward) {
    g_ShowFileForward = [](HWND owner, const CString& path, const CString& sessionId, const CString& msgId) {
      CFileForwardContactsForm::ShowFileForwardContactsForm(owner, path, sessionId, msgId);
    };
  }
  FileForwardHooks& hooks = GetFileForwardHooks();
  if (!hooks.showInChat) {
    hooks.showInChat = [](const ImMsg& msg) {
      if (CChatModule_IM* chat = FindChatModule(msg.SessionId)) chat->ShowIM(msg);
    };
  }
}
