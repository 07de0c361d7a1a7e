#pragma once
// The program's icon in the notification area: the connection state (online, offline,
// or both alternating while connecting), the flashing picture of the newest sender
// while unread messages wait, and the way back to the main window. The icon is a
// QSystemTrayIcon; its clicks reach the owner window as message 4026 with the mouse
// message in lParam (512 move, 514 left up, 515 left double click, 517 right up).
// Desktop notifications go through the desktop's notification service. UI thread.

#include <QIcon>
#include <functional>
#include <memory>
#include <vector>

#include "core/timer/ITimer.h"
#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

class QSystemTrayIcon;

class TrayIcon {
 public:
  static constexpr UINT kCallbackMessage = 4026;
  static constexpr LPARAM kMouseMove = 512;
  static constexpr LPARAM kLeftUp = 514;
  static constexpr LPARAM kLeftDoubleClick = 515;
  static constexpr LPARAM kRightUp = 517;
  enum State : int { kOffline = 0, kOnline = 1, kConnecting = 2 };

  static TrayIcon* Instance();
  static TrayIcon* Existing();
  static void DestroyInstance();
  ~TrayIcon();

  // Shows the icon for the owner window; again after the desktop's tray restarted.
  void Add(HWND owner);
  void Remove();
  int Update();
  void StartFlashing();
  void StopFlashing();
  bool IsFlashing() const { return timerId_ != 0; }
  int SetSenders(const std::vector<CString>& sessions);
  int ClearSenders();
  int AddSender(const CString& sessionId);
  int RemoveSender(const CString& sessionId);
  int UpdateFlashImage();
  const std::vector<CString>& Senders() const { return senders_; }

  void SetState(int state) { state_ = state; }
  int State() const { return state_; }
  HWND Owner() const { return owner_; }
  // Which picture shows now: 1 online, 0 offline, 2 the sender's picture, -1 none.
  int CurrentIconKind() const;
  const CString& FlashSession() const { return flashSession_; }
  bool IsShown() const;
  // The icon's area on the screen; empty when the tray does not say.
  bool GetIconRect(int& left, int& top, int& right, int& bottom) const;

  // A desktop notification through the desktop's notification service, with or
  // without a tray; `done` as ShowDesktopNotification gives it.
  void Notify(const CString& title, const CString& text, std::function<void(bool shown)> done = {});
  // A text from outside as the notification shows it: markup is escaped, so the
  // desktop's balloon or notification service never loads a picture it names.
  static CString NotificationText(const CString& text);
  static void SetBlinkIntervalForTests(uint32_t ms);

  // Whether the desktop has a notification area to hold the icon: without one a
  // window "hidden to the tray" could not be found again, so it is minimised instead.
  static bool Available();
  // Tests: 1 or 0 stands for the desktop's answer; -1 asks the desktop again.
  static void SetAvailableForTests(int available);

 private:
  TrayIcon();
  void OnTick(AsyContext*, const TimerInfo*);
  QIcon CurrentIcon() const;

  std::unique_ptr<QSystemTrayIcon> icon_;
  HWND owner_ = nullptr;
  int state_ = kOffline;
  QIcon online_;
  QIcon offline_;
  std::vector<CString> senders_;
  CString flashSession_;
  QIcon flashImage_;
  uint32_t timerId_ = 0;
  int statePhase_ = 0;
  int flashPhase_ = 0;
};
