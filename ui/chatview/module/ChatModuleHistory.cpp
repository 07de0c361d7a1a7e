// Showing messages: the first page, older pages by "more", time bars, live messages,
// file-transfer notices, the unread state, @-reminders and the three tabs.

#include <Poco/Timespan.h>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <limits>

#include "core/log/Log.h"
#include "im/ctrl/ICtrl_Im.h"
#include "im/storage/IStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/TickCount.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/SessionRecords.h"
#include "ui/chatview/fragments/FileLists.h"
#include "ui/chatview/fragments/MessageHtml.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/chatview/module/HistoryPieces.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIUtilities.h"

using namespace history_pieces;

namespace {

constexpr int kFirstOlder = 5;
constexpr int kMorePage = 20;
// While messages stream in, the read receipt and the tab's unread mark follow them at
// most this often: each costs a "processed" notice to the server, a store write and a
// repaint of the tab, where the page itself takes the new messages every 50 ms.
constexpr int64_t kMarkPaceMs = 50;

std::function<void(const CString&, int)> g_tabRefresher;

CString Lower(const CString& text) {
  CString out = text;
  for (int i = 0; i < out.GetLength(); ++i) {
    const char16_t c = out[i];
    if (c >= u'A' && c <= u'Z') out.SetAt(i, static_cast<char16_t>(c - u'A' + u'a'));
  }
  return out;
}

const CString& OwnJid() { return CurrentLoginInfo().BareJid; }

}  // namespace

namespace history_pieces {

CString TimeBar(int64_t time) {
  CString text;
  FormatMessageTime(time, text);
  return CString::Formatted(u"<div id = imtab_time class = \"imtab_time\">%s</div>", text);
}

CString MoreLink(const char16_t* id) {
  return CString::Formatted(
      u"<div id = %s Class = \"imtab_more\" onclick=\"getMoreBtnClick(this);\">查看更多</div>", id);
}

bool BarDue(int64_t& clock, int64_t time, bool first) {
  if (first || (time - clock) / 60 >= kBarGapMinutes) {
    clock = time;
    return true;
  }
  return false;
}

}  // namespace history_pieces

void SetChatTabRefresher(std::function<void(const CString&, int)> refresh) {
  g_tabRefresher = std::move(refresh);
}

int64_t MessageEpoch(const ImMsg& msg) { return msg.DateTime.timestamp().epochTime(); }

void CChatModule_IM::LoadFirstPage() {
  std::vector<ImMsg> taken;
  ShowUnreadFromSender(sessionId_, taken, 1);
  const CString& own = OwnJid();
  for (const ImMsg& msg : taken) {
    CheckMention(msg);
    if (msg.From != own) {
      unread_ = 1;
      break;
    }
  }
  anchor_ = Poco::LocalDateTime();
  for (const ImMsg& msg : taken) {
    if (msg.DateTime < anchor_) anchor_ = msg.DateTime;
  }
  // Without a main window nothing is handed over, and the page still shows the
  // stored history up to now.
  if (firstLoadPending_) ReloadView();
}

void CChatModule_IM::QueryOlder(const Poco::LocalDateTime& before, int offset, int count,
                                std::vector<ImMsg>& out) {
  if (!store_) return;
  const Poco::LocalDateTime time = before - Poco::Timespan(1);
  if (tab_ == kTabAll) {
    store_->GetPage(sessionId_, time, out, offset, count, 1);
  } else {
    store_->GetPageByType(sessionId_, time, out, tab_ == kTabFiles ? u"File" : u"Image", offset,
                          count, 1);
  }
}

void CChatModule_IM::AppendHistory(const std::vector<ImMsg>& newestFirst, CString& html) {
  bool first = true;
  for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
    if (BarDue(historyBarClock_, MessageEpoch(*it), first)) html += TimeBar(MessageEpoch(*it));
    FetchMissingPictures(*it);
    html += BuildMessageHtml(*it);
    first = false;
  }
}

