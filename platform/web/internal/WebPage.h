#pragma once
// The page of one browser: stays on its own page, refuses pop-ups, reports script
// errors, and carries the `HandleEvent` bridge. UI thread.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>

class WebBrowser;

namespace web {

// The object the page reaches through the web channel.
class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(WebBrowser* browser, QWebEnginePage* page);
  Q_INVOKABLE void handleEvent(const QStringList& args);

 private:
  WebBrowser* browser_;
  QWebEnginePage* page_;
};

class WebPage : public QWebEnginePage {
  Q_OBJECT
 public:
  WebPage(QWebEngineProfile* profile, WebBrowser* browser, const QUrl& home, QObject* parent);
  const QUrl& Home() const { return home_; }
  // True when the page shows its own document.
  bool OnHome() const;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override { return nullptr; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int line, const QString& source) override;

 private:
  WebBrowser* browser_;
  QUrl home_;
};

QWebEngineProfile* SharedProfile();

}  // namespace web
