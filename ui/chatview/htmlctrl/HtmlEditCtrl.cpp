/*
 * Drives an editable browser page as a message input box. Commands go to the page as script text;
 * the page's source comes back asynchronously and is parsed into the stored HTML and counts.
 * Commands are ignored until the browser is attached through SetBrowser and the loaded state is 1.
 * One shared Read record ties together the page's answer, the timer that watches for a lost page
 * and the caller's callback, and whichever ends the read first marks it finished. Pasted and
 * dropped content is rebuilt as plain markup before insertion, and its pictures are first copied
 * into the temporary image folder.
 */
#include "ui/chatview/htmlctrl/HtmlEditCtrl.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include "core/log/InstallRoot.h"
#include "core/text/Guid.h"
#include "core/text/ReplaceLineBreaks.h"
#include "core/util/UrlHelpers.h"
#include "platform/base/MessageWindow.h"
#include "platform/download/Download.h"
#include "platform/web/WebBrowser.h"
#include "platform/web/WebDrop.h"
#include "ui/chatview/cef/CefHosting.h"
#include "ui/chatview/fragments/MessageHtml.h"
#include "ui/chatview/htmlctrl/JsText.h"
#include "ui/chatview/htmlctrl/SourceVisitor.h"

namespace {

// Both converters copy the characters, so the result may outlive its argument.
QString Q(const CString& s) { return QString::fromUtf16(s.GetString(), s.GetLength()); }
CString C(const QString& s) {
  return CString(std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()));
}

CString HexGuid() { return CString(NewGuidHex()); }

// For attribute values between single or double quotes.
CString Attr(const CString& text) {
  CString t = text;
  // The ampersand must go first: done later, it would escape the entities made below, and "<"
  // would end as "&amp;lt;".
  t.Replace(u"&", u"&amp;");
  t.Replace(u"<", u"&lt;");
  t.Replace(u">", u"&gt;");
  t.Replace(u"\"", u"&quot;");
  t.Replace(u"'", u"&#39;");
  return t;
}

CString FileNameOf(const CString& path) {
  const int slash = path.ReverseFind(u'/');
  return slash < 0 ? path : path.Mid(slash + 1);
}

bool FileExists(const CString& path) { return !path.IsEmpty() && QFileInfo(Q(path)).isFile(); }

// The value of name="..." (or name='...') in a tag, entity-decoded for &amp;.
CString TagAttribute(const CString& tag, const char16_t* name) {
  // Double quotes are tried first, then single quotes. An attribute without a closing quote counts
  // as absent, and an absent one gives an empty string.
  for (char16_t quote : {u'"', u'\''}) {
    const CString key = CString(name) + u"=" + quote;
    int at = tag.Find(key);
    // A match must follow white space, so that looking for src does not stop at the tail of a
    // longer name such as data-src.
    while (at > 0 && tag[at - 1] != u' ' && tag[at - 1] != u'\t' && tag[at - 1] != u'\n') {
      at = tag.Find(key, at + 1);
    }
    if (at < 0) continue;
    const int start = at + key.GetLength();
    const int end = tag.Find(quote, start);
    if (end < 0) continue;
    CString v = tag.Mid(start, end - start);
    v.Replace(u"&amp;", u"&");
    return v;
  }
  return CString();
}

// Downloads an http or https address into `target` (Download.h says when it fails).
bool DownloadToFile(const CString& url, const CString& target) {
  return DownloadUrlToFile(Q(url), Q(target), CHtmlEditCtrl::kMaxPastedPictureBytes);
}

}  // namespace

// State of one content read. The control's reading_ keeps it alive while the callbacks hold weak
// references. Once finished is set, a late answer or check must do nothing.
struct CHtmlEditCtrl::Read {
  std::function<void(int)> done;
  bool finished = false;
  std::weak_ptr<WebBrowser> page;
  QElapsedTimer age;
};

