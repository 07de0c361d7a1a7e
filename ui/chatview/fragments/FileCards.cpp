/*
 * Builds the HTML of file cards and transfer notices. A card is drawn from its transfer record
 * when there is one, otherwise from the result stored for the message item. Either source is
 * reduced to a Markup value and a state class, which the shared helpers turn into a state area
 * inside the card. Live updates use the same record table but return the state area alone. Notices
 * have their own stage table and share the buttons, progress bar and name line. Outside data comes
 * through one shared set of hooks, and an unset hook counts as no answer.
 */
#include "ui/chatview/fragments/FileCards.h"

#include <QFileInfo>
#include <algorithm>

#include "core/log/InstallRoot.h"
#include "core/util/UrlHelpers.h"
#include "platform/base/FileNameEnd.h"
#include "platform/base/TextConv.h"
#include "session/records/JidParts.h"
#include "ui/chatview/fragments/MessageHtml.h"

namespace {

// The layouts of a card's state area. StateOfRecord and the two card builders choose one, and
// MarkupHtml alone knows its texts and buttons, so a new value needs a case there.
enum class Markup {
  kNone,
  kToOnline,
  kSending,
  kDownloading,
  kOffering,
  kReceiving,
  kSendStopped,
  kDownloadStopped,
  kWaiting,
  kDone,
  kDoneOnline,
  kDownloadCancelledRetry,
  kRemoved,
  kDownloadCancelled,
  kOffer,
  kOfferOnline,
  kSendCancelledResend,
  kCancelled,
  kCancelledResend,
  kReceiveCancelled,
};

constexpr char16_t kOk[] = u"div_file_state_ok";
constexpr char16_t kNoneClass[] = u"div_file_state_none";
constexpr char16_t kFail[] = u"div_file_state_fail";
constexpr char16_t kRedStyle[] = u"right:5px; margin-left:0px; color:red;";

// A directory counts as missing, since isFile is true for files alone.
bool Exists(const CString& path) {
  return !path.IsEmpty() && QFileInfo(QString::fromUtf16(path.GetString(), path.GetLength())).isFile();
}

const CString& Value(const ImMsgItem& item, const char16_t* key) { return GetItemValue(key, item); }

// Text that is not a number, overflows 64 bits or is not positive gives 0, so a bad size attribute
// shows as "0 B".
int64_t ToInt64(const CString& text) {
  bool ok = false;
  const qlonglong v = QString::fromUtf16(text.GetString(), text.GetLength()).trimmed().toLongLong(&ok);
  return ok && v > 0 ? static_cast<int64_t>(v) : 0;
}

// An unset hook gives an empty value, which the card builders treat as no stored result.
CString LocalInfo(const CString& msgId, const CString& itemId, const char16_t* key) {
  auto& hooks = GetFileCardHooks();
  return hooks.localInfo ? hooks.localInfo(msgId, itemId, key) : CString();
}

// An empty id is rejected before the hook is asked. When this returns false the callers fall back
// to stored information or give up, and do not use out.
bool Record(const CString& id, TransferItem& out) {
  auto& hooks = GetFileCardHooks();
  return !id.IsEmpty() && hooks.getTransfer && hooks.getTransfer(id, out);
}

// A button of the state area; the page reports its class, message and item.
CString Button(const char16_t* name, const char16_t* text, const CString& msgId, const CString& itemId,
               const char16_t* style = nullptr) {
  // The ids are escaped here, but name, text and style go in as they are, so pass literals for
  // these three.
  return CString::Formatted(
      u"<SPAN class=\"filemsg_%s\" msgid=\"%s\" itemid=\"%s\"%s onclick=\"fileBtnClick(this);\">%s</SPAN>",
      name, EscapeAttr(msgId), EscapeAttr(itemId),
      style ? CString(u" style=\"") + style + u"\"" : CString(), text);
}

// The text is not escaped; the callers pass fixed literals.
CString StateText(const char16_t* text) {
  return CString(u"<SPAN class=\"span_file_state_content\">") + text + u"</SPAN>";
}

CString Progress(int percent) {
  return CString::Formatted(
      u"<DIV class=\"div_file_progressbg\"><DIV class=\"div_file_progress\" style=\"width:%dpx; "
      u"background: url(image/progress.png) no-repeat left center;\"></DIV></DIV>",
      ProgressBarWidth(percent));
}

// The state area is a lead followed by the function row. Five layouts replace the blank lead with
// a progress bar, and percent matters for those alone. kNone gives an empty string, without even
// the blank lead.
CString MarkupHtml(Markup m, const CString& msgId, const CString& itemId, int percent) {
  const CString& a = msgId;
  const CString& b = itemId;
  CString lead = u"<DIV class=\"div_file_progressbg_none\"></DIV>";
  CString parts;
  switch (m) {
    case Markup::kNone:
      return CString();
    case Markup::kToOnline:
      lead = Progress(percent);
      parts = Button(u"btntoonline", u"转内网快传", a, b) + Button(u"btncancel", u"取消", a, b);
      break;
    case Markup::kSending:
      lead = Progress(percent);
      parts = StateText(u"发送中...") + Button(u"btncancel", u"取消", a, b);
      break;
    case Markup::kDownloading:
      lead = Progress(percent);
      parts = StateText(u"下载中...") + Button(u"btncancel", u"取消", a, b);
      break;
    case Markup::kOffering:
      lead = Progress(percent);
      parts = StateText(u"向对方发送文件...") + Button(u"btncancel", u"取消", a, b);
      break;
    case Markup::kReceiving:
      lead = Progress(percent);
      parts = StateText(u"接收中...") + Button(u"btncancel", u"取消", a, b);
      break;
    case Markup::kSendStopped:
      parts = StateText(u"文件发送取消") + Button(u"btnresend", u"继续发送", a, b);
      break;
    case Markup::kDownloadStopped:
      parts = StateText(u"文件下载取消") + Button(u"btnrereceive", u"继续下载", a, b);
      break;
    case Markup::kWaiting:
      parts = StateText(u"正在等待...") + Button(u"btncancel", u"取消", a, b);
      break;
    case Markup::kDone:
      parts = Button(u"btnopendir", u"打开文件夹", a, b) + Button(u"btnopen", u"打开", a, b) +
              Button(u"btnforward", u"转发", a, b);
      break;
    case Markup::kDoneOnline:
      parts = Button(u"btnopendir", u"打开文件夹", a, b) + Button(u"btnopen", u"打开", a, b);
      break;
    case Markup::kDownloadCancelledRetry:
      parts = StateText(u"文件下载取消") + Button(u"btncancel", u"重新下载", a, b);
      break;
    case Markup::kRemoved:
      parts = StateText(u"文件已移除");
      break;
    case Markup::kDownloadCancelled:
      parts = StateText(u"文件下载取消");
      break;
    case Markup::kOffer:
      parts = Button(u"btncancel", u"取消", a, b, kRedStyle) + Button(u"btnsaveas", u"另存为", a, b) +
              Button(u"btnsave", u"保存", a, b) + Button(u"btnforward", u"转发", a, b);
      break;
    case Markup::kOfferOnline:
      parts = Button(u"btncancel", u"取消", a, b, kRedStyle) + Button(u"btnsaveas", u"另存为", a, b) +
              Button(u"btnsave", u"保存", a, b);
      break;
    case Markup::kSendCancelledResend:
      parts = StateText(u"文件发送取消") + Button(u"btnresend", u"重新发送", a, b);
      break;
    case Markup::kCancelled:
      parts = StateText(u"文件已取消");
      break;
    case Markup::kCancelledResend:
      parts = StateText(u"文件已取消") + Button(u"btnresend", u"重新发送", a, b);
      break;
    case Markup::kReceiveCancelled:
      parts = StateText(u"文件接收取消");
      break;
  }
  return lead + u"<DIV class=\"div_file_function\">" + parts + u"</DIV>";
}

CString FileName(const CString& path) {
  // The later of the two separators wins, so mixed paths work: "C:\docs/a.txt" gives "a.txt". A
  // path that ends in a separator gives an empty name.
  const int slash = std::max(path.ReverseFind(u'/'), path.ReverseFind(u'\\'));
  return slash < 0 ? path : path.Mid(slash + 1);
}

// A CSS url('...') inside a double-quoted attribute.
CString CssUrl(const CString& path) {
  // The value passes through two parsers, HTML first and then CSS. Percent codes keep quotes,
  // brackets and backslashes from ending or altering the CSS string. Escaping for the attribute
  // comes last, because it protects the outer layer. An HTML entity for a quote would not be
  // enough, as the browser decodes it before CSS reads the value.
  CString url = PathToFileUrl(path);
  url.Replace(u"\\", u"%5C");
  url.Replace(u"'", u"%27");
  url.Replace(u"(", u"%28");
  url.Replace(u")", u"%29");
  return EscapeAttr(url);
}

// The card's name line: a long name is cut in the middle with "…" (whole in its tool
// tip), the size after it always shows.
CString NameAndSize(const CString& offered, const CString& size) {
  // The tool tip and the visible text start from the same shown form of the name. The size goes in
  // unescaped, so it must come from FormatFileSize.
  const CString name(ShownFileName(offered.view()));
  return CString::Formatted(
      u"<DIV class=\"div_file_name\"><SPAN class=\"span_file_title\" title=\"%s\">%s</SPAN>"
      u"<SPAN class=\"span_file_size\">（%s）</SPAN></DIV>",
      EscapeAttr(name), FileNameHtml(name), size);
}

CString Card(const ImMsgItem& item, const CString& msgId, bool online, Markup markup,
             const CString& stateClass, int percent) {
  const CString itemId = Value(item, kAttrId);
  const CString fullPath = LocalInfo(msgId, itemId, u"FullPath");
  // The name on disk comes first, because the local copy may be called something else than what
  // the sender offered. The item's text and then its name attribute are the fallbacks. The icon
  // follows whichever name was chosen.
  CString name = fullPath.IsEmpty() ? CString() : FileName(fullPath);
  if (name.IsEmpty()) name = Value(item, kAttrText);
  if (name.IsEmpty()) name = Value(item, kAttrName);
  const CString sizeText = FormatFileSize(ToInt64(Value(item, kAttrSize)));
  return CString::Formatted(
      u"<DIV class=\"div_file_templet\" id=\"%s\"><DIV class=\"div_file_img\" style=\"background-image: url('%s')\">"
      u"<DIV class=\"%s\"></DIV><DIV class=\"%s\"><img src=\"image/icon_fastfile.png\" "
      u"title=\"此文件为内网快传文件，仅本地接收，不同步到移动端。\"></img></DIV></DIV>"
      u"<DIV class=\"div_file_info\">%s"
      u"<DIV class=\"div_file_state\">%s</DIV></DIV></DIV>",
      EscapeAttr(itemId), CssUrl(FileTypeIconPath(name)), EscapeAttr(stateClass),
      online ? u"div_file_type_online" : u"div_file_type_offline", NameAndSize(name, sizeText),
      MarkupHtml(markup, msgId, itemId, percent));
}

bool Sent(const TransferItem& r) { return r.Direction == TransferItem::kOutgoing; }

// What a card shows for its transfer record.
struct CardState {
  bool drawn = false;  // false: the stage draws nothing (a live update leaves the card)
  Markup markup = Markup::kNone;
  const char16_t* stateClass = u"";
};

// The one table of card states, by the record: drawn alike when a chat opens and in the
// live update. `online`: a peer-to-peer card.
CardState StateOfRecord(const TransferItem& r, bool online, const CString& msgId,
                        const CString& transferId) {
  const bool sent = Sent(r);
  // For a sent file of Type 1 the progress layout has a button to switch the transfer instead of
  // the plain "发送中..." text. Only the sent, offline branches of stages 1, 2 and 6 use this value.
  const Markup sending = r.Type == 1 ? Markup::kToOnline : Markup::kSending;
  switch (r.Stage) {
    case 0:
    case 3:
    case 7:
      // An undrawn state makes a live update keep what the page shows. A card built from scratch
      // gets an empty state area and an empty class instead.
      if (online) return {};
      return {true, sent ? Markup::kSendStopped : Markup::kDownloadStopped, kFail};
    case 1:
      // A received transfer at this stage is drawn with kNone, which clears the state area in a
      // live update. That differs from an undrawn state, which leaves the old content standing.
      if (online) return {true, sent ? Markup::kOffering : Markup::kNone, kNoneClass};
      return {true, sent ? sending : Markup::kNone, kNoneClass};
    case 2:
    case 6:
      if (online) return {true, sent ? Markup::kSending : Markup::kReceiving, kNoneClass};
      return {true, sent ? sending : Markup::kDownloading, kNoneClass};
    case 4:
      return {true, Markup::kWaiting, kNoneClass};
    case 8:
      // Peer-to-peer cards distinguish results 3 and 4, with texts that depend on who sent the
      // file. Any result other than 1, 3 or 4 reads as removed. The file on disk is not looked for
      // here, unlike in the offline branch below.
      if (online) {
        if (r.Result == 1) return {true, Markup::kDoneOnline, kOk};
        if (r.Result == 3)
          return {true, sent ? Markup::kSendCancelledResend : Markup::kCancelled, kFail};
        if (r.Result == 4)
          return {true, sent ? Markup::kCancelledResend : Markup::kReceiveCancelled, kFail};
        return {true, Markup::kRemoved, kFail};
      }
      if (r.Result == 1) {
        // The two parts are joined without a separator, so FilePath has to end in one for the file
        // to be found. The stored Result is cleared below so that a card drawn later without a
        // record does not report success for the missing file.
        if (Exists(r.FilePath + r.Name)) return {true, Markup::kDone, kOk};
        // Ended, but the file is not where it went: offered to save again.
        if (auto& set = GetFileCardHooks().setLocalInfo)
          set(msgId, transferId, u"Result", CString());
        return {true, Markup::kOffer, kNoneClass};
      }
      return {true, sent ? Markup::kRemoved : Markup::kDownloadCancelled, kFail};
    // Stage 5 and unknown stages end here undrawn, so a live update leaves the card as it is.
    default:
      return {};
  }
}

}  // namespace

