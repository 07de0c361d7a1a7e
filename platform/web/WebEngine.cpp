#include "platform/web/WebEngine.h"

#include <QByteArray>
#include <QProcess>
#include <QUrl>

#include "platform/skin/internal/SkinInternals.h"

namespace {
CString g_cacheFolder = u"cache";
bool g_started = false;
constexpr char kFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr char kProcessPerSite[] = "--process-per-site";
}  // namespace

int InitWebEngine(const CString& cacheFolder) {
  g_cacheFolder = cacheFolder;
  return 1;
}

bool IsWebEngineStarted() { return g_started; }

CString WebEngineSwitches() {
  QByteArray flags = qgetenv(kFlagsVariable);
  auto add = [&flags](const char* flag) {
    if (flags.contains(flag)) return;
    if (!flags.isEmpty()) flags += ' ';
    flags += flag;
  };
  add(kProcessPerSite);
  // The zygotes only fork sandboxed renderers; without the sandbox they are two idle
  // processes of about 50 MB each.
  if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") || flags.contains("--no-sandbox")) {
    add("--no-zygote");
  }
  return skin::C(QString::fromUtf8(flags));
}

namespace web {
// Called before the first page is made: the engine reads its switches then.
void StartEngine() {
  if (g_started) return;
  g_started = true;
  qputenv(kFlagsVariable, skin::Q(WebEngineSwitches()).toUtf8());
}
}  // namespace web

bool IsExternalLinkAllowed(const CString& url) {
  const QUrl parsed(skin::Q(url), QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  return parsed.isValid() && !parsed.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool OpenExternalLink(const CString& url) {
  if (!IsExternalLinkAllowed(url)) return false;
  const QUrl parsed(skin::Q(url), QUrl::StrictMode);
  return QProcess::startDetached(QStringLiteral("xdg-open"),
                                 {parsed.toString(QUrl::FullyEncoded)});
}
