#pragma once
// One running instance per data folder: a lock file plus a local socket.
//
// The first instance takes the lock and listens on a socket in the same folder. A later
// start finds the lock taken, tells the first instance through the socket to come to
// the front, and reports that another instance is running. The first instance then
// posts kActivateMessage (wParam kActivateWParam, lParam 0) to its target window:
// the window given with SetTargetWindow, else the oldest window of the target class.
//
// The socket only ever carries the one fixed request; nothing a peer sends is used as
// a message number or argument. The socket is readable by the user only.
//
// UI thread: the first instance's socket is served by that thread's message loop.

#include <QString>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/WinTypes.h"

class QLockFile;

class SingleInstance {
 public:
  enum class Result { kFirst, kAnotherRunning, kFailed };
  static constexpr UINT kActivateMessage = 4029;
  static constexpr WPARAM kActivateWParam = 5;

  // folder: where the lock file and the socket live (created when missing), known by
  // its canonical path from Acquire() on, however it was named; name: their base name.
  SingleInstance(std::u16string_view folder, std::u16string_view name);
  ~SingleInstance();  // gives up the lock and the socket
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // kFirst: this process now holds the lock and listens. kAnotherRunning: another
  // process holds it and was told to come to the front. kFailed: the lock file could
  // not be created.
  Result Acquire();

  void SetTargetWindow(HWND hwnd) { targetWindow_ = hwnd; }
  void SetTargetClassName(std::u16string_view className) { targetClass_ = className; }

  QString LockFilePath() const;
  QString SocketPath() const;

 private:
  // The listening socket (a Unix socket over Qt Core's notifiers: Qt Network and the
  // libraries under it are not loaded for it at start) and its waiting peers.
  class Server;
  void Listen();
  void Activate();
  static void NotifyRunningInstance(const QString& socketPath);

  QString folder_;
  QString name_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<Server> server_;
  HWND targetWindow_ = nullptr;
  std::u16string targetClass_;
};
