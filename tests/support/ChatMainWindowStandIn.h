#pragma once
// What the main window does for a chat window in the end-to-end tests that open one
// without it: the login's data events, presence at connection, and a received message
// shown in the open chat of its conversation.

#include "core/module/ModuleRegistry.h"
#include "session/records/ImMsg.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/xmpp/IRuvClient.h"
#include "ui/chatview/module/ChatModule_IM.h"

struct ChatMainWindowStandIn {
  bool prepared = false;
  void Received(const ImMsg& m) {
    if (CChatModule_IM* chat = FindChatModule(m.SessionId)) chat->ShowIM(m);
  }
  void Prepared(int graph, int value) {
    if (graph == kLoginGraph && value == 1) prepared = true;
  }
  void OnLogin() {
    for (int e : {10, 11, 12, 16, 19, 23, 24}) GetModule<ICtrl_UserSession>()->DataPrePared(e);
  }
  void OnConnect() {
    GetModule<IRuvClient>()->SendPresence(u"<presence><show>chat</show></presence>");
    GetModule<ICtrl_UserSession>()->DataPrePared(22);
  }
};