void CChatModule_IM::ReloadView() {
  CString html;
  std::vector<ImMsg> older;
  QueryOlder(anchor_, 0, kFirstOlder, older);
  historyCount_ = static_cast<int>(older.size());
  if (historyCount_ == kFirstOlder) html += MoreLink(u"gethistory");
  if (!older.empty()) historyBarClock_ = MessageEpoch(older.back());
  AppendHistory(older, html);
  if (!older.empty()) html += kHistoryMarker;
  std::vector<ImMsg> newer;
  if (store_) {
    constexpr int kAll = std::numeric_limits<int>::max();  // every message since the anchor
    if (tab_ == kTabAll) {
      store_->GetPage(sessionId_, anchor_, newer, 0, kAll, 0);
    } else {
      store_->GetPageByType(sessionId_, anchor_, newer, tab_ == kTabFiles ? u"File" : u"Image",
                            0, kAll, 0);
    }
  }
  bool first = older.empty();
  for (const ImMsg& msg : newer) {
    if (BarDue(historyBarClock_, MessageEpoch(msg), first)) html += TimeBar(MessageEpoch(msg));
    FetchMissingPictures(msg);
    html += BuildMessageHtml(msg);
    first = false;
  }
  viewer_.ClearContent();
  viewer_.AppendMessage(html);
  ShowPendingReminders();
}

void CChatModule_IM::OnGetMore(const CString& linkId) {
  if (linkId == u"getdescim" || linkId == u"getescim") {
    OnLocatedMore(linkId == u"getescim");
    return;
  }
  if (linkId != u"gethistory") return;
  std::vector<ImMsg> older;
  QueryOlder(anchor_, historyCount_, kMorePage, older);
  historyCount_ += static_cast<int>(older.size());
  CString html;
  if (static_cast<int>(older.size()) == kMorePage) html += MoreLink(u"gethistory");
  AppendHistory(older, html);
  viewer_.ReplaceElementById(u"gethistory", html, true);
}

void CChatModule_IM::CheckMention(const ImMsg& msg) {
  if (GetSessionKind(msg.FromAs) != 1) return;
  CString text;
  for (const ImMsgItem& item : msg.CItems) {
    auto type = item.find(kAttrType);
    auto value = item.find(kAttrText);
    if (type != item.end() && type->second == kItemText && value != item.end()) text += value->second;
  }
  const CString own = GetDisplayName(OwnJid());
  if (own.IsEmpty() || text.Find(u"@" + own) < 0) return;
  text.Replace(u"\r\n", u"");
  text.Replace(u"\r", u"");
  text.Replace(u"\n", u"");
  reminders_.push_back(
      {msg.Id, CString::Formatted(u"[有人@我] %s:%s", GetDisplayName(msg.From), text)});
}

void CChatModule_IM::ShowPendingReminders() {
  for (const Reminder& r : reminders_) viewer_.ShowAtReminder(r.id, r.text);
  reminders_.clear();
}

void CChatModule_IM::ShowIM(const ImMsg& msg) {
  const CString& own = OwnJid();
  const bool liveView = tab_ == kTabAll && !locatedShown_;
  // Shown in the chat the user looks at: read at once, no unread mark on its tab.
  const bool seen = liveView && ShownToUser();
  if (msg.GetDirection() != ImMsg::kSent && msg.MsgType != 3) {
    if (!seen) {
      // Not seen: a receipt still waiting would mark this one read along with the others.
      markReadDue_ = false;
      RefreshTabSoon();
    }
    CheckMention(msg);
    if (liveView) {
      viewer_.ShowReminder();
      ShowPendingReminders();
    }
  }
  if (!unread_ && msg.From != own) unread_ = 1;
  if (!liveView) return;  // stored only; shown when the all-messages page is rebuilt
  CString html;
  if (BarDue(liveBarClock_, MessageEpoch(msg), false)) html += TimeBar(MessageEpoch(msg));
  html += BuildMessageHtml(msg);
  viewer_.AppendMessage(html);
  if (msg.GetDirection() == ImMsg::kSent) viewer_.ScrollToBottom();
  if (!IsWindow(window_)) {
    Logger::Instance().Log(Logger::kWarning, u"CChatModule_IM::ShowIM ClearFormDataError id:%s",
                           sessionId_);
  }
  if (seen) MarkReadSoon();
}

bool CChatModule_IM::ShownToUser() const {
  const CDialog* form = CDialog::FromHandle(window_);
  return form && form->IsWindowVisible() && form->IsActiveWindow();
}

