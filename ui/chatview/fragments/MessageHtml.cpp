/*
 * Turns one ImMsg into the HTML block that the history page shows, and holds the escaping and CSS
 * checks this rests on. BuildMessageHtml joins the content from BuildMessageContent and the style
 * from BuildMessageStyle, then adds head picture, name and bubble; a message with an empty From
 * gets a plain system block instead. Plain text runs through TextItemHtml, whose steps depend on
 * their order, while pictures, voice clips, files and failure notices have their own builders.
 * Local paths, transfer states and the user's JID come through the shared hooks, and an unset hook
 * is replaced by a default.
 */
#include "ui/chatview/fragments/MessageHtml.h"

#include <QFileInfo>
#include <QImageReader>

#include "core/log/InstallRoot.h"
#include "core/smiley/SmileyCatalogue.h"
#include "core/text/Guid.h"
#include "core/text/ReplaceLineBreaks.h"
#include "core/util/UrlHelpers.h"
#include "session/records/SessionRecords.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIUtilities.h"

namespace {

const CString& Item(const ImMsgItem& item, const char16_t* key) { return GetItemValue(key, item); }

// An empty path and a folder both count as missing, so callers go on to their next choice.
bool FileExists(const CString& path) {
  return !path.IsEmpty() && QFileInfo(QString::fromUtf16(path.GetString(), path.GetLength())).isFile();
}

// A head picture's address names the file's version (its time and size): a changed
// picture is fetched again, and the messages of a burst share one fetch and one decoded
// picture instead of each asking for its own.
CString HeadLogoUrl(const CString& path) {
  const QFileInfo info(QString::fromUtf16(path.GetString(), path.GetLength()));
  return PathToFileUrl(path) + CString::Formatted(u"?v=%I64d-%I64d",
                                                  static_cast<long long>(info.lastModified().toMSecsSinceEpoch()),
                                                  static_cast<long long>(info.size()));
}

// The session kind picks the picture: 1 gives the group head, 2 and 3 share the public-account
// head, and any other number gets the default person.
CString DefaultHeadLogo(const CString& jid) {
  const CString root = GetInstallRoot() + u"/accounts/";
  switch (GetSessionKind(jid)) {
    case 1: return root + u"head_group.png";
    case 2:
    case 3: return root + u"head_PublicAccount.png";
    default: return root + u"head_default_male.png";
  }
}

CString OwnBareJid() {
  auto& hooks = GetMessageHtmlHooks();
  return hooks.ownBareJid ? hooks.ownBareJid() : CurrentLoginInfo().BareJid;
}

// The empty test matters because system messages have an empty From, which would otherwise match
// whenever the own JID is empty too.
bool IsOwnJid(const CString& jid) { return !jid.IsEmpty() && jid == OwnBareJid(); }

// Without the hook the answer is empty, which callers read as "nothing stored". The picture and
// voice builders pass a message with only its Id set, so a hook can rely on no other field from
// them.
CString HtmlLocalInfo(const ImMsg& m, const ImMsgItem& item, const char16_t* key) {
  auto& hooks = GetMessageHtmlHooks();
  return hooks.localInfo ? hooks.localInfo(m, item, key) : CString();
}

// Letters and hyphens alone, at most 32 of them, leave no way to write a colon, a semicolon or a
// bracket, so the word cannot end its declaration or form a CSS function call.
bool IsCssWord(const CString& v) {
  if (v.IsEmpty() || v.GetLength() > 32) return false;
  for (char16_t c : v.view()) {
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-')) return false;
  }
  return true;
}

bool IsOneOf(const CString& v, std::initializer_list<const char16_t*> words) {
  for (const char16_t* w : words) {
    if (v == w) return true;
  }
  return false;
}

// Fits a picture into a square of `limit`, keeping its shape.
void FitImageSize(const CString& path, int limit, int& width, int& height) {
  // An unreadable picture gives a size that is not positive, so it is shown as a full square of
  // `limit`.
  const QSize size = QImageReader(QString::fromUtf16(path.GetString(), path.GetLength())).size();
  width = size.width() > 0 ? size.width() : limit;
  height = size.height() > 0 ? size.height() : limit;
  // The longer side becomes `limit` and the other shrinks in proportion; smaller pictures are not
  // enlarged. With limit 150, 600x400 becomes 150x100 and 300x600 becomes 75x150. The shorter side
  // is computed first because it needs the old value of the longer one.
  if (width > limit || height > limit) {
    if (width >= height) {
      height = height * limit / width;
      width = limit;
    } else {
      width = width * limit / height;
      height = limit;
    }
  }
}

}  // namespace

