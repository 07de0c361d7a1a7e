/*
 * Holds the session-wide values and the login agent's state in function statics, created on first
 * use and kept until the program ends.
 */
#include "session/usersession/SessionGlobals.h"

SessionGlobals& GetSessionGlobals() {
  static SessionGlobals globals;
  return globals;
}

int& LoginAgentStateRef() {
  static int state = kLoginAgentLoggedOut;
  return state;
}

// Fields not set here, such as UserName and the server lists, keep their values.
void ResetSessionGlobals() {
  SessionGlobals& g = GetSessionGlobals();
  g.BindType = 0;
  g.BindDeviceId.Empty();
  g.VoiceCode.Empty();
  g.Password.Empty();
  g.RememberPsd = false;
  g.AutoLogin = 0;
  g.ChatHistoryCount = 20;
  g.FontFamily = u"微软雅黑";
  g.FontSize = 10;
  g.CloseTips = 1;
  g.AutoOutGoing = 1;
  g.CallNotify = 1;
  g.HotKeyNitify = 1;
  g.CloseAction = 0;
  g.AlwaysCloseAll = 0;
}