namespace {
// How often a running read looks whether its page is still there.
constexpr int kPageCheckMs = 100;
}  // namespace

CHtmlEditCtrl::CHtmlEditCtrl() = default;

CHtmlEditCtrl::~CHtmlEditCtrl() {
  // The pending callbacks captured this. They test the finished flag before using it, so the flag
  // must be set before the members go.
  if (reading_) reading_->finished = true;  // its answer and checks find the control gone
  if (browser_) browser_->CloseBrowser(false);
}

bool CHtmlEditCtrl::Create(HWND owner, const RECT& rect) {
  const CString url = PathToFileUrl(GetInstallRoot() + u"/res/editor.html");
  return CreateChildBrowser(CefEditorHandler::Instance(), owner, url, rect.left, rect.top,
                            rect.right, rect.bottom);
}

int CHtmlEditCtrl::SetBrowser(WebBrowser* browser) {
  browser_ = browser ? browser->shared_from_this() : nullptr;
  if (browser_) {
    const bool wanted = readOnly_;
    // SetReadOnly returns early when the flag already has the wanted value. Flipping it first
    // forces the script out, because a new page knows nothing of the state its predecessor had.
    readOnly_ = !wanted;  // apply the stored flag to the new page
    SetReadOnly(wanted);
    browser_->SetDropMask(mask_);
  }
  return 1;
}

void CHtmlEditCtrl::ReleaseBrowser() { browser_.reset(); }

HWND CHtmlEditCtrl::GetBrowserWindow() const {
  return browser_ ? browser_->GetWindowHandle() : nullptr;
}

bool CHtmlEditCtrl::Ready() const { return browser_ && loaded_ == 1; }

// A script issued before the page has loaded is dropped, not queued, so callers must repeat
// settings such as the font once the page is ready.
void CHtmlEditCtrl::Run(const CString& script) {
  if (Ready()) browser_->ExecuteJavaScript(script);
}

void CHtmlEditCtrl::ClearBody() {
  if (!Ready()) return;
  Run(u"clearBody();");
  // The getters report the last read. Resetting them here keeps a cleared editor from still
  // showing the counts and HTML of the message just sent.
  imageCount_ = smileyCount_ = textLength_ = 0;
  content_.Empty();
}

void CHtmlEditCtrl::SetFocus() {
  if (!Ready()) return;
  browser_->SetFocus(true);
  Run(u"setFocus();");
}

void CHtmlEditCtrl::KillFocus() {
  if (!Ready()) return;
  browser_->SetFocus(false);
  Run(u"killFocus();");
}

void CHtmlEditCtrl::SetFontFamily(const CString& name) {
  if (name.IsEmpty() || name.GetLength() > 64) return;
  // The name is placed inside a quoted script string and a CSS value, so quotes, backslashes and
  // semicolons must not get through. Characters from 0x3000 up are let in for faces with CJK
  // names.
  for (char16_t c : name.view()) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                    (c >= u'0' && c <= u'9') || c == u' ' || c == u'-' || c == u'_' || c >= 0x3000;
    if (!ok) return;
  }
  // A face the system lacks falls back to a sans-serif CJK face, never to the serif default.
  Run(u"document.body.style.fontFamily='\"" + name + u"\", " + kChatFallbackFaces + u"';");
}

void CHtmlEditCtrl::SetFontSize(int points) {
  if (points < 1 || points > 72) return;
  Run(CString::Formatted(u"document.body.style.fontSize='%dpt';", points));
}

void CHtmlEditCtrl::SetColor(COLORREF color) {
  // COLORREF keeps red in the low byte, CSS wants it first, so red and blue change places:
  // 0x00CC8811 becomes #1188cc.
  const unsigned rgb = ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
  Run(CString::Formatted(u"document.body.style.color = '#%06x';", rgb));
}

