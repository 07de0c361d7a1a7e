#pragma once
// The history pane of a chat window: a browser showing "res/recordViewer.html" under the
// install root, driven only through the page's script functions and fed back through the
// bridge (JsBridge.h). Scripts issued before the page reported itself loaded wait and run
// in order once it has (SetState). UI thread.
//
// The owner (the chat module) calls SetBrowser on WM_APP_CEF_NEW_BROWSER (lParam),
// ReleaseBrowser on WM_APP_CEF_CLOSE_BROWSER, sets the loaded state on "OnPageLoaded"
// (WM_JS_PAGE_LOADED) and then calls SetState, and hosts GetBrowserWindow in "HdoShow"
// (DuiHostWindow).

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/base/CString.h"
#include "platform/skin/SkinTypes.h"

class QTimer;
class WebBrowser;

class CHtmlShowCtrlEx {
 public:
  CHtmlShowCtrlEx();
  virtual ~CHtmlShowCtrlEx();
  CHtmlShowCtrlEx(const CHtmlShowCtrlEx&) = delete;
  CHtmlShowCtrlEx& operator=(const CHtmlShowCtrlEx&) = delete;

  // Creates the browser under the owner window at the rectangle; false on failure.
  bool Create(HWND owner, const RECT& rect);
  int SetBrowser(WebBrowser* browser);
  void ReleaseBrowser();
  WebBrowser* GetBrowser() const { return browser_.get(); }
  HWND GetBrowserWindow() const;

  CString GetMenuTarget() const { return menuTarget_; }
  void SetMenuTarget(const CString& target) { menuTarget_ = target; }
  int GetLoadedState() const { return loaded_; }
  void SetLoadedState(int state) { loaded_ = state; }
  // Files only (4) while the chat accepts input, 0 in the read-only view; taken by the
  // drop target when the browser arrives.
  int GetDropMask() const { return dropMask_; }
  void SetDropMask(int mask) { dropMask_ = mask; }

  // Goes to the page with this frame's scripts when it is loaded, else queues.
  void ExecJs(const CString& script);
  // Runs the queued scripts (after the owner set the loaded state to 1). The log gets
  // the call, not the scripts: they hold the conversation.
  void SetState();
  // Hands this frame's scripts to the page now.
  void Flush();
  size_t PendingScriptCount() const { return pending_.size(); }

  // The page's functions; every text is escaped for the script (JsText.h).
  void AppendMessage(const CString& html);
  void ClearContent();
  void SetElementAttribute(const CString& id, const CString& name, const CString& value);
  void SetImageSrc(const CString& id, const CString& url);
  void ScrollToBottom();
  void ReplaceElementById(const CString& id, const CString& html, bool flag);
  void RefreshHeadLogo(const CString& jid, const CString& url);
  void UpdateProgressWidth(const CString& id, const CString& width);
  // The mark beside a message sent here: "pending", "failed", or none (empty).
  void SetSendState(const CString& id, const CString& state);
  // Every message header of each sender (JID, name) shows the name.
  void RenameSenders(const std::vector<std::pair<CString, CString>>& names);
  void ShowReminder();
  void ShowAtReminder(const CString& a, const CString& b);
  void InitFileManage();
  // The album and the file list come in parts, newest first: whether older parts are
  // left (the page asks for the next one, "OnListTop", when scrolled to its top), and
  // an older part put in above what the page shows, keeping the view where it is.
  void SetListMore(bool more);
  void PrependList(const CString& html, bool more);
  void ChangeFileManageState(const CString& id, const CString& state);
  void ShowRecordReminder(const CString& text);
  void HideReminder();
  void LocationToPage(const CString& id);
  void ShowLoadingImage();
  void ChangeFileMsgState(const CString& id, const CString& html, const CString& stateClass);
  void UpdateFileName(const CString& id, const CString& name);
  void AppendSearchReminder();

  // Only with a browser and a loaded page; never queued.
  void SetFocus();
  void Copy();
  void SelectAll();

 private:
  std::shared_ptr<WebBrowser> browser_;
  CString menuTarget_;
  int loaded_ = 0;
  int dropMask_ = 4;
  // Paced scripts (new messages and their reminder) go at most once per stream interval,
  // others once a frame.
  enum class FrameKind { kScript, kAppend, kReminder };
  void ToFrame(const CString& script, FrameKind kind);
  // The joined appends and the reminder into this frame's scripts, before another script.
  void CloseAppends();

  std::vector<CString> pending_;
  std::vector<CString> frame_;   // this frame's scripts
  CString frameAppend_;          // appends issued since the last other script, joined
  bool frameReminder_ = false;   // a showReminder() to go after them
  std::unique_ptr<QTimer> frameTimer_;
  int64_t lastFlushMs_ = -1;
};