// One set of hooks serves the whole program. It is handed out by reference, so a hook set here
// takes effect at the next fragment built.
MessageHtmlHooks& GetMessageHtmlHooks() {
  static MessageHtmlHooks hooks;
  return hooks;
}

CString EscapeHtml(const CString& text) {
  CString t = text;
  // The ampersand has to go first; later it would also hit the entities made below, turning "&lt;"
  // into "&amp;lt;".
  t.Replace(u"&", u"&amp;");
  t.Replace(u"<", u"&lt;");
  t.Replace(u">", u"&gt;");
  t.Replace(u" ", u"&nbsp;");
  t.Replace(u"\"", u"&quot;");
  return t;
}

CString UnescapeHtml(const CString& text) {
  CString t = text;
  t.Replace(u"&lt;", u"<");
  t.Replace(u"&gt;", u">");
  t.Replace(u"&nbsp;", u" ");
  t.Replace(u"&quot;", u"\"");
  // The ampersand comes last, the reverse of EscapeHtml. Text that was typed as "&lt;" is stored
  // as "&amp;lt;" and comes back as "&lt;"; done first, it would end up as "<".
  t.Replace(u"&amp;", u"&");
  return t;
}

// Unlike EscapeHtml this keeps spaces, since "&nbsp;" would put a no-break space into a path or
// name that the page's script reads back. It also covers the single quote.
CString EscapeAttr(const CString& text) {
  CString t = text;
  t.Replace(u"&", u"&amp;");
  t.Replace(u"<", u"&lt;");
  t.Replace(u">", u"&gt;");
  t.Replace(u"\"", u"&quot;");
  t.Replace(u"'", u"&#39;");
  return t;
}

// An empty result means "refused", and BuildMessageStyle then uses the property's fallback.
// Property names, keywords and units are compared case-sensitively, and a property not handled
// below is refused.
CString SafeCssValue(const CString& property, const CString& raw) {
  CString v = raw;
  v.Trim();
  if (v.IsEmpty() || v.GetLength() > 64) return CString();
  if (property == u"font-family") {
    for (char16_t c : v.view()) {
      // Characters from 0x3000 up let in CJK face names such as 微软雅黑. Quotes are refused, so a
      // quoted face name has to lose them before it gets here.
      const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                      (c >= u'0' && c <= u'9') || c == u' ' || c == u'-' || c == u'_' ||
                      c == u',' || c >= 0x3000;
      if (!ok) return CString();
    }
    return v;
  }
  if (property == u"font-size") {
    int i = 0;
    while (i < v.GetLength() && ((v[i] >= u'0' && v[i] <= u'9') || v[i] == u'.')) ++i;
    if (i == 0 || i > 5) return CString();
    const CString unit = v.Mid(i);
    if (!IsOneOf(unit, {u"pt", u"px", u"em", u""})) return CString();
    bool ok = false;
    const double number = QString::fromUtf16(v.GetString(), i).toDouble(&ok);
    if (!ok) return CString();
    // In points: 0.75 pt a pixel, an em of the page's 10 pt; a bare number as points.
    const double points = unit == u"px" ? number * 0.75 : unit == u"em" ? number * 10 : number;
    // The size is converted only to compare it; one in range is returned as written. "12px" is 9
    // points and stays "12px", "40px" is 30 points and becomes "22pt", "5pt" becomes "8pt".
    if (points < kChatFontMinPt) return CString::Formatted(u"%dpt", kChatFontMinPt);
    if (points > kChatFontMaxPt) return CString::Formatted(u"%dpt", kChatFontMaxPt);
    return v;
  }
  if (property == u"color") {
    // Reading the first character relies on the empty value having been refused above.
    if (v[0] == u'#') {
      // Counting the "#", the lengths 4 and 7 are the forms #rgb and #rrggbb.
      if (v.GetLength() != 4 && v.GetLength() != 7) return CString();
      for (int i = 1; i < v.GetLength(); ++i) {
        const char16_t c = v[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
          return CString();
        }
      }
      return v;
    }
    return IsCssWord(v) ? v : CString();
  }
  if (property == u"font-weight") {
    return IsOneOf(v, {u"normal", u"bold", u"bolder", u"lighter", u"100", u"200", u"300", u"400",
                       u"500", u"600", u"700", u"800", u"900"})
               ? v
               : CString();
  }
  if (property == u"font-style") return IsOneOf(v, {u"normal", u"italic", u"oblique"}) ? v : CString();
  if (property == u"text-decoration") {
    return IsOneOf(v, {u"none", u"underline", u"overline", u"line-through"}) ? v : CString();
  }
  return CString();
}