void CHtmlEditCtrl::SetBold(bool on) {
  Run(on ? u"document.body.style.fontWeight = 'bold';" : u"document.body.style.fontWeight = 'normal';");
}

void CHtmlEditCtrl::SetItalic(bool on) {
  Run(on ? u"document.body.style.fontStyle='italic';" : u"document.body.style.fontStyle='normal';");
}

void CHtmlEditCtrl::SetUnderline(bool on) {
  Run(on ? u"document.body.style.textDecoration = 'underline';"
         : u"document.body.style.textDecoration = 'none';");
}

void CHtmlEditCtrl::InsertNewLine() { Run(u"insertNewLine();"); }
void CHtmlEditCtrl::ScrollToBottom() { Run(u"scrollToBottom();"); }

void CHtmlEditCtrl::InsertHtmlAtCaret(const CString& html) {
  if (!Ready()) return;
  // Scripts run in order in the page: the scroll follows the insertion without a wait.
  Run(u"insertHtmlAtCaret(\"" + JsEscape(html) + u"\")");
  ScrollToBottom();
}

void CHtmlEditCtrl::Copy() {
  if (Ready()) browser_->Copy();
}
void CHtmlEditCtrl::Cut() {
  if (Ready()) browser_->Cut();
}
void CHtmlEditCtrl::SelectAll() {
  if (Ready()) browser_->SelectAll();
}

// The flag also makes Paste and OnDropData return at once. The insert methods do not look at it,
// so the program can still add content to a read-only page.
void CHtmlEditCtrl::SetReadOnly(bool on) {
  if (!browser_ || on == readOnly_) return;
  readOnly_ = on;
  browser_->ExecuteJavaScript(on ? u"document.designMode='off';" : u"document.designMode='on';");
}

bool CHtmlEditCtrl::IsReading() const { return reading_ && !reading_->finished; }

bool CHtmlEditCtrl::GetContentAsync(std::function<void(int)> done) {
  if (!Ready() || IsReading()) return false;
  auto read = std::make_shared<Read>();
  read->done = std::move(done);
  read->page = browser_;
  read->age.start();
  // This is the only lasting strong reference. Without it the record would die when this method
  // returns, and the answer would find nothing to finish.
  reading_ = read;
  // The answer may come long after a loaded machine let the page run: the read waits for
  // it, so a send never drops the user's text for being slow. A page that went away
  // never answers; the checks end the read then.
  std::weak_ptr<Read> weak = read;
  browser_->GetSource([this, weak](const CString& source) {
    if (auto r = weak.lock(); r && !r->finished) Finish(r, 1, &source);
  });
  WatchRead(weak);
  return true;
}

void CHtmlEditCtrl::WatchRead(const std::weak_ptr<Read>& weak) {
  // No context object: a read of a control that is gone is marked finished and stops here.
  QTimer::singleShot(kPageCheckMs, [this, weak] {
    const std::shared_ptr<Read> read = weak.lock();
    if (!read || read->finished) return;
    const std::shared_ptr<WebBrowser> page = read->page.lock();
    // Comparing with browser_ also ends the read when the control was given another page or
    // released its own. The age is looked at only every kPageCheckMs, so a silent page is given up
    // at the first check at or after kHungPageMs.
    if (!page || page->IsClosed() || page != browser_ || read->age.elapsed() >= kHungPageMs) {
      Finish(read, 0, nullptr);
      return;
    }
    WatchRead(weak);
  });
}

// Ends a read exactly once, for the answer as well as for the checks. The source may be null only
// when ok is 0, and then the content and counts of the previous read stay as they were.
void CHtmlEditCtrl::Finish(const std::shared_ptr<Read>& read, int ok, const CString* source) {
  if (read->finished) return;
  read->finished = true;
  if (ok) {
    SourceVisitor visitor;
    visitor.Visit(*source);
    content_ = visitor.GetHtml();
    imageCount_ = visitor.CountTyped(u"image");
    smileyCount_ = visitor.CountTyped(u"smiley");
    textLength_ = visitor.TextLength();
  }
  // The callback runs last, with the results stored and the read marked finished, so it may use
  // the getters, clear the editor or start another read. No member is touched after it.
  auto cb = std::move(read->done);
  if (cb) cb(ok);
}

