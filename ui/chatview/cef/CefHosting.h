#pragma once
// Hosting of the viewer and editor pages: the two clients shared by all history viewers
// and by all message editors. Each tells the owning chat window (the parent of the
// browser window) when its browser is created or closed, filters the keyboard, keeps the
// built-in context menu away, passes the page's HandleEvent calls to the bridge (and
// only its own page's), and logs script errors. UI thread.

#include <vector>

#include "platform/web/WebBrowser.h"

// Process-wide settings; the engine itself starts at the first chat. Returns 1.
int InitCef();

class ClientHandler : public WebClient {
 public:
  // The client of all viewers, made on first use.
  static ClientHandler* Instance();
  bool PageLoaded() const { return pageLoaded_; }

  void OnAfterCreated(WebBrowser* browser) override;
  void OnBeforeClose(WebBrowser* browser) override;
  void OnLoadEnd(WebBrowser* browser, bool ok) override;
  bool OnKeyEvent(WebBrowser* browser, const WebKeyEvent& event) override;
  void OnUncaughtException(WebBrowser* browser, const CString& message, const CString& source,
                           int line) override;
  bool OnHandleEvent(WebBrowser* browser, const std::vector<CString>& args) override;
  void OnDrop(WebBrowser* browser, const WebDropData& data) override;

 private:
  bool pageLoaded_ = false;
};

class CefEditorHandler : public WebClient {
 public:
  static CefEditorHandler* Instance();
  bool PageLoaded() const { return pageLoaded_; }

  void OnAfterCreated(WebBrowser* browser) override;
  void OnBeforeClose(WebBrowser* browser) override;
  void OnLoadEnd(WebBrowser* browser, bool ok) override;
  bool OnKeyEvent(WebBrowser* browser, const WebKeyEvent& event) override;
  void OnUncaughtException(WebBrowser* browser, const CString& message, const CString& source,
                           int line) override;
  bool OnHandleEvent(WebBrowser* browser, const std::vector<CString>& args) override;
  void OnDrop(WebBrowser* browser, const WebDropData& data) override;

 private:
  bool pageLoaded_ = false;
};
