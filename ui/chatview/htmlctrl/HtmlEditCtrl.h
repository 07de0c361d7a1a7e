#pragma once
// The message input pane of a chat window: an editable browser page
// ("res/editor.html" under the install root). The program formats the whole text and
// inserts pictures, emoticons and pasted or dropped content through the page's script
// functions, and reads the message back as HTML (GetContent). The page never pastes by
// itself: Ctrl+V reaches the chat window as WM_APP_CEF_EDITOR_PASTE and the owner calls
// Paste, which reduces foreign HTML to line breaks, text and pictures copied into the
// temporary image folder. UI thread.
//
// Reading: the engine has no synchronous read of a page. GetContentAsync asks the page
// and waits for its answer, however late a busy machine makes it; the read ends
// unanswered (0) only when the page went away or has not answered for kHungPageMs.
// While a read runs a second one is refused, so a send cannot start twice. GetContent
// waits for the same read in a nested event loop, for callers that need the answer at
// once (the close prompt). The editor is only cleared by ClearBody: a sender clears it
// after the content was read and the message built.

#include <functional>
#include <memory>
#include <string>

#include "platform/base/CString.h"
#include "platform/skin/SkinTypes.h"

class WebBrowser;
struct WebDropData;
using COLORREF = uint32_t;  // 0x00BBGGRR

class QEventLoop;

class CHtmlEditCtrl {
 public:
  // A page silent this long is taken for hung. A live page answers far sooner even on a
  // loaded machine; a late answer is no failure, so this is no time limit for one.
  static constexpr int kHungPageMs = 20000;

  CHtmlEditCtrl();
  virtual ~CHtmlEditCtrl();
  CHtmlEditCtrl(const CHtmlEditCtrl&) = delete;
  CHtmlEditCtrl& operator=(const CHtmlEditCtrl&) = delete;

  bool Create(HWND owner, const RECT& rect);
  int SetBrowser(WebBrowser* browser);
  void ReleaseBrowser();
  WebBrowser* GetBrowser() const { return browser_.get(); }
  HWND GetBrowserWindow() const;

  CString GetMenuTarget() const { return menuTarget_; }
  void SetMenuTarget(const CString& target) { menuTarget_ = target; }
  int GetLoadedState() const { return loaded_; }
  void SetLoadedState(int state) { loaded_ = state; }
  // Bits 1 text and HTML, 2 pictures, 4 files; 7 initially, 0 in the read-only view.
  int GetAcceptMask() const { return mask_; }
  void SetAcceptMask(int mask) { mask_ = mask; }
  bool IsReadOnly() const { return readOnly_; }
  // The folder that receives every inserted picture (ends with "/").
  void SetTempImageFolder(const CString& folder) { tempFolder_ = folder; }
  const CString& GetTempImageFolder() const { return tempFolder_; }

  // Commands: need a browser and a loaded page, else do nothing.
  void ClearBody();
  void SetFocus();
  void KillFocus();
  // Font values outside the safe forms (family: letters, digits, spaces, "-" and "_";
  // size 1-72) are ignored.
  void SetFontFamily(const CString& name);
  void SetFontSize(int points);
  void SetColor(COLORREF color);
  void SetBold(bool on);
  void SetItalic(bool on);
  void SetUnderline(bool on);
  void InsertNewLine();
  void ScrollToBottom();
  void InsertHtmlAtCaret(const CString& html);
  void Copy();
  void Cut();
  void SelectAll();
  // Needs only a browser.
  void SetReadOnly(bool on);

  // Content: 1 with the content and counts filled, 0 when unread (no page, the page
  // gone or hung, or the wait stopped). Waits in a nested loop, after a read already
  // running (a send's).
  int GetContent();
  // Ends GetContent's wait at once with 0 (the window is closing under it); the reads
  // themselves go on for their own callers. Nothing when no wait runs.
  void StopWaiting();
  // Starts a read; `done` gets 1 with the page's answer, or 0 once the page is gone or
  // hung, on the UI thread. False (and no call) when there is no loaded page or a read
  // is running.
  bool GetContentAsync(std::function<void(int ok)> done);
  bool IsReading() const;
  const CString& GetHtml() const { return content_; }
  int GetImageCount() const { return imageCount_; }
  int GetSmileyCount() const { return smileyCount_; }
  int GetTextLength() const { return textLength_; }

  // Insertion: 1 when inserted.
  int InsertImageFile(const CString& path);
  int InsertSmiley(const CString& picturePath);

  // Clipboard and drops.
  void Paste();
  void OnDropData(UINT format, const WebDropData* data);

  // The steps of Paste, for tests: the HTML inserted for a pasted HTML body (empty when
  // nothing is left), and for plain text.
  CString CleanPastedHtml(const std::string& htmlUtf8, bool dropped);
  // A pasted remote picture larger than this is dropped.
  static constexpr long long kMaxPastedPictureBytes = 20LL * 1024 * 1024;
  static CString PlainTextToHtml(const CString& text, bool dropped);
  // A copy of the picture in the temporary image folder; empty on failure.
  CString CopyImageToTemp(const CString& path) const;

 private:
  struct Read;
  void Finish(const std::shared_ptr<Read>& read, int ok, const CString* source);
  void WatchRead(const std::weak_ptr<Read>& read);
  CString SanitizeTag(const CString& tag);
  CString SanitizeImgTag(const CString& tag);
  bool Ready() const;
  void Run(const CString& script);
  void InsertPngBytes(const std::vector<unsigned char>& png);
  void SendFiles(const WebDropData& data);

  std::shared_ptr<WebBrowser> browser_;
  int imageCount_ = 0;
  int smileyCount_ = 0;
  int textLength_ = 0;
  CString content_;
  int loaded_ = 0;
  int mask_ = 7;
  bool divPending_ = false;
  bool paragraphPending_ = false;
  bool readOnly_ = false;
  CString menuTarget_;
  CString tempFolder_ = u"tempImagePath/";
  std::shared_ptr<Read> reading_;
  QEventLoop* waiting_ = nullptr;  // GetContent's nested loop while it runs
  bool waitStopped_ = false;
};