int CHtmlEditCtrl::GetContent() {
  if (waiting_) return 0;  // one wait at a time
  waitStopped_ = false;
  // A read already running (a send's) is waited for first: its answer goes to its own
  // caller, and this read then sees what that caller left in the editor. Refused, a
  // close prompt took the editor for empty while the send still waited, and the window
  // went with the message.
  if (IsReading()) {
    const std::shared_ptr<Read> read = reading_;
    QEventLoop running;
    // The first caller's callback is moved to shared storage, because it is needed on either way
    // out: called by the wrapper when the read ends, or put back when the wait is stopped.
    auto own = std::make_shared<std::function<void(int)>>(std::move(read->done));
    read->done = [&running, own](int ok) {
      // quit only tells the loop to end, so the first caller's callback still completes before
      // exec returns below.
      running.quit();
      if (*own) (*own)(ok);
    };
    waiting_ = &running;
    // User input is held back during the wait, so keys and clicks cannot change the editor or
    // start another action. Timers still run, which the page checks need.
    running.exec(QEventLoop::ExcludeUserInputEvents);
    waiting_ = nullptr;
    if (!read->finished) {
      // The wrapper refers to the loop on this stack frame, so it must not stay in the read after
      // this return.
      read->done = std::move(*own);  // stopped: the read goes on for its own caller
      return 0;
    }
    if (waitStopped_) return 0;
  }
  auto answer = std::make_shared<std::pair<bool, int>>(false, 0);  // answered, ok
  QEventLoop loop;
  QEventLoop* const wait = &loop;
  // This is refused, and the result is 0, when no loaded page is left or when the first caller's
  // callback has already started another read.
  if (!GetContentAsync([answer, wait, this](int ok) {
        *answer = {true, ok};
        // The answer may arrive before the loop below has started. Then waiting_ is not yet this
        // loop, and the recorded answer alone makes the wait be skipped.
        if (waiting_ == wait) wait->quit();
      })) {
    return 0;
  }
  if (!answer->first) {
    waiting_ = &loop;
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    waiting_ = nullptr;
  }
  // The read itself goes on and still fills the content and counts when the page answers.
  if (!answer->first && reading_) reading_->done = nullptr;  // stopped: nobody waits now
  return answer->first ? answer->second : 0;
}

void CHtmlEditCtrl::StopWaiting() {
  if (!waiting_) return;
  // quit alone would end only the current loop. The flag also keeps GetContent from starting its
  // own read after the wait for an earlier one was stopped.
  waitStopped_ = true;
  waiting_->quit();
}

CString CHtmlEditCtrl::CopyImageToTemp(const CString& path) const {
  QImageReader reader(Q(path));
  const QByteArray format = reader.format().toLower();
  QString ext = QStringLiteral("jpg");
  if (format == "bmp") ext = QStringLiteral("bmp");
  if (format == "gif") ext = QStringLiteral("gif");
  if (format == "png") ext = QStringLiteral("png");
  // An empty format means the reader does not recognise the file as a picture, so nothing is
  // copied.
  if (format.isEmpty()) return CString();
  QDir().mkpath(Q(tempFolder_));
  // A new name for each copy lets the same picture be inserted twice without a clash. The folder
  // is joined directly, hence the rule that it ends with "/".
  const CString target = tempFolder_ + HexGuid() + u"." + C(ext);
  const qint64 size = QFileInfo(Q(path)).size();
  // Files up to 3 MiB (3 * 1024 * 1024 bytes) are copied byte for byte. A GIF is copied at any
  // size, because drawing it into one image would lose its animation.
  if (ext == QLatin1String("gif") || size <= 3145728) {
    QFile::remove(Q(target));
    return QFile::copy(Q(path), Q(target)) ? target : CString();
  }
  const QImage image = reader.read();
  if (image.isNull()) return CString();
  // Larger pictures are encoded anew. Format_RGB32 has no transparency, so the white fill decides
  // what see-through areas look like.
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(0, 0, image);
  painter.end();
  return flat.save(Q(target), ext == QLatin1String("jpg") ? "JPEG" : ext.toUpper().toLatin1())
             ? target
             : CString();
}