// All six properties are written out every time, with the fallback for any that is missing or
// refused. The result may hold double quotes from the fallback faces, so it needs EscapeAttr
// before it goes into an attribute.
CString BuildMessageStyle(const ImMsg& message) {
  if (message.From.IsEmpty()) {
    return CString(u"font-family:微软雅黑,") + kChatFallbackFaces +
           u";font-size:10pt;color:#505050;font-weight:normal;font-style:normal;text-decoration:none;";
  }
  // The first Font item decides; later ones are ignored.
  const ImMsgItem* font = nullptr;
  for (const ImMsgItem& s : message.SItems) {
    if (Item(s, kAttrType) == kItemFont) {
      font = &s;
      break;
    }
  }
  struct Prop {
    const char16_t* name;
    const char16_t* fallback;
  };
  static constexpr Prop kProps[] = {{u"font-family", u"微软雅黑"}, {u"font-size", u"10pt"},
                                    {u"color", u"#000000"},      {u"font-weight", u"normal"},
                                    {u"font-style", u"normal"},  {u"text-decoration", u"none"}};
  CString css;
  for (const Prop& p : kProps) {
    CString value = font ? SafeCssValue(p.name, Item(*font, p.name)) : CString();
    if (value.IsEmpty()) value = p.fallback;
    // The extra faces are added after the check because their quotes would not pass SafeCssValue.
    if (std::u16string_view(p.name) == u"font-family") value += CString(u",") + kChatFallbackFaces;
    css += CString(p.name) + u":" + value + u";";
  }
  return css;
}

// Both words come from fixed sets, so they go into the script calls unescaped. The order of the
// tests counts: a group or consult FromAs wins over a public account in From or To, and "self" is
// left for a message whose two ends are the same JID.
CString HeadImgClickAttrs(const ImMsg& m) {
  const CString who = IsOwnJid(m.From) ? u"me" : u"you";
  CString kind;
  const CString& service = GetMessageHtmlHooks().customerServiceJid;
  if (GetSessionKind(m.FromAs) == 1) {
    kind = u"group";
  } else if (GetSessionKind(m.FromAs) == 3) {
    kind = u"consult";
  } else if (GetSessionKind(m.From) == 2 || GetSessionKind(m.To) == 2) {
    // An unset service JID must not match an empty From or To, hence the empty test.
    kind = (!service.IsEmpty() && (m.From == service || m.To == service)) ? u"kelu" : u"public";
  } else {
    kind = m.From == m.To ? u"self" : u"member";
  }
  return CString::Formatted(
      u"onclick=\"clickHeadImg(this,'%s','%s')\" oncontextmenu=\"showHeadClickMenu(this, '%s', '%s')\"",
      who, kind, who, kind);
}

