// The web engine's side of the browsers: views and pages of Qt WebEngine.
#include <QWebEngineView>

#include "platform/web/engine/WebPage.h"
#include "platform/web/internal/WebBackend.h"

namespace web {
namespace {

// The cast is unchecked, so the widget must be one that CreateView returned.
QWebEngineView* ViewOf(QWidget* widget) { return static_cast<QWebEngineView*>(widget); }

class EngineBackend : public Backend {
 public:
  QWidget* CreateView(QWidget* holder, const QUrl& home, std::unique_ptr<PageHost> host) override {
    auto* view = new QWebEngineView(holder);
    // The view is the page's parent and the holder the view's, so deleting the holder also deletes
    // the page and its host.
    view->setPage(new WebPage(SharedProfile(), std::move(host), home, view));
    return view;
  }
  void Load(QWidget* view, const QUrl& url) override { ViewOf(view)->setUrl(url); }
  void RunJavaScript(QWidget* view, const QString& code) override {
    ViewOf(view)->page()->runJavaScript(code);
  }
  void Trigger(QWidget* view, EditAction action) override {
    QWebEnginePage::WebAction a = QWebEnginePage::Copy;
    if (action == EditAction::Cut) a = QWebEnginePage::Cut;
    if (action == EditAction::SelectAll) a = QWebEnginePage::SelectAll;
    ViewOf(view)->page()->triggerAction(a);
  }
  void ToHtml(QWidget* view, std::function<void(const QString&)> done) override {
    // The document arrives after this call has returned, so the callback is moved into the lambda
    // to outlive it.
    ViewOf(view)->page()->toHtml([done = std::move(done)](const QString& html) { done(html); });
  }
};

}  // namespace
}  // namespace web

// C linkage keeps the symbol's name unmangled, so that a lookup by kBackendEntry finds it.
extern "C" __attribute__((visibility("default"))) web::Backend* ZalvoWebBackend() {
  static web::EngineBackend backend;  // process lifetime
  return &backend;
}