int CHtmlEditCtrl::InsertImageFile(const CString& path) {
  if (!Ready()) return 0;
  // The page refers to the copy and not to the given file, so the caller may delete its file as
  // soon as this returns, as InsertPngBytes does.
  const CString copy = CopyImageToTemp(path);
  if (copy.IsEmpty()) return 0;
  CString html;
  html.Format(
      u"<img id='%s' name='%s' src='%s' type='image' localpath='%s'  ondblclick=\"imgDblClick(this);\" "
      u"onclick=\"imgClick(this);\"  onmousedown=\"imageMouseDown(event);\"  "
      u"onload=\"onImagesLoad(this);\" >",
      HexGuid(), Attr(FileNameOf(copy)), Attr(PathToFileUrl(copy)), Attr(copy));
  InsertHtmlAtCaret(html);
  return 1;
}

int CHtmlEditCtrl::InsertSmiley(const CString& picturePath) {
  if (!Ready()) return 0;
  CString html;
  // An emoticon is shown from its own file without a copy. The type value is what Finish counts,
  // and what SanitizeImgTag looks for when the emoticon is pasted back.
  html.Format(
      u"<img name='%s' src='%s' type='%s' onclick=\"imgClick(this);\" "
      u"onmousedown=\"imageMouseDown(event);\" />",
      Attr(FileNameOf(picturePath)), Attr(PathToFileUrl(picturePath)), u"smiley");
  InsertHtmlAtCaret(html);
  return 1;
}

// --- clipboard and drops ---

CString CHtmlEditCtrl::PlainTextToHtml(const CString& text, bool dropped) {
  CString t = text;
  t.Replace(u"&", u"&amp;");
  t.Replace(u"<", u"&lt;");
  t.Replace(u">", u"&gt;");
  t.Replace(u"\"", u"&quot;");
  t.Replace(u" ", u"&nbsp;");
  // Breaks are added last, since the replacements above would turn the brackets and the space of
  // "<br />" into visible text. "a < b" becomes "a&nbsp;&lt;&nbsp;b".
  if (dropped) {
    t.Replace(u"\r\n", u"<br />");
  } else {
    ReplaceLineBreaks(u"<BR />", t);
  }
  return t;
}

