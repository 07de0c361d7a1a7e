#pragma once
// The page of one browser: stays on its own page, refuses pop-ups, reports script
// errors, and carries the `HandleEvent` bridge. UI thread.

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>
#include <memory>

#include "platform/web/internal/WebBackend.h"

namespace web {

// The object the page reaches through the web channel.
class Bridge : public QObject {
  Q_OBJECT
 public:
  explicit Bridge(class WebPage* page);
  Q_INVOKABLE void handleEvent(const QStringList& args);

 private:
  class WebPage* page_;
};

class WebPage : public QWebEnginePage {
  Q_OBJECT
 public:
  WebPage(QWebEngineProfile* profile, std::unique_ptr<PageHost> host, const QUrl& home,
          QObject* parent);
  const QUrl& Home() const { return home_; }
  // True when the page shows its own document.
  bool OnHome() const;
  PageHost* Host() const { return host_.get(); }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override { return nullptr; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int line, const QString& source) override;

 private:
  std::unique_ptr<PageHost> host_;
  QUrl home_;
};

QWebEngineProfile* SharedProfile();

}  // namespace web
