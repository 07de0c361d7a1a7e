#include "ui/chatview/htmlctrl/HtmlShowCtrlEx.h"

#include <QTimer>
#include <algorithm>

#include "core/log/InstallRoot.h"
#include "core/log/Log.h"
#include "core/util/UrlHelpers.h"
#include "platform/base/FileNameEnd.h"
#include "platform/base/TickCount.h"
#include "platform/web/WebBrowser.h"
#include "ui/chatview/cef/CefHosting.h"
#include "ui/chatview/htmlctrl/JsText.h"

namespace {
CString Q1(const CString& s) { return JsEscape(s, u'\''); }
CString Q2(const CString& s) { return JsEscape(s, u'"'); }

constexpr int kFrameMs = 16;
// New messages go in at most this often: each update of the page costs its process a
// frame of work (script, style, layout, paint, compositing) however few messages it
// brings, and that process also handles the editor's keys. A stream of 250 messages a
// second cost about a third more processor time at one update a frame.
constexpr int kStreamMs = 50;

CString AppendScript(const CString& html) { return u"appendMessage(\"" + Q2(html) + u"\")"; }

}  // namespace

CHtmlShowCtrlEx::CHtmlShowCtrlEx() : frameTimer_(std::make_unique<QTimer>()) {
  frameTimer_->setSingleShot(true);
  QObject::connect(frameTimer_.get(), &QTimer::timeout, [this] { Flush(); });
}

CHtmlShowCtrlEx::~CHtmlShowCtrlEx() {
  if (browser_) browser_->CloseBrowser(false);
}

bool CHtmlShowCtrlEx::Create(HWND owner, const RECT& rect) {
  const CString url = PathToFileUrl(GetInstallRoot() + u"/res/recordViewer.html");
  return CreateChildBrowser(ClientHandler::Instance(), owner, url, rect.left, rect.top,
                            rect.right, rect.bottom);
}

int CHtmlShowCtrlEx::SetBrowser(WebBrowser* browser) {
  browser_ = browser ? browser->shared_from_this() : nullptr;
  if (browser_) browser_->SetDropMask(dropMask_);
  return 1;
}

void CHtmlShowCtrlEx::ReleaseBrowser() {
  browser_.reset();
  frameTimer_->stop();
  frame_.clear();
  frameAppend_.Empty();
  frameReminder_ = false;
}

HWND CHtmlShowCtrlEx::GetBrowserWindow() const {
  return browser_ ? browser_->GetWindowHandle() : nullptr;
}

void CHtmlShowCtrlEx::ExecJs(const CString& script) {
  if (browser_ && loaded_ == 1) {
    ToFrame(script, FrameKind::kScript);
  } else {
    pending_.push_back(script);
  }
}

void CHtmlShowCtrlEx::CloseAppends() {
  if (!frameAppend_.IsEmpty()) frame_.push_back(AppendScript(frameAppend_));
  frameAppend_.Empty();
  // The reminder only marks the page's coming frame: after the appends it went with it
  // does the same as before them, and no longer splits them into one call each.
  if (frameReminder_) frame_.push_back(u"showReminder()");
  frameReminder_ = false;
}

void CHtmlShowCtrlEx::ToFrame(const CString& script, FrameKind kind) {
  const bool paced = kind != FrameKind::kScript;
  if (kind == FrameKind::kAppend) {
    frameAppend_ += script;
  } else if (kind == FrameKind::kReminder) {
    frameReminder_ = true;
  } else {
    CloseAppends();
    frame_.push_back(script);
  }
  const int64_t interval = paced ? kStreamMs : kFrameMs;
  const int64_t wait =
      lastFlushMs_ < 0 ? 0 : std::max<int64_t>(0, interval - (SteadyMilliseconds() - lastFlushMs_));
  // A flush already due as soon takes this script along.
  if (frameTimer_->isActive() && frameTimer_->remainingTime() <= wait) return;
  if (wait == 0) {
    // The first script after a quiet spell goes at once, those issued with it when the
    // event loop next turns; later ones wait for the next update. A reminder alone never
    // goes first: it marks the frame of the messages issued with it, and sent ahead of
    // them the page could show it before they are in, or after a hide issued with them.
    if (kind != FrameKind::kReminder) Flush();
    frameTimer_->start(0);
  } else {
    frameTimer_->start(static_cast<int>(wait));
  }
}

void CHtmlShowCtrlEx::Flush() {
  frameTimer_->stop();
  CloseAppends();
  std::vector<CString> scripts;
  scripts.swap(frame_);
  if (!browser_ || scripts.empty()) return;
  lastFlushMs_ = SteadyMilliseconds();
  if (scripts.size() == 1) {
    browser_->ExecuteJavaScript(scripts.front());
    return;
  }
  // One call; a script that throws still leaves the others to run, and its error is
  // reported as its own call's would be.
  CString joined;
  for (const CString& s : scripts) joined += u"try {\n" + s + u"\n} catch (e) { setTimeout(function () { throw e; }); }\n";
  browser_->ExecuteJavaScript(joined);
}

void CHtmlShowCtrlEx::SetState() {
  LogText(u"CHtmlShowCtrlEx::SetState");
  if (!browser_) return;
  std::vector<CString> scripts;
  scripts.swap(pending_);
  for (const CString& s : scripts) ToFrame(s, FrameKind::kScript);
  Flush();
}