CString CHtmlEditCtrl::SanitizeImgTag(const CString& tag) {
  CString src = TagAttribute(tag, u"src");
  const int query = src.Find(u'?');
  // Everything from the question mark on is cut: "a.png?x=1" becomes "a.png".
  if (query >= 0) src = src.Left(query);
  if (src.IsEmpty()) return CString();
  if (tag.Find(u"type=\"smiley\"") >= 0 || tag.Find(u"type='smiley'") >= 0) {
    // An emoticon of our own pages: rebuilt from its picture, nothing else kept.
    const CString file = FileUrlToPath(src);
    if (!src.view().starts_with(u"file:///") || !FileExists(file)) return CString();
    CString html;
    html.Format(
        u"<img name='%s' src='%s' type='smiley' onclick=\"imgClick(this);\" "
        u"onmousedown=\"imageMouseDown(event);\" />",
        Attr(FileNameOf(file)), Attr(PathToFileUrl(file)));
    return html;
  }
  const CString id = HexGuid();
  CString local;
  CString downloaded;
  if (!src.view().starts_with(u"file:///")) {
    // Into the user's own picture folder, under a name of our own (never the URL's).
    QDir().mkpath(Q(tempFolder_));
    downloaded = tempFolder_ + id + u".tmp";
    if (!DownloadToFile(src, downloaded)) return CString();
    local = downloaded;
  } else {
    local = FileUrlToPath(src);
  }
  if (!FileExists(local)) return CString();
  const CString copy = CopyImageToTemp(local);
  // Removed before the copy is checked, so a download that proves to be no picture leaves no file
  // behind.
  if (!downloaded.IsEmpty()) QFile::remove(Q(downloaded));
  if (copy.IsEmpty()) return CString();
  CString html;
  html.Format(
      u"<img id= %s src=\"%s\" name=\"%s\" type=\"image\" localpath=\"%s\"  "
      u"ondblclick=\"imgDblClick(this);\"  onclick=\"imgClick(this);\"  "
      u"onmousedown=\"imageMouseDown(event);\"  onload=\"onImagesLoad(this);\" />",
      id, Attr(PathToFileUrl(copy)), Attr(FileNameOf(copy)), Attr(copy));
  return html;
}

// Returns what replaces one tag. Tags not named here give an empty string, so they vanish while
// the text between them stays.
CString CHtmlEditCtrl::SanitizeTag(const CString& tag) {
  const std::u16string_view t = tag.view().substr(1);
  auto begins = [&](std::u16string_view k) { return t.starts_with(k); };
  if (begins(u"img") || begins(u"IMG")) return SanitizeImgTag(tag);
  if (begins(u"br") || begins(u"BR")) return u"<br>";
  if (begins(u"div") || begins(u"DIV")) {
    // A break is due only between two blocks: "<div>a</div><div>b</div>" becomes "a<br>b", with
    // none before the first or after the last. A div containing "ignore" uses up the pending break
    // without writing one.
    const bool br = divPending_ && tag.Find(u"ignore") < 0;
    divPending_ = false;
    return br ? CString(u"<br>") : CString();
  }
  if (begins(u"/div") || begins(u"/DIV")) {
    divPending_ = true;
    return CString();
  }
  // The character after the p is part of the test, so that tags such as pre or param are not taken
  // for paragraphs.
  if (begins(u"p ") || begins(u"P ") || begins(u"p>") || begins(u"P>")) {
    if (paragraphPending_) {
      paragraphPending_ = false;
      return u"<br>";
    }
    return CString();
  }
  if (begins(u"/p") || begins(u"/P")) {
    paragraphPending_ = true;
    return CString();
  }
  return CString();
}

CString CHtmlEditCtrl::CleanPastedHtml(const std::string& htmlUtf8, bool dropped) {
  // A closing tag at the end of the previous paste may have left a flag set, which would put a
  // stray break at the start of this one.
  divPending_ = paragraphPending_ = false;
  CString html(htmlUtf8);
  // Tags are searched in a lower-case copy and cut from the original at the same positions, so
  // both strings must keep equal lengths.
  CString lower = html;
  lower.MakeLower();
  const int start = lower.Find(u"<body");
  const int endTag = lower.Find(u"</body>", start < 0 ? 0 : start);
  if (start < 0 || endTag < 0) return CString();
  // The 7 is the length of "</body>". For "<body>hi</body>" the closing tag is at 8, so 15
  // characters are taken. The body tags themselves are dropped later by SanitizeTag.
  CString text = html.Mid(start, endTag + 7 - start);
  // Scripts and styles are no text of the message: they go with their content.
  for (const char16_t* element : {u"script", u"style"}) {
    CString lowerText = text;
    lowerText.MakeLower();
    const CString open = u"<" + CString(element);
    const CString close = u"</" + CString(element) + u">";
    int at = lowerText.Find(open);
    while (at >= 0) {
      const int end = lowerText.Find(close, at);
      // An element that is never closed is cut through to the end of the text.
      const int cut = end < 0 ? text.GetLength() : end + close.GetLength();
      text.Delete(at, cut - at);
      lowerText.Delete(at, cut - at);
      at = lowerText.Find(open, at);
    }
  }
  int open = text.Find(u'<');
  while (open >= 0) {
    const int close = text.Find(u'>', open + 1);
    if (close < 0) {
      text = text.Left(open);
      break;
    }
    const CString replacement = SanitizeTag(text.Mid(open, close + 1 - open));
    text = text.Left(open) + replacement + text.Mid(close + 1);
    // The search goes on behind the replacement. Otherwise a rebuilt img tag would be processed
    // again and its picture copied again, without end.
    open = text.Find(u'<', open + replacement.GetLength());
  }
  if (dropped) {
    text.Replace(u"\r\n", u"");
  } else {
    // Line breaks in HTML source are only layout. The real ones already stand as br tags, so the
    // rest is removed.
    ReplaceLineBreaks(u"", text);
  }
  return text;
}