CString MakeNoticeLinks(const CString& input) {
  CString text = input;
  text.Replace(u"<!--mark-->", u"");
  text.Replace(u"<!---->", u"");
  CString lower = Lower(text);
  for (const char16_t* prefix : {u"http://", u"https://", u"ftp://", u"www."}) {
    const CString p(prefix);
    int from = 0;
    for (int at; (at = lower.Find(p, from)) >= 0;) {
      from = at + 1;
      // Inside a tag, or already the text of an anchor: left alone.
      const int lt = lower.Left(at).ReverseFind(u'<');
      const int gt = lower.Left(at).ReverseFind(u'>');
      if (lt > gt) continue;
      const int nextTag = lower.Find(u'<', at);
      if (nextTag >= 0 && lower.Mid(nextTag, 4) == u"</a>") continue;
      int end = at;
      while (end < text.GetLength()) {
        const char16_t c = text[end];
        if (c >= 128 || c == u' ' || c == u'"' || c == u'<') break;
        ++end;
      }
      const CString link = text.Mid(at, end - at);
      if (link.GetLength() <= p.GetLength()) continue;
      const CString anchor = CString::Formatted(u"<a href=\"%s\">%s</a>", link, link);
      text = text.Left(at) + anchor + text.Mid(end);
      lower = lower.Left(at) + Lower(anchor) + lower.Mid(end);
      from = at + link.GetLength() + 15;
    }
  }
  return text;
}

void CChatModule_IM::ShowRuvMessage(const RuvMessage& notice) {
  const CString& own = OwnJid();
  if (!unread_ && notice.From != own) unread_ = 1;
  if (tab_ == kTabFiles && notice.Kind != u"FILE") return;
  if (tab_ == kTabImages && notice.Kind != u"IMG") return;
  CString name;
  if (!notice.From.IsEmpty()) {
    if (GetSessionKind(notice.From) == 2) {
      name = GetPublicAccountName(notice.From);
    } else if (auto* org = GetModule<ICtrl_Org>(); org && org->GetMember(notice.From)) {
      name = GetDisplayName(notice.From);
    } else {
      const int at = notice.From.Find(u'@');
      name = at < 0 ? notice.From : notice.From.Left(at);
    }
  }
  CString time;
  FormatMessageTime(notice.Time, time);
  CString header;
  if (!name.IsEmpty()) {
    const char16_t* color = notice.From == own ? u"#008040" : u"#0000ff";
    header = CString::Formatted(
        u"<DIV style=\"font-family:微软雅黑;font-size:10pt;color:%s;\">%s</DIV>", color,
        EscapeHtml(name) + u"  " + time);
  } else {
    header = CString::Formatted(
        u"<DIV style=\"font-family:微软雅黑;font-size:10pt;color:#505050;\">%s</DIV>", time);
  }
  CString body = notice.Text;
  if (body.Find(u"</div>") < 0 && body.Find(u"</DIV>") < 0) {
    body.Replace(u"\r\n", u"<BR />");
    body.Replace(u"\r", u"<BR />");
    body.Replace(u"\n", u"<BR />");
    body = CString::Formatted(
        u"<DIV style=\"font-family:微软雅黑;font-size:10pt;color:#000000;\">%s</DIV>", body);
  }
  body = MakeNoticeLinks(body);
  viewer_.AppendMessage(header + body);
  if (!IsWindow(window_)) {
    Logger::Instance().Log(Logger::kWarning, u"CChatModule_IM::ShowIM ClearFormDataError id:%s",
                           sessionId_);
  }
}

void CChatModule_IM::MarkReadSoon() {
  markReadDue_ = true;
  MarksSoon();
}

void CChatModule_IM::RefreshTabSoon() {
  if (!g_tabRefresher) return;
  const int64_t now = SteadyMilliseconds();
  // The first after a quiet spell marks the tab at once.
  if (!marksTimerSet_ && (lastMarksMs_ < 0 || now - lastMarksMs_ >= kMarkPaceMs)) {
    lastMarksMs_ = now;
    g_tabRefresher(sessionId_, 4);
    return;
  }
  tabRefreshDue_ = true;
  MarksSoon();
}

void CChatModule_IM::MarksSoon() {
  if (marksTimerSet_) return;
  marksTimerSet_ = true;
  const int64_t wait =
      lastMarksMs_ < 0 ? 0
                       : std::max<int64_t>(0, kMarkPaceMs - (SteadyMilliseconds() - lastMarksMs_));
  std::weak_ptr<CChatModule_IM*> weak = self_;
  // At the end of the turn at the soonest: the messages of a burst shown meanwhile are
  // read with one "processed" notice and one tab refresh.
  QTimer::singleShot(static_cast<int>(wait), [weak] {
    auto alive = weak.lock();
    if (!alive || !*alive) return;
    (*alive)->RunMarks();
  });
}