FileCardHooks& GetFileCardHooks() {
  // One instance lives for the whole program and starts with empty functions, so each use tests
  // its hook before calling it.
  static FileCardHooks hooks;
  return hooks;
}

// The unit changes just above 1 MiB but exactly at 1 GiB: 1048576 is "1024.00 KB", 1048577 is
// "1.00 MB" and 1073741824 is "1.00 GB". A negative size counts as 0 and gives "0 B".
CString FormatFileSize(int64_t size) {
  if (size < 0) size = 0;
  const uint64_t s = static_cast<uint64_t>(size);
  auto fmt = [](double v, const char16_t* unit) {
    // The value is narrowed to float before printing, so the two decimals are those of the rounded
    // float and can differ from the double's in large values.
    return CString::Formatted(u"%.2f %s", static_cast<double>(static_cast<float>(v)), unit);
  };
  // Anything from 4 GiB up goes straight to GB, so the int conversion on the next line sees small
  // values only.
  if ((s >> 32) != 0) return fmt(static_cast<double>(s) / (1024.0 * 1024.0 * 1024.0), u"GB");
  if (s < 1024) return CString::Formatted(u"%d B", static_cast<int>(s));
  if (s <= 1048576) return fmt(static_cast<double>(s) / 1024.0, u"KB");
  if (s < 1073741824) return fmt(static_cast<double>(s) / (1024.0 * 1024.0), u"MB");
  return fmt(static_cast<double>(s) / (1024.0 * 1024.0 * 1024.0), u"GB");
}

