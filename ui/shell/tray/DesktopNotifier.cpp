#include "ui/shell/tray/DesktopNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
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

// The body as plain text in the service's markup: only these three characters mean
// anything there (quotes only inside a tag).
QString MarkupEscaped(const QString& plain) {
  QString out;
  out.reserve(plain.size() + plain.size() / 8);
  for (const QChar c : plain) {
    if (c == u'&') {
      out += QLatin1String("&amp;");
    } else if (c == u'<') {
      out += QLatin1String("&lt;");
    } else if (c == u'>') {
      out += QLatin1String("&gt;");
    } else {
      out += c;
    }
  }
  return out;
}

void LogNotShown(const QString& why) {
  LogPrint(u"Desktop notification not shown: %s",
           CString(std::u16string(reinterpret_cast<const char16_t*>(why.utf16()), why.size())));
}

void Send(const QDBusConnection& bus, const CString& title, const QString& body, std::function<void(bool)> done) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  call << QCoreApplication::applicationName() << 0u << QString() << Q(title) << body << QStringList()
       << QVariantMap() << kShowMs;
  auto* watcher =
      new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerMs), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<uint> reply = *w;
    w->deleteLater();
    if (reply.isError()) LogNotShown(reply.error().name());
    if (done) done(!reply.isError());
  });
}

}  // namespace

void ShowDesktopNotification(const CString& title, const CString& text,
                             std::function<void(bool)> done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // Always later, as an answer would be.
    if (done) QTimer::singleShot(0, QCoreApplication::instance(), [done] { done(false); });
    return;
  }
  // Whether the service reads markup in the body decides how the text is written.
  const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kService, "GetCapabilities");
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, kAnswerMs), QCoreApplication::instance());
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, watcher, [bus, title, text, done](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> capabilities = *w;
        w->deleteLater();
        const QDBusError::ErrorType error = capabilities.isError() ? capabilities.error().type() : QDBusError::NoError;
        // No service, or one that does not answer: a notification would not be shown either.
        if (error == QDBusError::ServiceUnknown || error == QDBusError::NoReply || error == QDBusError::Timeout ||
            error == QDBusError::Disconnected) {
          LogNotShown(capabilities.error().name());
          if (done) done(false);
          return;
        }
        // A service that does not say what it draws gets the escaped text: markup never acts.
        const bool markup = capabilities.isError() || capabilities.value().contains(QLatin1String("body-markup"));
        const QString plain = Q(text);
        Send(bus, title, markup ? MarkupEscaped(plain) : plain, done);
      });
}