void CChatModule_IM::RunMarks() {
  marksTimerSet_ = false;
  lastMarksMs_ = SteadyMilliseconds();
  const bool read = markReadDue_;
  const bool tab = tabRefreshDue_;
  markReadDue_ = false;
  tabRefreshDue_ = false;
  if (read && unread_) {
    MarkRead();  // refreshes the tab
  } else if (tab && g_tabRefresher) {
    g_tabRefresher(sessionId_, 4);
  }
}

void CChatModule_IM::MarkRead() {
  if (!unread_) return;
  if (im_) im_->MarkRead(sessionId_);
  unread_ = 0;
  if (g_tabRefresher) g_tabRefresher(sessionId_, 4);
}

void HideAllChatReminders() {
  for (auto& [id, module] : g_ChatModules) {
    if (module->HasUnread()) {
      module->SetUnread(0);
      if (g_tabRefresher) g_tabRefresher(id, 4);
    }
    module->Viewer().HideReminder();
  }
}

void MarkChatUnread(const CString& sessionId, int flag) {
  CChatModule_IM* chat = FindChatModule(sessionId);
  if (!chat) return;
  if (flag) {
    chat->SetUnread(1);
    if (g_tabRefresher) g_tabRefresher(sessionId, 4);
    return;
  }
  if (chat->HasUnread()) {
    chat->SetUnread(0);
    if (g_tabRefresher) g_tabRefresher(sessionId, 4);
  }
  chat->Viewer().HideReminder();
}

namespace {

// What the album or the file list puts in at once: a few screens of it.
constexpr size_t kListPart = 200;
// Rows read from the store at a time for it.
constexpr int kListRead = 250;

// Later than any time a stored message can have.
const Poco::LocalDateTime& ListNewestBound() {
  static const Poco::LocalDateTime bound(0, Poco::DateTime(9999, 12, 31, 23, 59, 59, 999, 999),
                                         false);
  return bound;
}

}  // namespace

// The next older rows of the list's kind, put in front of those read (oldest first).
void CChatModule_IM::ReadOlderList() {
  std::vector<ImMsg> page;
  if (store_ && !listEnd_) {
    store_->GetPageByType(sessionId_, ListNewestBound(), page, listImages_ ? u"Image" : u"File",
                          listRead_, kListRead, 1);
  }
  listEnd_ = page.size() < static_cast<size_t>(kListRead);
  listRead_ += static_cast<int>(page.size());
  std::vector<ImMsg> older;
  older.reserve(page.size() + listOlder_.size());
  for (auto it = page.rbegin(); it != page.rend(); ++it) {
    if (listIds_.insert(it->Id).second) older.push_back(std::move(*it));
  }
  std::move(listOlder_.begin(), listOlder_.end(), std::back_inserter(older));
  listOlder_ = std::move(older);
}

// The newest part of the list's messages not yet shown, taken off them: kListPart
// messages, and those beside them under the same label, so that no day's or month's
// group is split between two parts. Reads from the store what that needs.
std::vector<ImMsg> CChatModule_IM::TakeListPart() {
  size_t first = 0;
  for (;;) {
    if (listOlder_.size() <= kListPart && !listEnd_) {
      ReadOlderList();
      continue;
    }
    first = listOlder_.size() > kListPart ? listOlder_.size() - kListPart : 0;
    if (first > 0) {
      const CString label = ListLabel(listOlder_[first], listImages_);
      while (first > 0 && ListLabel(listOlder_[first - 1], listImages_) == label) --first;
    }
    // The oldest group read may go on in rows not read yet.
    if (first > 0 || listEnd_) break;
    ReadOlderList();
  }
  std::vector<ImMsg> part(
      std::make_move_iterator(listOlder_.begin() + static_cast<std::ptrdiff_t>(first)),
      std::make_move_iterator(listOlder_.end()));
  listOlder_.erase(listOlder_.begin() + static_cast<std::ptrdiff_t>(first), listOlder_.end());
  return part;
}

void CChatModule_IM::SwitchTab() {
  const int kind = GetSessionKind(sessionId_);
  int tab;
  if (DuiGetCheckState(rdbAll_) == 1) {
    tab = kTabAll;
  } else if (DuiGetCheckState(rdbFile_) == 1) {
    tab = kTabFiles;
  } else if (DuiGetCheckState(rdbImage_) == 1) {
    tab = kTabImages;
  } else {
    DuiSetCheckState(rdbAll_, 1);
    tab = kTabAll;
  }
  if ((kind == 1 || kind == 3) && g_ChatSidePanel) g_ChatSidePanel(sessionId_, tab == kTabAll);
  if (tab == tab_) return;
  tab_ = tab;
  listOlder_.clear();
  listIds_.clear();
  listEnd_ = true;
  if (tab == kTabAll) {
    LeaveReadOnlyView();
    viewer_.LocationToPage(u"ALLMSG");
  } else {
    EnterReadOnlyView();
    viewer_.LocationToPage(tab == kTabFiles ? u"FILEMANAGE" : u"IMGSHOW");
  }
  viewer_.SetLoadedState(0);
}

