#pragma once
// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), whether or not the desktop
// shows a tray. UI thread.

#include <functional>

#include "platform/base/CString.h"

// Asks the service to show the notification. `text` is plain text (from outside as it
// came): a service that draws markup in the body (or does not say) gets it escaped, so
// it shows as typed. `done`, when given, is called once, later on the UI thread: true
// when the service took it, false when none answered (no session bus, no service, an
// error or no answer in time).
void ShowDesktopNotification(const CString& title, const CString& text,
                             std::function<void(bool shown)> done = {});
