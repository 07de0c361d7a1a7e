#include "platform/web/WebEngine.h"

#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QTimer>
#include <QUrl>
#include <string>

#include "platform/base/ProgramLibrary.h"
#include "platform/base/UserProgram.h"
#include "platform/skin/internal/SkinInternals.h"
#include "platform/web/internal/WebBackend.h"
#include "platform/web/internal/WebShared.h"

// Qt's process-wide share context: made at application start when asked for before the
// application exists; ours is made only when the engine is loaded.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QOpenGLContext* qt_gl_global_share_context();

namespace {
CString g_cacheFolder = u"cache";
bool g_started = false;
std::function<void()> g_sandboxOff;
constexpr char kFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr char kProcessPerSite[] = "--process-per-site";
constexpr char kNoSandbox[] = "--no-sandbox";

bool SandboxDisabled(const QByteArray& flags) {
  return qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") || flags.contains(kNoSandbox);
}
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
  // The pages are text and small pictures: drawn in software they show sooner, the GPU
  // side's start (its OpenGL context and thread) costing the first chat a third of a
  // second and the program 6 MB.
  add("--disable-gpu");
  if (WebEngineSandboxRefused()) add(kNoSandbox);
  // The zygotes only fork sandboxed renderers; without the sandbox they are two idle
  // processes of about 50 MB each.
  if (SandboxDisabled(flags)) add("--no-zygote");
  return skin::C(QString::fromUtf8(flags));
}

bool WebEngineSandboxRefused() { return geteuid() == 0 && !SandboxDisabled(qgetenv(kFlagsVariable)); }

void SetWebEngineSandboxOffHandler(std::function<void()> handler) { g_sandboxOff = std::move(handler); }

namespace web {
// Called before the first page is made: the engine reads its switches then.
void StartEngine() {
  if (g_started) return;
  g_started = true;
  const bool refused = WebEngineSandboxRefused();
  qputenv(kFlagsVariable, skin::Q(WebEngineSwitches()).toUtf8());
  if (!refused) return;
  qWarning("the program runs as root, where Chromium refuses to start its sandbox: the web "
           "engine runs without it");
  // Told after the page that starts the engine is made, not in the middle of it.
  if (g_sandboxOff) QTimer::singleShot(0, [] { g_sandboxOff(); });
}
}  // namespace web

namespace web {
namespace {

// Loading the engine after the application exists makes it (and Qt) say the shared
// OpenGL context should have been asked for before; it is made here instead, so those
// lines are only noise.
QtMessageHandler g_previousHandler = nullptr;
void QuietLoad(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("Qt WebEngine seems to be initialized from a plugin")) ||
      message.contains(QLatin1String("AA_ShareOpenGLContexts"))) {
    return;
  }
  if (g_previousHandler) g_previousHandler(type, context, message);
}

// The engine draws its pages through a context shared with Qt's windows; an invalid one
// (no OpenGL on this display) makes it draw in software.
void MakeSharedContext() {
  if (qt_gl_global_share_context()) return;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto* context = new QOpenGLContext;  // process lifetime, as Qt's own would be
  context->setFormat(QSurfaceFormat::defaultFormat());
  context->create();
  qt_gl_set_global_share_context(context);
}

}  // namespace

Backend* LoadedBackend() {
  static Backend* backend = nullptr;
  static bool tried = false;
  if (tried) return backend;
  tried = true;
  g_previousHandler = qInstallMessageHandler(&QuietLoad);
  MakeSharedContext();
  auto entry = reinterpret_cast<BackendEntry>(LoadProgramLibraryEntry(kBackendLibrary, kBackendEntry));
  qInstallMessageHandler(g_previousHandler);
  if (entry) backend = entry();
  return backend;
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
  return StartUserProgram(QStringLiteral("xdg-open"), {parsed.toString(QUrl::FullyEncoded)});
}