void CHtmlShowCtrlEx::AppendMessage(const CString& html) {
  if (browser_ && loaded_ == 1) {
    ToFrame(html, FrameKind::kAppend);
  } else {
    pending_.push_back(AppendScript(html));
  }
}

void CHtmlShowCtrlEx::ClearContent() { ExecJs(u"document.body.innerHTML = '';"); }

void CHtmlShowCtrlEx::SetElementAttribute(const CString& id, const CString& name,
                                          const CString& value) {
  ExecJs(u"(function(){var e=document.getElementById(\"" + Q2(id) + u"\");if(e)e.setAttribute(\"" +
         Q2(name) + u"\",\"" + Q2(value) + u"\");})();");
}

void CHtmlShowCtrlEx::SetImageSrc(const CString& id, const CString& url) {
  CString u = url;
  u.Replace(u"#", u"%23");
  SetElementAttribute(id, u"src", u);
}

void CHtmlShowCtrlEx::ScrollToBottom() { ExecJs(u"scrollToBottom();"); }

void CHtmlShowCtrlEx::ReplaceElementById(const CString& id, const CString& html, bool flag) {
  ExecJs(u"replaceElementById(\"" + Q2(id) + u"\", \"" + Q2(html) + u"\", " +
         (flag ? u"true" : u"false") + u")");
}

void CHtmlShowCtrlEx::RefreshHeadLogo(const CString& jid, const CString& url) {
  ExecJs(u"refashHeadLogo('" + Q1(jid) + u"', '" + Q1(url) + u"')");
}

void CHtmlShowCtrlEx::UpdateProgressWidth(const CString& id, const CString& width) {
  ExecJs(u"updateProgressWidth('" + Q1(id) + u"', '" + Q1(width) + u"')");
}

void CHtmlShowCtrlEx::SetSendState(const CString& id, const CString& state) {
  ExecJs(u"setSendState('" + Q1(id) + u"', '" + Q1(state) + u"')");
}

void CHtmlShowCtrlEx::RenameSenders(const std::vector<std::pair<CString, CString>>& names) {
  if (names.empty()) return;
  CString list;
  for (const auto& [jid, name] : names) {
    if (!list.IsEmpty()) list += u",";
    list += u"['" + Q1(jid) + u"','" + Q1(name) + u"']";
  }
  ExecJs(u"renameSenders([" + list + u"])");
}

// Issued with each received message: paced with the messages it goes with.
void CHtmlShowCtrlEx::ShowReminder() {
  if (browser_ && loaded_ == 1) {
    ToFrame(CString(), FrameKind::kReminder);
  } else {
    pending_.push_back(u"showReminder()");
  }
}

void CHtmlShowCtrlEx::ShowAtReminder(const CString& a, const CString& b) {
  ExecJs(u"showAtReminder(\"" + Q2(a) + u"\", \"" + Q2(b) + u"\")");
}

void CHtmlShowCtrlEx::InitFileManage() { ExecJs(u"initFileManage()"); }

void CHtmlShowCtrlEx::SetListMore(bool more) {
  ExecJs(more ? u"setListMore(true)" : u"setListMore(false)");
}

void CHtmlShowCtrlEx::PrependList(const CString& html, bool more) {
  ExecJs(u"prependList(\"" + Q2(html) + (more ? u"\", true)" : u"\", false)"));
}

void CHtmlShowCtrlEx::ChangeFileManageState(const CString& id, const CString& state) {
  ExecJs(u"changeFileManageState('" + Q1(id) + u"', '" + Q1(state) + u"')");
}

void CHtmlShowCtrlEx::ShowRecordReminder(const CString& text) {
  ExecJs(u"showRecordReminder('" + Q1(text) + u"')");
}

void CHtmlShowCtrlEx::HideReminder() { ExecJs(u"hideReminder()"); }

void CHtmlShowCtrlEx::LocationToPage(const CString& id) {
  ExecJs(u"locationToPage('" + Q1(id) + u"')");
}

void CHtmlShowCtrlEx::ShowLoadingImage() { ExecJs(u"showLoadingImage()"); }

void CHtmlShowCtrlEx::ChangeFileMsgState(const CString& id, const CString& html,
                                         const CString& stateClass) {
  ExecJs(u"changeFileMsgState('" + Q1(id) + u"', '" + Q1(html) + u"', '" + Q1(stateClass) + u"')");
}

void CHtmlShowCtrlEx::UpdateFileName(const CString& id, const CString& offered) {
  const CString name(ShownFileName(offered.view()));
  const int at = static_cast<int>(FileNameEndStart(name.view()));
  ExecJs(u"updateFileName('" + Q1(id) + u"', '" + Q1(name) + u"', '" + Q1(name.Left(at)) + u"', '" +
         Q1(name.Mid(at)) + u"')");
}

void CHtmlShowCtrlEx::AppendSearchReminder() { ExecJs(u"appendSearchReminder()"); }

void CHtmlShowCtrlEx::SetFocus() {
  if (!browser_ || loaded_ != 1) return;
  Flush();
  browser_->SetFocus(true);
  browser_->ExecuteJavaScript(u"setFocus();");
}

void CHtmlShowCtrlEx::Copy() {
  if (!browser_ || loaded_ != 1) return;
  Flush();
  browser_->Copy();
}

void CHtmlShowCtrlEx::SelectAll() {
  if (!browser_ || loaded_ != 1) return;
  Flush();
  browser_->SelectAll();
}