// Expects escaped text, because the catalogue inserts real IMG tags that a later EscapeHtml would
// turn into visible text.
CString ReplaceEmoticonsWithImg(const CString& text) {
  CString t = text;
  const CString format =
      u"<IMG name=\"%s\" type=smiley src=\"%s\"  width=%d height=%d onmousedown=\"imageMouseDown(event);\" />";
  SmileyCatalogue::Instance().SmileysToImageHtml(t, format);
  SmileyCatalogue::Instance().EmojisToImageHtml(t, format);
  return t;
}

namespace {
bool IsInsideTagOrLink(const CString& text, int pos) {
  const int gt = text.Find(u'>', pos);
  const int lt = text.Find(u'<', pos);
  if (gt < 0) return false;
  if (lt < 0 || gt < lt) return true;
  const int end = text.Find(u'>', lt);
  return end >= 0 && text.Mid(lt, end + 1 - lt).CompareNoCase(u"</a>") == 0;
}
}  // namespace

CString LinkifyText(const CString& input) {
  CString text = input;
  // Searches run on the lower-case copy and cuts on the original, so the two must keep the same
  // length and positions; each anchor is therefore put into both.
  CString lower = text;
  lower.MakeLower();
  for (const char16_t* prefix : {u"http://", u"https://", u"ftp://", u"www.", u"\\\\"}) {
    const int prefixLength = static_cast<int>(std::char_traits<char16_t>::length(prefix));
    int at = lower.Find(prefix);
    while (at >= 0) {
      if (IsInsideTagOrLink(text, at)) {
        at = lower.Find(prefix, at + 1);
        continue;
      }
      int end = at;
      while (end < text.GetLength()) {
        const char16_t c = text[end];
        // Any character beyond ASCII ends the address, so Chinese text written straight after it
        // stays outside the link.
        if (c > 0x7F || c == u'<' || c == u'>' || c == u' ' || c == u'"' || c == u'[' ||
            c == u']' || c == u'(' || c == u')') {
          break;
        }
        // An escaped bracket or space ends the address, but "&amp;" does not: "?a=1&amp;b=2" stays
        // in one link.
        if (c == u'&') {
          const std::u16string_view rest = text.view().substr(end);
          if (rest.starts_with(u"&gt;") || rest.starts_with(u"&lt;") || rest.starts_with(u"&nbsp;")) break;
        }
        ++end;
      }
      const int length = end - at;
      // A bare prefix with nothing behind it is left as text; the search moves on by one character
      // so that the loop ends.
      if (length <= prefixLength) {
        at = lower.Find(prefix, at + 1);
        continue;
      }
      const CString link = text.Mid(at, length);
      // The link text is already escaped; it contains no quote (a quote ends it).
      const CString anchor = u"<a href=\"" + link + u"\" onclick=\"linkClick(this);return false;\">" +
                             link + u"</a>";
      text = text.Left(at) + anchor + text.Mid(end);
      CString lowerAnchor = anchor;
      lowerAnchor.MakeLower();
      lower = lower.Left(at) + lowerAnchor + lower.Mid(end);
      // Goes on just behind the new anchor, so its own address is not searched again in this pass.
      at = lower.Find(prefix, at + anchor.GetLength() - length + length);
    }
  }
  return text;
}