int ProgressBarWidth(int percent) {
  if (percent < 0) percent = 0;
  // Capping first keeps the product at 17000 or less. Multiplying before dividing keeps the
  // precision: 33 gives 5610 / 100 = 56 pixels, while 33 / 100 first would give 0.
  return std::min(percent, 100) * 170 / 100;
}

int TransferPercent(const TransferItem& r) {
  if (r.Size <= 0) return 0;
  // Doubles avoid the overflow that CompleteSize * 100 could cause in 64 bits. The cast cuts off,
  // so 2 of 3 bytes gives 66. The result is not capped at 100; ProgressBarWidth does that.
  return static_cast<int>(static_cast<double>(r.CompleteSize) / static_cast<double>(r.Size) * 100.0);
}

CString FileNameHtml(const CString& offered) {
  const CString name(ShownFileName(offered.view()));
  // The name is split before escaping, and each part is escaped by itself. Splitting escaped text
  // could cut an entity such as &amp; in two.
  const int at = static_cast<int>(FileNameEndStart(name.view()));
  // The end keeps its spaces (a copy's " (1)"): no line break of a name may break it.
  const CString end = name.Mid(at);
  return u"<SPAN class=\"span_name_start\">" + EscapeAttr(name.Left(at)) +
         u"</SPAN><SPAN class=\"span_name_end\">" + EscapeAttr(end) + u"</SPAN>";
}

