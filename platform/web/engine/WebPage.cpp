#include "platform/web/engine/WebPage.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>

namespace web {
namespace {

bool SameDocument(const QUrl& a, const QUrl& b) {
  return a.adjusted(QUrl::RemoveFragment | QUrl::RemoveQuery) ==
         b.adjusted(QUrl::RemoveFragment | QUrl::RemoveQuery);
}

// The pages need nothing from the network: their pictures are local files (pasted
// remote pictures are downloaded by the program first).
class LocalOnly : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QString scheme = info.requestUrl().scheme();
    if (scheme != QLatin1String("file") && scheme != QLatin1String("data") &&
        scheme != QLatin1String("qrc") && scheme != QLatin1String("blob")) {
      info.block(true);
    }
  }
};

// window.HandleEvent in every frame: calls queue until the channel is up. An inner
// frame forwards to its top frame, which alone holds the channel.
QString BridgeScript() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString channel;
  if (file.open(QIODevice::ReadOnly)) channel = QString::fromUtf8(file.readAll());
  return channel + QStringLiteral(R"JS(
(function () {
  if (window.HandleEvent) return;
  if (window.top !== window) {
    window.HandleEvent = function () {
      try { return window.top.HandleEvent.apply(null, arguments); } catch (e) { return false; }
    };
    return;
  }
  var queue = [], bridge = null;
  window.HandleEvent = function () {
    var args = [];
    for (var i = 0; i < arguments.length; ++i) args.push(String(arguments[i]));
    if (bridge) bridge.handleEvent(args); else queue.push(args);
    return true;
  };
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;
  new QWebChannel(qt.webChannelTransport, function (ch) {
    bridge = ch.objects.zalvoBridge;
    while (queue.length) bridge.handleEvent(queue.shift());
  });
})();
)JS");
}

}  // namespace

Bridge::Bridge(WebPage* page) : QObject(page), page_(page) {}

void Bridge::handleEvent(const QStringList& args) {
  // Only our own page may raise events; anything else that ever got loaded is refused.
  if (!page_->OnHome() || args.isEmpty()) return;
  page_->Host()->OnHandleEvent(args);
}

WebPage::WebPage(QWebEngineProfile* profile, std::unique_ptr<PageHost> host, const QUrl& home,
                 QObject* parent)
    : QWebEnginePage(profile, parent), host_(std::move(host)), home_(home) {
  auto* channel = new QWebChannel(this);
  channel->registerObject(QStringLiteral("zalvoBridge"), new Bridge(this));
  setWebChannel(channel);
  connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) { host_->OnLoadFinished(ok); });
}

bool WebPage::OnHome() const { return SameDocument(url(), home_); }

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (isMainFrame && SameDocument(url, home_)) return true;
  if (type == NavigationTypeLinkClicked) host_->OnLinkClicked(url);
  return false;
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int line, const QString& source) {
  if (level != ErrorMessageLevel) return;
  host_->OnScriptError(message, source, line);
}

QWebEngineProfile* SharedProfile() {
  static QWebEngineProfile* profile = nullptr;
  if (!profile) {
    // In memory: the pages are local files, nothing is worth keeping on disk.
    profile = new QWebEngineProfile();  // process lifetime
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setUrlRequestInterceptor(new LocalOnly);
    QWebEngineScript script;
    script.setName(QStringLiteral("HandleEvent"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(BridgeScript());
    profile->scripts()->insert(script);
  }
  return profile;
}

}  // namespace web
