#include "ui/shell/tray/DesktopNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>
#include <QVariantMap>
#include <string>

#include "core/log/Log.h"

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
// A service that does not answer within this counts as none.
constexpr int kAnswerMs = 5000;
constexpr int kShowMs = 5000;

QString Q(const CString& s) { return QString::fromUtf16(s.GetString(), s.GetLength()); }

}  // namespace

void ShowDesktopNotification(const CString& title, const CString& text,
                             std::function<void(bool)> done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // Always later, as an answer would be.
    if (done) QTimer::singleShot(0, QCoreApplication::instance(), [done] { done(false); });
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  call << QCoreApplication::applicationName() << 0u << QString() << Q(title) << Q(text)
       << QStringList() << QVariantMap() << kShowMs;
  auto* watcher =
      new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerMs), QCoreApplication::instance());
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, watcher, [done](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
          const QString why = reply.error().name();
          LogPrint(
              u"Desktop notification not shown: %s",
              CString(std::u16string(reinterpret_cast<const char16_t*>(why.utf16()), why.size())));
        }
        if (done) done(!reply.isError());
      });
}