void CChatModule_IM::ReplaceMessageElement(const CString& id, const CString& html) {
  if (tab_ == kTabAll) viewer_.ReplaceElementById(id, html, false);
}

void CChatModule_IM::OnPageLoaded(const CString& mode) {
  OnViewerLoaded();
  if (mode == u"ALLMSG") {
    if (locatedShown_) {
      firstLoadPending_ = 0;  // a chat opened at a message: its first page is this one
      viewer_.ClearContent();
      viewer_.AppendMessage(locatedHtml_);
      viewer_.AppendSearchReminder();
      return;
    }
    MarkRead();
    if (firstLoadPending_) {
      firstLoadPending_ = 0;  // the first page was queued before the page loaded
      return;
    }
    viewer_.ShowLoadingImage();
    ReloadView();
  } else if (mode == u"IMGSHOW" || mode == u"FILEMANAGE") {
    // The newest part first, the rest as the user scrolls up to it: a list of thousands
    // built and put in at once holds the first frame for seconds.
    const bool images = mode == u"IMGSHOW";
    viewer_.ShowLoadingImage();
    listOlder_.clear();
    listIds_.clear();
    listImages_ = images;
    listRead_ = 0;
    listEnd_ = false;
    CString html;
    while (html.IsEmpty() && (!listOlder_.empty() || !listEnd_)) {
      const std::vector<ImMsg> part = TakeListPart();
      if (images) {
        html = BuildImageListHtml(part);
      } else {
        BuildFileListHtml(part, html);
      }
    }
    if (html.IsEmpty()) {
      html = images ? u"<div class=\"div_image_show_none\"></div>"
                    : u"<div class=\"div_file_manage_none\"></div>";
    }
    viewer_.ClearContent();
    viewer_.AppendMessage(html);
    if (!images) viewer_.InitFileManage();
    viewer_.SetListMore(!listOlder_.empty() || !listEnd_);
  }
}

void CChatModule_IM::OnListTop(const CString& mode) {
  const bool images = mode == u"IMGSHOW";
  if ((listOlder_.empty() && listEnd_) || images != listImages_ ||
      tab_ != (images ? kTabImages : kTabFiles) || (!images && mode != u"FILEMANAGE")) {
    return;
  }
  const std::vector<ImMsg> part = TakeListPart();
  viewer_.PrependList(images ? BuildImageListHtml(part) : BuildFileListGroupsHtml(part),
                      !listOlder_.empty() || !listEnd_);
}

void CChatModule_IM::OnMessageUpdated(const ImMsg& msg) {
  if (msg.SessionId == sessionId_) viewer_.ReplaceElementById(msg.Id, BuildMessageHtml(msg), false);
}

void CChatModule_IM::OnSendFailed(const ImMsg& msg) {
  if (msg.SessionId == sessionId_) viewer_.SetSendState(msg.Id, u"failed");
}

void CChatModule_IM::OnSendConfirmed(const ImMsg& msg) {
  if (msg.SessionId != sessionId_) return;
  viewer_.SetSendState(msg.Id, CString());
  DropFailureNotice(msg.Id);
}

void CChatModule_IM::DropFailureNotice(const CString& msgId) {
  // The server has the message: a notice offering to send it again would send it twice.
  const CString noticeId = SendFailureNoticeId(msgId);
  if (store_) store_->Delete(sessionId_, noticeId);
  viewer_.ReplaceElementById(noticeId, CString(), false);
}

void CChatModule_IM::FetchMissingPictures(const ImMsg& msg) {
  if (!im_) return;
  for (const ImMsgItem& item : msg.CItems) {
    if (GetItemValue(kAttrType, item) != kItemImage) continue;
    im_->FetchMissingPictures(msg);
    return;
  }
}

void CChatModule_IM::RetryPictures(const CString& msgId) {
  ImMsg msg;
  if (!im_ || !store_ || !store_->Get(sessionId_, msgId, msg)) return;
  // Drawn again so that it shows loading until the fetch ends.
  if (im_->FetchMissingPictures(msg)) OnMessageUpdated(msg);
}
