/*
 * Turns browser callbacks into window messages for the chat window that owns the browser, found as
 * the browser's parent on each call. Creation, closing and drops are sent, so the pointers they
 * carry need to hold only until the callback returns; keys and the paste request are posted and
 * handled later. Both clients swallow keys until a page load has ended, and pass page events to
 * their own handler in the bridge. They differ in the messages they use and in the keys they keep
 * from the page.
 */
#include "ui/chatview/cef/CefHosting.h"

#include "core/log/Log.h"
#include "platform/base/MessageWindow.h"
#include "platform/skin/SkinTypes.h"
#include "platform/web/WebDrop.h"
#include "platform/web/WebEngine.h"
#include "platform/web/WebKeys.h"
#include "ui/chatview/cef/ChatViewMessages.h"
#include "ui/chatview/cef/JsBridge.h"

namespace {

HWND ParentOf(WebBrowser* browser) { return browser ? browser->GetParentWindow() : nullptr; }

// Posted rather than sent, so the key filter returns before the chat window acts on the key. The
// message has no heap payload, so a failed post leaves nothing to free.
void PostKey(WebBrowser* browser, WPARAM key) {
  (void)PostMessage(ParentOf(browser), WM_KEYDOWN, key, 0);
}

}  // namespace

int InitCef() { return InitWebEngine(u"cache"); }

// --- viewers ---

ClientHandler* ClientHandler::Instance() {
  static ClientHandler* client = new ClientHandler;  // process lifetime
  return client;
}

void ClientHandler::OnAfterCreated(WebBrowser* browser) {
  SendMessage(ParentOf(browser), WM_APP_CEF_NEW_BROWSER, browser->GetIdentifier(),
              reinterpret_cast<LPARAM>(browser));
}

void ClientHandler::OnBeforeClose(WebBrowser* browser) {
  // Only the id goes along, so the receiver has to match it with the one it was given at creation.
  SendMessage(ParentOf(browser), WM_APP_CEF_CLOSE_BROWSER, browser->GetIdentifier(), 0);
}

// The flag belongs to the shared client: the first load to end, successful or not, opens the key
// filter for all viewers.
void ClientHandler::OnLoadEnd(WebBrowser*, bool) { pageLoaded_ = true; }

bool ClientHandler::OnKeyEvent(WebBrowser* browser, const WebKeyEvent& e) {
  if (!pageLoaded_) return true;
  // Esc is passed on at its character event but not consumed, so the page gets it too.
  if (e.type == KEYEVENT_CHAR && e.code == 27) PostKey(browser, 27);
  if (!e.shift || e.isAfterJavaScript || e.type != KEYEVENT_RAWKEYDOWN) return false;
  // Shift+F10 and Shift+F11 (developer tools, source) are not offered; every raw key
  // with Shift is consumed.
  return true;
}

void ClientHandler::OnUncaughtException(WebBrowser*, const CString& message, const CString& source,
                                        int line) {
  LogPrint(u"ClientHandler::OnUncaughtException:%s, source:%s(%d)", message, source, line);
}

bool ClientHandler::OnHandleEvent(WebBrowser* browser, const std::vector<CString>& args) {
  return HtmlEventHandler::Execute(ParentOf(browser), args);
}

// Only file drops are passed on. The list is a copy on this stack, valid just for the send; lParam
// 1 tells the receiver not to free it.
void ClientHandler::OnDrop(WebBrowser* browser, const WebDropData& data) {
  if (data.format != CF_HDROP) return;
  DropFiles files = data.files;
  SendMessage(ParentOf(browser), WM_DROPFILES, reinterpret_cast<WPARAM>(&files), 1);
}

// --- editors ---

CefEditorHandler* CefEditorHandler::Instance() {
  static CefEditorHandler* client = new CefEditorHandler;  // process lifetime
  return client;
}

void CefEditorHandler::OnAfterCreated(WebBrowser* browser) {
  SendMessage(ParentOf(browser), WM_APP_CEF_NEW_EDITOR, browser->GetIdentifier(),
              reinterpret_cast<LPARAM>(browser));
}

void CefEditorHandler::OnBeforeClose(WebBrowser* browser) {
  SendMessage(ParentOf(browser), WM_APP_CEF_CLOSE_EDITOR, browser->GetIdentifier(), 0);
}

void CefEditorHandler::OnLoadEnd(WebBrowser*, bool) { pageLoaded_ = true; }

bool CefEditorHandler::OnKeyEvent(WebBrowser* browser, const WebKeyEvent& e) {
  if (!pageLoaded_) return true;
  const bool raw = e.type == KEYEVENT_RAWKEYDOWN;
  // No shortcuts for bold, underline and italic: the font bar styles the whole text.
  if (e.ctrl && raw && (e.code == 'B' || e.code == 'U' || e.code == 'I')) return true;
  // The key is consumed, so the page does not paste by itself; the chat window is asked to do it.
  if (e.code == 'V' && e.ctrl && raw) {
    (void)PostMessage(ParentOf(browser), WM_APP_CEF_EDITOR_PASTE, 0, 0);
    return true;
  }
  // Narrower than the viewer's filter, which consumes raw keys with Shift in general: typing in
  // the editor needs Shift, so just F10 and F11 are stopped.
  if (e.shift && (e.code == 0x79 || e.code == 0x7A) && raw) return true;
  // Enter reaches the chat window from the raw key-down before JavaScript; its key-up is consumed
  // without a post, and its character event is consumed further down.
  if (e.code == 13 && e.type != KEYEVENT_CHAR) {
    if (raw && !e.isAfterJavaScript) PostKey(browser, 13);
    return true;  // the chat window decides between sending and a new line
  }
  if (e.code == 13) return true;
  if (e.code == 27 && e.type == KEYEVENT_CHAR) PostKey(browser, 27);
  return false;
}

void CefEditorHandler::OnUncaughtException(WebBrowser*, const CString& message,
                                           const CString& source, int line) {
  LogPrint(u"CefEditorHandler::OnUncaughtException:%s, source:%s(%d)", message, source, line);
}

bool CefEditorHandler::OnHandleEvent(WebBrowser* browser, const std::vector<CString>& args) {
  return EditorEventHandler::Execute(ParentOf(browser), args);
}

// Unlike the viewer, this passes on every format and leaves the choice to the receiver. The
// pointer is to the caller's data, so the receiver must copy what it wants to keep after the send.
void CefEditorHandler::OnDrop(WebBrowser* browser, const WebDropData& data) {
  SendMessage(ParentOf(browser), WM_EDITOR_DROP_DATA, reinterpret_cast<WPARAM>(&data),
              static_cast<LPARAM>(data.format));
}