CString FileTypeIconPath(const CString& name) {
  const int dot = name.ReverseFind(u'.');
  // A name without a dot is looked up whole, so "Makefile" asks for "Makefile.png".
  CString ext = dot < 0 ? name : name.Mid(dot + 1);
  const CString folder = GetInstallRoot() + u"/res/image/fileicon/";
  // The extension names a file inside the folder only.
  if (!ext.IsEmpty() && ext.FindOneOf(u"/\\") < 0 && ext != u".." && ext != u".") {
    // The spelling as given is tried before lower case, which matters on a case-sensitive file
    // system: "a.PDF" looks for "PDF.png", then "pdf.png", then takes the default icon.
    const CString path = folder + ext + u".png";
    if (Exists(path)) return path;
    ext.MakeLower();
    if (Exists(folder + ext + u".png")) return folder + ext + u".png";
  }
  return folder + u"default.png";
}

// The live record decides when there is one; the stored Result and the item's attributes count
// only without it. The direction matters in one case, choosing between the removed and the
// cancelled text. A stored Result other than the values tested here leaves the state area and the
// class empty.
CString OfflineFileCardHtml(const ImMsgItem& item, const CString& msgId, int direction) {
  const CString itemId = Value(item, kAttrId);
  TransferItem r;
  Markup m = Markup::kNone;
  CString cls;
  int percent = 0;
  if (Record(itemId, r)) {
    const CardState state = StateOfRecord(r, false, msgId, itemId);
    m = state.markup;
    cls = state.stateClass;
    percent = TransferPercent(r);
  } else {
    const CString result = LocalInfo(msgId, itemId, u"Result");
    if (result == u"Success") {
      m = Markup::kDone;
      cls = kOk;
    } else if (result == u"FakeCancel") {
      m = Markup::kDownloadCancelledRetry;
      cls = kFail;
    } else if (result.IsEmpty()) {
      // With no stored result the file can be offered only if the item has a URL and is not marked
      // unavailable.
      if (Value(item, kAttrIsAvailable) == u"False" || Value(item, kAttrUrl).IsEmpty()) {
        m = direction == 2 ? Markup::kRemoved : Markup::kDownloadCancelled;
        cls = kFail;
      } else {
        m = Markup::kOffer;
        cls = kNoneClass;
      }
    }
  }
  return Card(item, msgId, false, m, cls, percent);
}