namespace {

// Spaces escaped as "&nbsp;" join the words beside them, so a long line could wrap only
// inside its words. The last space of each run is an ordinary one: the page keeps a
// message's spaces and may wrap there, and a run keeps its width anywhere.
CString BreakableSpaces(const CString& html) {
  constexpr std::u16string_view kNbsp = u"&nbsp;";
  const std::u16string_view in = html.view();
  std::u16string out;
  out.reserve(in.size());
  size_t at = 0;
  while (at < in.size()) {
    const size_t found = in.find(kNbsp, at);
    if (found == std::u16string_view::npos) {
      out.append(in.substr(at));
      break;
    }
    out.append(in.substr(at, found - at));
    at = found + kNbsp.size();
    // Looks one entity ahead: another "&nbsp;" means the run goes on and this one stays, otherwise
    // this is the last and becomes a space. "a&nbsp;&nbsp;b" becomes "a&nbsp; b", and a single
    // "&nbsp;" becomes a plain space.
    if (in.substr(at, kNbsp.size()) == kNbsp) {
      out.append(kNbsp);
    } else {
      out.push_back(u' ');
    }
  }
  return CString(std::move(out));
}

}  // namespace

// Escaping has to come first, since the later steps add real tags. Links come after the emoticons
// so that addresses inside the IMG tags are recognised and left alone.
CString TextItemHtml(const CString& raw) {
  CString text = EscapeHtml(raw);
  ReplaceLineBreaks(u"<BR />", text);
  text = ReplaceEmoticonsWithImg(text);
  return BreakableSpaces(LinkifyText(text));
}

// The list form leaves out size, mouse handlers and the failed mark; the bubble form has them all.
CString ImageItemHtml(const ImMsgItem& item, const CString& messageId, bool listForm) {
  // The store keeps an item's local information under its message's id.
  ImMsg owner;
  owner.Id = messageId;
  const CString transferId = HtmlLocalInfo(owner, item, u"TransferId");
  const CString fullPath = HtmlLocalInfo(owner, item, u"FullPath");
  // This is the path the page is told, whether or not the file exists; the picture actually shown
  // is chosen separately below.
  const CString localPath = fullPath.IsEmpty() ? Item(item, kAttrLocalPath) : fullPath;
  auto& hooks = GetMessageHtmlHooks();
  CString shown;
  bool failed = false;  // not here: a click fetches it again
  // A running transfer is tested first, so a file that already exists at the path is not shown
  // while it is still loading.
  if (!transferId.IsEmpty() && hooks.transferLoading && hooks.transferLoading(transferId)) {
    shown = GetInstallRoot() + u"/res/image/imageloading.gif";
  } else if (FileExists(fullPath)) {
    shown = fullPath;
  } else if (FileExists(Item(item, kAttrLocalPath))) {
    shown = Item(item, kAttrLocalPath);
  } else {
    shown = GetInstallRoot() + u"/res/image/imageerror.png";
    failed = true;
  }
  const CString src = PathToFileUrl(shown);
  const CString id = EscapeAttr(Item(item, kAttrId));
  if (listForm) {
    return CString::Formatted(
        u"<IMG id=\"%s\" type=image src=\"%s\" name=\"%s\" fileurl=\"%s\" localpath=\"%s\" msgid=\"%s\" />",
        id, EscapeAttr(src), EscapeAttr(Item(item, kAttrName)), EscapeAttr(Item(item, kAttrUrl)),
        EscapeAttr(localPath), EscapeAttr(messageId));
  }
  int width = 0;
  int height = 0;
  // Measures the file that is shown, so the loading and error pictures get their own sizes.
  FitImageSize(shown, 150, width, height);
  return CString::Formatted(
      u"<IMG id=\"%s\" type=image src=\"%s\" name=\"%s\" fileurl=\"%s\" width=%d height=%d "
      u"ondblclick=\"imgDblClick(this);\" onclick=\"imgClick(this);\" "
      u"onmousedown=\"imageMouseDown(event);\"  localpath=\"%s\" msgid=\"%s\"%s />",
      id, EscapeAttr(src), EscapeAttr(Item(item, kAttrName)), EscapeAttr(Item(item, kAttrUrl)), width,
      height, EscapeAttr(localPath), EscapeAttr(messageId), failed ? u" failed=1" : u"");
}