void CHtmlEditCtrl::InsertPngBytes(const std::vector<unsigned char>& png) {
  const CString file = C(QDir::tempPath()) + u"/" + HexGuid() + u".png";
  QFile out(Q(file));
  if (!out.open(QIODevice::WriteOnly)) return;
  const bool written =
      out.write(reinterpret_cast<const char*>(png.data()), static_cast<qint64>(png.size())) ==
      static_cast<qint64>(png.size());
  // Closing writes out buffered bytes, which must be in the file before InsertImageFile reads it.
  out.close();
  // The editor inserts its own copy (in the chat's picture folder): this one only
  // carried the bytes there.
  if (written) (void)InsertImageFile(file);
  QFile::remove(Q(file));
}

void CHtmlEditCtrl::SendFiles(const WebDropData& data) {
  if (!browser_) return;
  // The receiver gets a pointer to this local copy, so it must take what it needs before
  // SendMessage returns.
  DropFiles files = data.files;
  SendMessage(browser_->GetParentWindow(), WM_DROPFILES, reinterpret_cast<WPARAM>(&files), 1);
}

void CHtmlEditCtrl::Paste() {
  if (readOnly_) return;
  ClipboardContent clip;
  if (!ReadClipboard(clip)) return;
  // HTML can bring both text and pictures, so both bits are required. With a mask of 1 it is
  // skipped and the plain text is used. When cleaning leaves nothing, the other formats get their
  // turn.
  if (clip.hasHtml && (mask_ & 3) == 3) {
    const CString html = CleanPastedHtml(clip.html, false);
    if (!html.IsEmpty()) {
      InsertHtmlAtCaret(html);
      return;
    }
  }
  // The first format that is both present and accepted wins: a bitmap before files, files before
  // text.
  if (clip.hasBitmap && (mask_ & 2)) {
    InsertPngBytes(clip.image);
  } else if (clip.hasFiles && (mask_ & 4)) {
    WebDropData data;
    data.files = clip.files;
    SendFiles(data);
  } else if (clip.hasText && (mask_ & 1)) {
    InsertHtmlAtCaret(PlainTextToHtml(clip.text, false));
  }
}

void CHtmlEditCtrl::OnDropData(UINT format, const WebDropData* data) {
  if (readOnly_ || !data) return;
  // The caller names the one format to use, so unlike in Paste there is no falling back to
  // another, and mask_ is not consulted here.
  switch (format) {
    case CF_HTML_FORMAT: InsertHtmlAtCaret(CleanPastedHtml(data->html, true)); break;
    case CF_TEXT:
    case CF_UNICODETEXT: InsertHtmlAtCaret(PlainTextToHtml(data->text, true)); break;
    case CF_BITMAP: InsertPngBytes(data->image); break;
    case CF_HDROP: SendFiles(*data); break;
    default: break;
  }
}