// Works like the offline card, but with the peer-to-peer states and without using the item's URL.
// With no record and no stored result, the card offers the file only while findOnlineFile still
// knows the id.
CString OnlineFileCardHtml(const ImMsgItem& item, const CString& msgId) {
  const CString itemId = Value(item, kAttrId);
  TransferItem r;
  Markup m = Markup::kNone;
  CString cls;
  int percent = 0;
  if (Record(itemId, r)) {
    const CardState state = StateOfRecord(r, true, msgId, itemId);
    m = state.markup;
    cls = state.stateClass;
    percent = TransferPercent(r);
  } else {
    const CString result = LocalInfo(msgId, itemId, u"Result");
    // LocalSend is stored for the message as a whole, hence the empty item id, while Result
    // belongs to the item. It stands in for the record's direction, so that cancelled and refused
    // cards read the same with or without a record.
    const bool localSend = LocalInfo(msgId, CString(), u"LocalSend") == u"True";
    if (result == u"Success") {
      m = Markup::kDoneOnline;
      cls = kOk;
    } else if (result == u"Cancel") {
      m = localSend ? Markup::kSendCancelledResend : Markup::kCancelled;
      cls = kFail;
    } else if (result == u"Refuse") {
      m = localSend ? Markup::kCancelledResend : Markup::kReceiveCancelled;
      cls = kFail;
    } else if (result.IsEmpty()) {
      auto& hooks = GetFileCardHooks();
      if (hooks.findOnlineFile && hooks.findOnlineFile(itemId)) {
        m = Markup::kOfferOnline;
        cls = kNoneClass;
      } else {
        m = Markup::kRemoved;
        cls = kFail;
      }
    }
  }
  return Card(item, msgId, true, m, cls, percent);
}

