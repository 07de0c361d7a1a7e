#pragma once
// Turns the user session's connection signals into what the user sees: the tray
// state, a reconnection 30 s after a lost connection, and a notice (then a logout)
// when the server ended the session. Also completes, at each connection, the login
// data events that no module of this build reports. Lives with the main window. UI
// thread.

#include <cstdint>

#include "core/timer/ITimer.h"
#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

class ICtrl_UserSession;

class SessionNoticeAgent {
 public:
  static constexpr uint32_t kReconnectMs = 30000;

  explicit SessionNoticeAgent(HWND owner);
  ~SessionNoticeAgent();
  void Reconnect();
  void CancelReconnect();
  static CString NoticeText(int reason);
  static void SetReconnectDelayForTests(uint32_t ms);

 private:
  void OnDisconnect(int reason);
  void OnConnect();
  void OnDataPrepared(int graph, int result);
  void OnReconnectTimer(AsyContext*, const TimerInfo*);
  void SetTray(int state);

  HWND owner_;
  ICtrl_UserSession* session_;
  uint32_t reconnectTimer_ = 0;
};
