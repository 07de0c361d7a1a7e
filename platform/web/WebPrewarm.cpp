/*
 * Starts the web engine early by loading one page into a hidden widget, whose pointer also marks
 * the work as done.
 */
#include "platform/web/WebPrewarm.h"

#include <QUrl>
#include <QWidget>
#include <memory>

#include "platform/skin/internal/SkinInternals.h"
#include "platform/web/WebEngine.h"
#include "platform/web/internal/WebBackend.h"
#include "platform/web/internal/WebShared.h"


namespace {

QWidget* g_holder = nullptr;

// The hidden page reports nothing to anyone.
class QuietHost : public web::PageHost {
 public:
  void OnLoadFinished(bool) override {}
  void OnHandleEvent(const QStringList&) override {}
  void OnScriptError(const QString&, const QString&, int) override {}
  void OnLinkClicked(const QUrl&) override {}
};

}  // namespace

void PrewarmWebEngine(const CString& pageUrl) {
  if (g_holder) return;
  // Puts the switches into the environment before the engine's library is loaded and can read
  // them.
  web::StartEngine();
  web::Backend* engine = web::LoadedBackend();
  // g_holder stays null here, so IsWebEnginePrewarmed still answers false.
  if (!engine) return;
  g_holder = new QWidget;  // never shown; lives with the process
  g_holder->setAttribute(Qt::WA_DontShowOnScreen);
  const QUrl url(skin::Q(pageUrl));
  // The same address serves as home and as the page to load.
  QWidget* view = engine->CreateView(g_holder, url, std::make_unique<QuietHost>());
  engine->Load(view, url);
}

bool IsWebEnginePrewarmed() { return g_holder != nullptr; }