bool FileStateMarkup(const CString& msgId, const CString& transferId, CString& markup,
                     CString& stateClass) {
  TransferItem r;
  if (!Record(transferId, r)) return false;
  // Type 6 selects the peer-to-peer table. The transfer id doubles as the item id in the buttons,
  // as it does in the cards.
  const CardState state = StateOfRecord(r, r.Type == 6, msgId, transferId);
  // True here means the record exists, not that something was written. Both outputs keep the
  // caller's values, so a caller has to set them beforehand to notice this case.
  if (!state.drawn) return true;
  markup = MarkupHtml(state.markup, msgId, transferId, TransferPercent(r));
  stateClass = state.stateClass;
  return true;
}

// For Type 5 the session id is the part of UserData before the first semicolon, so "s1;x" gives
// "s1", and text without a semicolon is used whole. In the remaining types the peer is whichever
// side is not own: the receiver of a file the user sent, otherwise the sender.
CString TransferSessionId(const TransferItem& r, const CString& own) {
  if (r.Type == 3) return BareJidOf(r.GroupId);
  if (r.Type == 5) {
    const int semi = r.UserData.Find(u';');
    return semi < 0 ? r.UserData : r.UserData.Left(semi);
  }
  const CString sender = BareJidOf(r.Sender);
  return sender == own ? BareJidOf(r.Receiver) : sender;
}

