#pragma once
// Browser child windows: the stand-in for the embedded browser's browsers and clients.
//
// A browser shows one page inside a chat window: it has its own window handle, whose
// parent is the chat window, an identifier, and the page's main frame. A client is a
// set of handlers shared by many browsers (creation and closing, page loads, keys,
// context menus, script errors and the page's calls of `HandleEvent`).
//
// The engine is loaded and starts with the first browser (never at program start); all
// browsers share one profile (WebEngine.h). Pages run out of process; every handler and every
// operation here runs on the UI thread, and the page's calls arrive asynchronously.
//
// Safe forms: a browser stays on the page it was created for (every other navigation
// and every pop-up is refused; links to http(s) open in the desktop's browser through
// xdg-open), and `HandleEvent` reaches the client only from that page.

#include <functional>
#include <memory>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

class QWidget;
class WebBrowser;
struct WebDropData;

// Key event types as the handlers see them.
enum WebKeyEventType : int {
  KEYEVENT_RAWKEYDOWN = 0,
  KEYEVENT_KEYDOWN = 1,
  KEYEVENT_KEYUP = 2,
  KEYEVENT_CHAR = 3,
};

struct WebKeyEvent {
  int type = KEYEVENT_RAWKEYDOWN;
  UINT code = 0;  // the virtual key for key-down, the character for KEYEVENT_CHAR
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool isAfterJavaScript = false;
};

// Drop formats a browser's drop target may accept (the mask bits of the chat view).
constexpr int kDropText = 1;
constexpr int kDropPicture = 2;
constexpr int kDropFiles = 4;

class WebClient {
 public:
  virtual ~WebClient() = default;
  virtual void OnAfterCreated(WebBrowser* browser) {}
  virtual void OnBeforeClose(WebBrowser* browser) {}
  virtual void OnLoadEnd(WebBrowser* browser, bool ok) {}
  // True consumes the key: the page never sees it.
  virtual bool OnKeyEvent(WebBrowser* browser, const WebKeyEvent& event) { return false; }
  // True: no built-in context menu (the pages report right clicks themselves).
  virtual bool OnBeforeMenu(WebBrowser* browser) { return true; }
  virtual void OnUncaughtException(WebBrowser* browser, const CString& message,
                                   const CString& source, int line) {}
  // window.HandleEvent(args...) of the browser's own page; every argument as text.
  virtual bool OnHandleEvent(WebBrowser* browser, const std::vector<CString>& args) {
    return false;
  }
  // A drop the browser's drop target accepted (WebDrop.h); the data lives only
  // during the call.
  virtual void OnDrop(WebBrowser* browser, const WebDropData& data) {}
};

class WebBrowser : public std::enable_shared_from_this<WebBrowser> {
 public:
  ~WebBrowser();
  WebBrowser(const WebBrowser&) = delete;
  WebBrowser& operator=(const WebBrowser&) = delete;

  int GetIdentifier() const { return id_; }
  // The browser's own window (a child of the parent); null once closed.
  HWND GetWindowHandle() const { return window_; }
  HWND GetParentWindow() const { return parent_; }
  bool IsClosed() const { return view_ == nullptr; }

  // Runs the script in the page's main frame (dropped after close).
  void ExecuteJavaScript(const CString& code);
  // Keyboard focus to (or away from) the page.
  void SetFocus(bool focus);
  void Copy();
  void Cut();
  void SelectAll();
  // The main frame's serialised document, delivered later on the UI thread (an empty
  // text when the browser closes first). The engine has no synchronous read.
  void GetSource(std::function<void(const CString&)> done);
  // Formats the drop target accepts from now on (kDrop* bits; 0 refuses all).
  void SetDropMask(int mask);
  int GetDropMask() const { return dropMask_; }

  // Shows, hides and places the browser window inside its parent.
  void Show(bool visible);
  void MoveTo(int left, int top, int right, int bottom);

  // Closes the page: OnBeforeClose follows at once (unless `notify` is false, for an
  // owner that is going away itself); then every operation does nothing.
  void CloseBrowser(bool notify = true);

  // For the engine's internals and tests.
  QWidget* View() const { return view_; }
  WebClient* Client() const { return client_; }
  const CString& HomeUrl() const { return url_; }

 private:
  friend class WebBrowserFactory;
  WebBrowser(int id, WebClient* client, HWND parent, const CString& url);
  void OnViewGone(bool notify = true);

  int id_;
  WebClient* client_;
  HWND parent_;
  HWND window_ = nullptr;
  CString url_;
  QWidget* view_ = nullptr;
  int dropMask_ = 0;
};

// Creates a browser window under `parent` at the rectangle (parent's coordinates) and
// loads `url` (our own pages only: a file URL). The browser is announced later through
// the client's OnAfterCreated, as the embedded browser does it. False when the parent
// window has no widget to hold the browser.
bool CreateChildBrowser(WebClient* client, HWND parent, const CString& url, int left, int top,
                        int right, int bottom);

// The browser owning the window, null for other windows.
std::shared_ptr<WebBrowser> BrowserFromWindow(HWND window);
// Every open browser (tests and benchmarks).
std::vector<std::shared_ptr<WebBrowser>> OpenBrowsers();
// The parent of a browser window (GetParent), null for other windows.
HWND GetParentOfBrowserWindow(HWND window);