CString VoiceItemHtml(const ImMsgItem& item, const CString& messageId) {
  // The clip's path is stored under its message: look it up with the message's id.
  ImMsg owner;
  owner.Id = messageId;
  const CString fullPath = HtmlLocalInfo(owner, item, u"FullPath");
  const CString& ms = Item(item, kAttrVoiceLength);
  // Drops the last three digits to turn milliseconds into whole seconds: "5300" gives "5''", while
  // "300" and "40" both give "''".
  CString length = ms.GetLength() < 3 ? CString(u"''") : ms.Left(ms.GetLength() - 3) + u"''";
  const char16_t* kind = u"VoiceMsg_N";
  // A clip that is here has its own length; the sender's is only a claim.
  const auto& clipMs = GetMessageHtmlHooks().voiceClipMs;
  // With no hook or no stored path the result is -1, which leaves the sender's length and the
  // normal class in place.
  if (const int own = clipMs && !fullPath.IsEmpty() ? clipMs(fullPath) : -1; own >= 0) {
    length = VoiceLengthText(own);
  } else if (own == -2) {
    kind = kVoiceDamagedClass;
    length = kVoiceDamagedText;
  }
  return CString::Formatted(
      u"<DIV class = \"%s\" id=\"%s\" name=\"%s\" type=voice url=\"%s\" localpath=\"%s\" "
      u"onclick=\"playVoiceBtnClick(this);\"><SPAN></SPAN><SPAN class = \"VoiceLength\" >%s</SPAN></DIV>",
      kind, EscapeAttr(Item(item, kAttrId)), EscapeAttr(Item(item, kAttrName)),
      EscapeAttr(Item(item, kAttrUrl)), EscapeAttr(PathToFileUrl(fullPath)), EscapeHtml(length));
}

// Rounds down: 7900 gives "7''", and anything under 1000, negative values included, gives "''".
CString VoiceLengthText(int64_t ms) {
  return ms < 1000 ? CString(u"''") : CString::Formatted(u"%I64d''", ms / 1000);
}

// Once the item's "Resend" is "true" the link turns grey and its onclick is empty, so the page
// cannot ask for a second resend from this notice.
CString FailedMessageNotice(const ImMsgItem& item) {
  const bool resent = Item(item, u"Resend") == u"true";
  return CString::Formatted(
      u"<DIV style=\"font-family:微软雅黑,&quot;WenQuanYi Micro Hei&quot;,sans-serif;font-size:10pt;color:#505050;"
      u"text-align:center;margin-top:15px;\">"
      u"可能由于网络原因，消息“%s”发送失败。<SPAN id=\"%s\" style=\"%s\" onclick=\"%s\">重新发送</SPAN></DIV>",
      BreakableSpaces(EscapeHtml(Item(item, kAttrText))), EscapeAttr(Item(item, kAttrId)),
      resent ? u"color:grey;text-decoration:underline; cursor:default;"
             : u"color:#0000ff;text-decoration:underline; cursor:hand;",
      resent ? u"" : u"reSendMsg(this);");
}

// Items are joined in their order. A type not named here is treated as text, so its Text value is
// still shown.
CString BuildMessageContent(const ImMsg& message) {
  CString html;
  auto& hooks = GetMessageHtmlHooks();
  for (const ImMsgItem& item : message.CItems) {
    const CString& type = Item(item, kAttrType);
    // System text is escaped and nothing more: it gets no line breaks, emoticons or links.
    if (type == kItemText && message.From.IsEmpty()) {
      html += EscapeHtml(Item(item, kAttrText));
    } else if (type == kItemError) {
      html += FailedMessageNotice(item);
    } else if (type == kItemImage) {
      html += ImageItemHtml(item, message.Id, false);
    } else if (type == kItemVoice) {
      html += VoiceItemHtml(item, message.Id);
    } else if (type == kItemFile || type == kItemMsgFile) {
      if (hooks.fileCard) {
        // The card's HTML goes in as it is, so the hook has to escape the values it uses; the
        // default below escapes the name itself.
        html += hooks.fileCard(message, item);
      } else {
        html += u"<DIV class=\"file_card\">" + EscapeHtml(Item(item, kAttrName)) + u"</DIV>";
      }
    } else {
      html += TextItemHtml(Item(item, kAttrText));
    }
  }
  return html;
}