// The percent argument drives the bar in stage 6 alone. Stage 7 bars compute theirs from the
// record, because a stopped transfer has no running figure. Every field except Html is filled for
// any record, so a notice without a card is still usable.
void BuildFileTransferNotice(const TransferItem& r, FileTransferNotice& n, int percent) {
  auto& hooks = GetFileCardHooks();
  const CString own = hooks.ownBareJid ? hooks.ownBareJid() : CString();
  n.Id = r.Id;
  n.Name = r.Name;
  n.Kind = u"FILE";
  n.Received = r.Direction == TransferItem::kIncoming;
  n.Sender = BareJidOf(r.Sender);
  n.Receiver = BareJidOf(r.Receiver);
  n.SessionKind = r.Type == 3 ? 2 : 0;
  n.SessionId = TransferSessionId(r, own);
  // This id is derived from the transfer, not from a chat message. The notice's buttons carry it
  // too, so a click reports the same id as the notice.
  n.MessageId = u"MsgId" + r.Id;
  // Microseconds are cut to whole seconds: 1500000 becomes 1.
  n.Time = r.CreateDate.utc().timestamp().epochMicroseconds() / 1000000;
  n.Percent = percent;
  n.Info = CString::Formatted(
      u"<fileinfo id='%s' name='%s' size='%f' path='%s' sender='%s' receiver='%s' time='%f' type='%d' "
      u"state='%d' stage='%d' result='%d' />",
      EscapeAttr(r.Id), EscapeAttr(r.Name), static_cast<double>(r.Size), EscapeAttr(r.FilePath),
      EscapeAttr(r.Sender), EscapeAttr(r.Receiver), static_cast<double>(n.Time), r.Type, r.State,
      r.Stage, r.Result);
  const CString a = n.MessageId;
  const CString& b = r.Id;
  // Keeps the bar's place in the layout while nothing is being transferred.
  const CString empty = u"<DIV class=\"div_file_progress\"></DIV>";
  auto fn = [](const CString& inner) { return u"<DIV class=\"div_file_function\">" + inner + u"</DIV>"; };
  auto result = [](const char16_t* text) { return CString(u"<DIV class=\"div_file_result\">") + text + u"</DIV>"; };
  CString part;
  bool any = true;
  if (n.Received) {
    if (r.Stage == 0) {
      part = empty + fn(Button(u"btnsave", u"保存", a, b) + Button(u"btnsaveas", u"另存为", a, b) +
                        Button(u"btncancel", u"拒绝", a, b, kRedStyle));
    } else if (r.Stage == 6 || (r.Stage == 7 && r.Result == 1)) {
      // Stage 7 with result 1 is drawn as a running download, though its bar uses the record's own
      // progress. Stage 7 with another result falls to the next branch and reads as refused.
      part = Progress(r.Stage == 6 ? percent : TransferPercent(r)) +
             fn(CString(u"下载中...") + Button(u"btncancel", u"取消", a, b, u"float:right;"));
    } else if (r.Stage == 7) {
      part = empty + fn(CString(u"已拒绝") + Button(u"btnrereceive", u"重新下载", a, b));
    } else if (r.Stage == 8) {
      part = r.Result == 1   ? fn(Button(u"btnforward", u"转发", a, b) + Button(u"btnopen", u"打开", a, b) +
                                  Button(u"btnopendir", u"打开文件夹", a, b))
             : r.Result == 3 ? result(u"取消接收文件")
                             : result(u"文件接收失败");
    } else {
      any = false;
    }
  } else {
    if (r.Stage == 1) {
      part = empty + fn(CString(u"向对方发送文件") + Button(u"btnrefuse", u"取消", a, b));
    } else if (r.Stage == 6) {
      part = Progress(percent) + fn(CString(u"发送中...") + Button(u"btncancel", u"暂停", a, b) +
                                    Button(u"btnrefuse", u"取消", a, b));
    } else if (r.Stage == 7) {
      // A stopped upload keeps its bar at the point reached and offers to continue.
      part = Progress(TransferPercent(r)) +
             fn(Button(u"btnresend", u"继续发送", a, b) + Button(u"btnrefuse", u"取消", a, b, u"right:5px;"));
    } else if (r.Stage == 8) {
      part = r.Result == 1   ? fn(Button(u"btnforward", u"转发", a, b) + Button(u"btnopen", u"打开", a, b) +
                                  Button(u"btnopendir", u"打开文件夹", a, b))
             : r.Result == 3 ? result(u"已取消")
                             : result(u"发送文件失败");
    } else {
      any = false;
    }
  }
  // Cleared first because a caller may reuse the notice; otherwise a stage without a card would
  // keep the previous HTML.
  n.Html.Empty();
  if (!any) return;
  n.Html = CString::Formatted(
      u"<DIV class=\"div_file_send\" id=\"%s\"><DIV class=\"div_file_img\" style=\"background-image: url('%s')\"></DIV>"
      u"<DIV class=\"div_file_info\">%s%s</DIV></DIV>",
      EscapeAttr(r.Id), CssUrl(FileTypeIconPath(r.Name)), NameAndSize(r.Name, FormatFileSize(r.Size)), part);
}

bool BuildFileTransferNoticeById(const CString& transferId, FileTransferNotice& notice) {
  TransferItem r;
  if (!Record(transferId, r)) return false;
  // No running percentage is known here, so a stage 6 notice starts with an empty bar.
  BuildFileTransferNotice(r, notice, 0);
  return true;
}

CString GetItemFullPath(const CString& msgId, const CString& itemId) {
  return LocalInfo(msgId, itemId, u"FullPath");
}

bool GetItemFileName(const CString& msgId, const CString& itemId, CString& name) {
  const CString path = GetItemFullPath(msgId, itemId);
  // The name is written even when the result is false; it is then empty, as for a path that ends
  // in a separator.
  name = FileName(path);
  return !path.IsEmpty() && !name.IsEmpty();
}
