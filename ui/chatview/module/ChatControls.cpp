/*
 * Keeps the history pane and the editor as plain state and records the scripts they issue, with no
 * browser involved. The history pane's calls all pass through ExecJs, which records or queues by
 * loadState, and SetState later moves the queue over. The editor instead ignores insertions until
 * it is loaded and mirrors inserted HTML in body, from which GetContent builds what the caller
 * reads. The free functions at the end convert between messages and HTML.
 */
#include "ui/chatview/module/ChatControls.h"

#include "session/records/ImMsg.h"

namespace {

// Keeps a text inside one script literal of either quote style: a"b comes out as a\"b. Line breaks
// are written as letters because a raw one would end the literal.
CString Quoted(const CString& text) {
  CString out;
  for (int i = 0; i < text.GetLength(); ++i) {
    const char16_t c = text[i];
    if (c == u'\\' || c == u'"' || c == u'\'') out += u'\\';
    if (c == u'\r') { out += u"\\r"; continue; }
    if (c == u'\n') { out += u"\\n"; continue; }
    out += c;
  }
  return out;
}

}  // namespace

bool CHtmlShowCtrlEx::Create(HWND, const RECT&) { return true; }

void CHtmlShowCtrlEx::ExecJs(const CString& script) {
  if (loadState == 1) {
    scripts.push_back(script);
  } else {
    pending.push_back(script);
  }
}

// Call this straight after loadState becomes 1. A script issued between the two would be recorded
// ahead of the older queued ones.
void CHtmlShowCtrlEx::SetState() {
  for (const CString& s : pending) scripts.push_back(s);
  pending.clear();
}

void CHtmlShowCtrlEx::AppendMessage(const CString& html) {
  ExecJs(u"appendMessage(\"" + Quoted(html) + u"\")");
}
void CHtmlShowCtrlEx::ClearContent() { ExecJs(u"document.body.innerHTML = '';"); }
void CHtmlShowCtrlEx::ScrollToBottom() { ExecJs(u"scrollToBottom();"); }
// The flag goes in as a bare true or false; in quotes, "false" would count as true in JavaScript.
void CHtmlShowCtrlEx::ReplaceElementById(const CString& id, const CString& html, bool flag) {
  ExecJs(u"replaceElementById(\"" + Quoted(id) + u"\", \"" + Quoted(html) + u"\", " +
         (flag ? u"true" : u"false") + u")");
}
void CHtmlShowCtrlEx::RefreshHeadLogo(const CString& jid, const CString& url) {
  ExecJs(u"refashHeadLogo('" + Quoted(jid) + u"', '" + Quoted(url) + u"')");
}
void CHtmlShowCtrlEx::ShowReminder() { ExecJs(u"showReminder()"); }
void CHtmlShowCtrlEx::ShowAtReminder(const CString& id, const CString& text) {
  ExecJs(u"showAtReminder(\"" + Quoted(id) + u"\", \"" + Quoted(text) + u"\")");
}
void CHtmlShowCtrlEx::InitFileManage() { ExecJs(u"initFileManage()"); }
void CHtmlShowCtrlEx::HideReminder() { ExecJs(u"hideReminder()"); }
void CHtmlShowCtrlEx::LocationToPage(const CString& id) {
  ExecJs(u"locationToPage('" + Quoted(id) + u"')");
}
void CHtmlShowCtrlEx::ShowLoadingImage() { ExecJs(u"showLoadingImage()"); }
void CHtmlShowCtrlEx::AppendSearchReminder() { ExecJs(u"appendSearchReminder()"); }

bool CHtmlEditCtrl::Create(HWND, const RECT&) { return true; }
// Resets the mirrored body together with the last content read and its counts, so no old text
// shows up afterwards. Before loading it does nothing.
void CHtmlEditCtrl::ClearBody() {
  if (loadState != 1) return;
  scripts.push_back(u"clearBody();");
  body.Empty();
  content.Empty();
  imageCount = smileyCount = textLength = 0;
}
// Recorded whatever loadState is, unlike the insertions, which are dropped until the page is
// loaded.
void CHtmlEditCtrl::SetFontFamily(const CString& name) {
  scripts.push_back(u"document.body.style.fontFamily='" + Quoted(name) + u"';");
}
void CHtmlEditCtrl::SetFontSize(int points) {
  scripts.push_back(CString::Formatted(u"document.body.style.fontSize='%dpt';", points));
}
void CHtmlEditCtrl::SetColor(unsigned) {}
void CHtmlEditCtrl::SetBold(bool) {}
void CHtmlEditCtrl::SetItalic(bool) {}
void CHtmlEditCtrl::SetUnderline(bool) {}
void CHtmlEditCtrl::InsertNewLine() {
  if (loadState == 1) scripts.push_back(u"insertNewLine();");
}
// The mirror has no caret: new HTML is added at the end of body.
void CHtmlEditCtrl::InsertHtmlAtCaret(const CString& html) {
  if (loadState != 1) return;
  scripts.push_back(u"insertHtmlAtCaret(\"" + Quoted(html) + u"\")");
  body += html;
}
// Returns 1 when the picture was inserted and 0 when the page is not loaded.
int CHtmlEditCtrl::InsertImageFile(const CString& path) {
  if (loadState != 1) return 0;
  InsertHtmlAtCaret(u"<img type='image' localpath='" + path + u"'>");
  return 1;
}
int CHtmlEditCtrl::InsertSmiley(const CString& picturePath) {
  if (loadState != 1) return 0;
  InsertHtmlAtCaret(u"<img type='smiley' src='" + picturePath + u"' />");
  return 1;
}
// Calls done before returning, with content already filled: a body of "hi" gives "<body
// endofbody="true">hi</body>" and a textLength of 2. When it returns false, done is not called. An
// empty done would throw.
bool CHtmlEditCtrl::GetContent(std::function<void(bool ok)> done) {
  if (loadState != 1) return false;
  content = body.IsEmpty() ? CString() : u"<body endofbody=\"true\">" + body + u"</body>";
  textLength = body.GetLength();
  done(true);
  return true;
}

// Works character by character, so the ampersands it writes are not escaped again. Both quotes are
// covered because BuildMessageHtml also puts the result into an attribute.
CString EscapeHtml(const CString& text) {
  CString out;
  for (int i = 0; i < text.GetLength(); ++i) {
    switch (text[i]) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += text[i];
    }
  }
  return out;
}

CString BuildMessageHtml(const ImMsg& msg) {
  return u"<div id=\"" + EscapeHtml(msg.Id) + u"\">" + EscapeHtml(msg.GetTextOnly()) + u"</div>";
}

void EditorHtmlToImMsg(const CString& html, ImMsg& msg) {
  const int start = html.Find(u'>');
  const int end = html.Find(u"</body>");
  // A missing closing tag gives -1, which the second test catches, and then no item is added.
  if (start < 0 || end <= start) return;
  ImMsgItem item;
  item[u"Id"] = u"0";
  item[u"Type"] = u"Text";
  // Takes everything between the first ">" and the closing tag as one text, tags included. A body
  // with nothing in it still adds an item with empty text.
  item[u"Text"] = html.Mid(start + 1, end - start - 1);
  msg.CItems.push_back(item);
}

int CheckFileSendable(const CString&, HWND) { return 1; }
