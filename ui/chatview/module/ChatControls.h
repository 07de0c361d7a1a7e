#pragma once
// The history viewer and the message editor as the chat module drives them. Until the
// web controls are part of the build these keep their state and record the scripts a
// page would run, without a browser.

#include <functional>
#include <vector>

#include "platform/skin/SkinTypes.h"

class CHtmlShowCtrlEx {
 public:
  bool Create(HWND owner, const RECT& rect);
  void SetBrowser(void* browser) { browser_ = browser; }
  HWND GetBrowserWindow() const { return nullptr; }
  CString GetMenuTarget() const { return menuTarget_; }
  void SetMenuTarget(const CString& text) { menuTarget_ = text; }
  int loadState = 0;
  int dropMask = 4;

  void ExecJs(const CString& script);
  void SetState();
  void AppendMessage(const CString& html);
  void ClearContent();
  void ScrollToBottom();
  void ReplaceElementById(const CString& id, const CString& html, bool flag);
  void RefreshHeadLogo(const CString& jid, const CString& url);
  void ShowReminder();
  void ShowAtReminder(const CString& id, const CString& text);
  void InitFileManage();
  void HideReminder();
  void LocationToPage(const CString& id);
  void ShowLoadingImage();
  void AppendSearchReminder();
  void SetFocus() {}
  void Copy() {}
  void SelectAll() {}

  std::vector<CString> scripts;  // every script run on the page, in order
  std::vector<CString> pending;

 private:
  void* browser_ = nullptr;
  CString menuTarget_;
};

class CHtmlEditCtrl {
 public:
  bool Create(HWND owner, const RECT& rect);
  void SetBrowser(void* browser) { browser_ = browser; }
  HWND GetBrowserWindow() const { return nullptr; }
  CString GetMenuTarget() const { return menuTarget_; }
  void SetMenuTarget(const CString& text) { menuTarget_ = text; }
  int loadState = 0;
  int acceptMask = 7;
  CString tempImageFolder = u"tempImagePath\\";

  void ClearBody();
  void SetFocus() {}
  void KillFocus() {}
  void SetFontFamily(const CString& name);
  void SetFontSize(int points);
  void SetColor(unsigned color);
  void SetBold(bool on);
  void SetItalic(bool on);
  void SetUnderline(bool on);
  void InsertNewLine();
  void InsertHtmlAtCaret(const CString& html);
  void Copy() {}
  void Cut() {}
  void SelectAll() {}
  void SetReadOnly(bool on) { readOnly_ = on; }
  void Paste() { ++pastes; }
  void OnDropData(UINT format, void* data) {}
  int InsertImageFile(const CString& path);
  int InsertSmiley(const CString& picturePath);
  // Reads the page's content; `done` runs once, with true and the fields below filled,
  // or with false when the page did not answer within the time bound.
  bool GetContent(std::function<void(bool ok)> done);

  CString content;
  int imageCount = 0;
  int smileyCount = 0;
  int textLength = 0;

  // What the page holds (for the stand-in's content read).
  CString body;
  int pastes = 0;
  std::vector<CString> scripts;

 private:
  void* browser_ = nullptr;
  CString menuTarget_;
  bool readOnly_ = false;
};

class ImMsg;
// A message's HTML block for the history page.
CString BuildMessageHtml(const ImMsg& msg);
// The editor's normalised HTML into the message's style and content items.
void EditorHtmlToImMsg(const CString& html, ImMsg& msg);
// 1 when the file may be sent; otherwise the user was told why.
int CheckFileSendable(const CString& path, HWND owner);
// HTML escaping of a text placed into the page.
CString EscapeHtml(const CString& text);