CString BuildMessageHtml(const ImMsg& message) {
  const CString content = BuildMessageContent(message);
  const CString style = BuildMessageStyle(message);
  if (message.From.IsEmpty()) {
    return CString::Formatted(u"<DIV id=\"%s\" class=\"system_massage\" style=\"%s\">%s</DIV>",
                              EscapeAttr(message.Id), EscapeAttr(style), content);
  }
  const CString name = GetDisplayName(message.From);
  auto& hooks = GetMessageHtmlHooks();
  CString logo = hooks.headLogoPath ? hooks.headLogoPath(message.From) : CString();
  // A picture path that is empty or no longer points to a file falls back to the default head.
  if (logo.IsEmpty() || !FileExists(logo)) logo = DefaultHeadLogo(message.From);
  const CString url = HeadLogoUrl(logo);
  const char16_t* align = u"div_align_you";
  const char16_t* nameClass = u"div_name";
  const char16_t* bubble = u"div_msg_bubble";
  CString mark;
  if (IsOwnJid(message.From)) {
    align = u"div_align_me";
    // Beside the bubble, what the server said of a message sent here.
    const int state = hooks.sendState ? hooks.sendState(message.Id) : 0;
    // An own message carries the span in state 0 too, just without a state attribute; messages
    // from others have no span.
    mark = CString(u"<SPAN class=\"div_send_state\" ignore=\"true\"") +
           (state == 1   ? u" state=\"pending\""
            : state == 2 ? u" state=\"failed\" title=\"发送失败\""
                         : u"") +
           u"></SPAN>";
  } else if (GetSessionKind(message.FromAs) == 1) {
    nameClass = u"div_name_group";
    bubble = u"div_bubble_group_left";
  }
  // The picture's address sits in a CSS url('...') inside a double-quoted attribute.
  CString cssUrl = url;
  // EscapeAttr alone is not enough here: the page decodes "&#39;" back to a quote before the CSS
  // is read, which would end the url('...'). Percent codes survive that decoding, so "a'b(1).png"
  // becomes "a%27b%281%29.png".
  cssUrl.Replace(u"\\", u"%5C");
  cssUrl.Replace(u"'", u"%27");
  cssUrl.Replace(u"(", u"%28");
  cssUrl.Replace(u")", u"%29");
  // `content` and `mark` are finished HTML and must not be escaped again. The arguments have to
  // follow the order of the placeholders, and the four closing tags at the end close the text
  // container, the bubble, the alignment block and the outer block.
  return CString::Formatted(
      u"<DIV id=\"%s\" class=\"div_container\" ignore=\"true\"><DIV class=\"%s\" ignore=\"true\">"
      u"<DIV class=\"div_head_img\" ignore=\"true\"><DIV ignore=\"true\" style=\"width:inherit; "
      u"height:inherit; background-image:url('%s')\" class=\"%s\" %s></DIV></DIV>"
      u"<DIV class=\"%s\" sender=\"%s\">%s</DIV>%s"
      u"<DIV class=\"%s\" ignore=\"true\"><DIV class=\"div_sharp\" ignore=\"true\"></DIV>"
      u"<DIV class=\"div_msg_container\" style=\"%s\">%s</DIV></DIV></DIV></DIV>",
      EscapeAttr(message.Id), align, EscapeAttr(cssUrl), EscapeAttr(message.From),
      HeadImgClickAttrs(message), nameClass, EscapeAttr(message.From), EscapeHtml(name), mark,
      bubble, EscapeAttr(style), content);
}
