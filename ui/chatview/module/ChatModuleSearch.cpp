// Search in the conversation: the search box in the title area, the result list over
// the history (300 ms after the last key, the 20 newest hits), and the located view:
// the found message with the messages around it, paged older and newer.

#include <algorithm>

#include "core/module/ModuleRegistry.h"
#include "core/text/LocalDateTimes.h"
#include "im/storage/IStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/chatview/checks/ChatChecks.h"
#include "ui/chatview/fragments/MessageHtml.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/chatview/module/HistoryPieces.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIUtilities.h"

using namespace history_pieces;

namespace {

constexpr UINT_PTR kSearchTimer = 20012;
constexpr UINT_PTR kHoverTimer = 20013;
constexpr int kSearchDelayMs = 300;
constexpr int kHoverCheckMs = 100;
constexpr int kMaxHits = 20;
constexpr int kLocatedFirst = 3;
constexpr int kLocatedPage = 20;
// Room for 16 Latin letters or 8 CJK characters, as Units counts them.
constexpr int kSearchUnits = 16;
constexpr char16_t kSearchHint[] = u"搜索：会话内容";

// The sender as the result list names it.
CString SenderName(const CString& from) {
  // Public accounts are told by their id and named first; then come known members. For the rest
  // the part before the @ serves, so bob@host shows as bob, and an id without @ is shown whole.
  if (from.Find(u"wypublic") >= 0 && from.Find(u'~') < 0 && from.Find(u"riduzezezozo") < 0) {
    return GetPublicAccountName(from);
  }
  if (auto* org = GetModule<ICtrl_Org>(); org && org->GetMember(from)) return GetDisplayName(from);
  const int at = from.Find(u'@');
  return at < 0 ? from : from.Left(at);
}

// Each UTF-16 unit above 255 counts two, so "ab" and one CJK character make 4, and a character
// stored as a surrogate pair also counts 4.
int Units(const CString& text) {
  int n = 0;
  for (int i = 0; i < text.GetLength(); ++i) n += text[i] > 255 ? 2 : 1;
  return n;
}

}  // namespace

void CChatModule_IM::OnSearchOpen() { OpenSearchBox(); }
void CChatModule_IM::OnSearchClose() { CloseSearch(); }

void CChatModule_IM::OpenSearchBox() {
  DuiSetVisible(function_, false);
  DuiSetVisible(search_, true);
  DuiSetFocus(edtSearch_);
}

// Returns 1 when the message belonged to the search and 0 to let others handle it. What wParam
// holds depends on msg: an element, a DUINotify or a timer id, so the cast element may be used
// only in the edit cases.
int CChatModule_IM::OnSearchMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
  CDialog* window = CDialog::FromHandle(window_);
  switch (msg) {
    case DUISM_EDITSETFOCUS: {
      if (!element || element != edtSearch_) return 0;
      const CString text = DuiGetText(edtSearch_);
      // Coming back to a box that still holds text searches at once, without the timer's delay.
      if (!text.IsEmpty()) {
        searchText_ = text;
        RunSearch();
      } else {
        DuiSetVisible(btnSearchClose_, true);
        DuiSetHintText(edtSearch_, CString());
        DuiSetFocus(edtSearch_);
      }
      return 1;
    }
    case DUISM_EDITKILLFOCUS:
      if (!element || element != edtSearch_) return 0;
      // Only an empty box closes the search on losing focus; with text in it the results must
      // stay, since clicking a result also takes the focus away.
      if (DuiGetText(edtSearch_).IsEmpty()) CloseSearch();
      return 1;
    case DUISM_EDITCHANGE:
      if (!element || element != edtSearch_) return 0;
      // The search text is kept within 16 units (a CJK character counts two); the
      // caption is touched only when it is longer, so typing keeps its cursor.
      if (Units(DuiGetText(edtSearch_)) > kSearchUnits) {
        FitTextToElement(edtSearch_, DuiGetText(edtSearch_), kSearchUnits, CString(),
                         fittedSearchText_);
      } else {
        fittedSearchText_ = DuiGetText(edtSearch_);
      }
      // Each change sets the same timer id again, which restarts the wait, so a search runs only
      // after typing pauses.
      if (window) window->SetTimer(kSearchTimer, kSearchDelayMs);
      return 1;
    case DUISM_LISTNOTIFY: {
      const auto* notify = reinterpret_cast<const DUINotify*>(wParam);
      if (!notify || !lisSearchResult_ || notify->pList != lisSearchResult_) return 0;
      OnSearchListNotify(*notify);
      return 1;
    }
    case WM_TIMER:
      if (wParam == kSearchTimer) {
        OnSearchTimer();
        return 1;
      }
      if (wParam == kHoverTimer) {
        CheckHover();
        return 1;
      }
      return 0;
    default:
      (void)lParam;
      return 0;
  }
}

void CChatModule_IM::OnSearchTimer() {
  // The timer repeats until killed; left running, it would search again every 300 ms.
  if (CDialog* window = CDialog::FromHandle(window_)) window->KillTimer(kSearchTimer);
  searchText_ = DuiGetText(edtSearch_);
  if (!searchText_.IsEmpty()) {
    RunSearch();
    return;
  }
  // Emptying the text brings back the history and the input but leaves the search box open for
  // more typing; CloseSearch is what hides the box.
  fittedSearchText_.Empty();
  HideSearchResults();
  LeaveReadOnlyView();
  DuiSetVisible(toolbarMore_, true);
  DuiSetVisible(staMove_, true);
}

void CChatModule_IM::HideSearchResults() {
  // The history is shown again only if the result list had replaced it, so calling this without
  // results changes nothing.
  if (!DuiIsVisible(searchResult_)) return;
  DuiSetVisible(searchResult_, false);
  DuiSetVisible(hdoShow_, true);
}

void CChatModule_IM::RunSearch() {
  if (!DuiIsVisible(searchResult_)) {
    DuiSetVisible(function_, false);
    DuiSetVisible(searchResult_, true);
    DuiSetVisible(hdoShow_, false);
  }
  EnterReadOnlyView();
  DuiSetVisible(toolbarMore_, false);
  DuiSetVisible(staMove_, false);
  // Must come before the rows are removed: hoveredRow_ points at one of them and would be left
  // dangling.
  EndHover();
  DuiSetRedraw(lisSearchResult_, false);
  DuiRemoveAllItems(lisSearchResult_);
  std::vector<ImMsg> hits;
  if (store_) store_->SearchTextPage(searchText_, hits, sessionId_, 0, kMaxHits);
  for (const ImMsg& msg : hits) {
    // The message id becomes the row's name, and OnSearchListNotify reads it back to find the
    // message for the clicked row.
    ISkinObjResBase* row = DuiGetItem(lisSearchResult_, DuiInsertItem(lisSearchResult_, 0, msg.Id));
    if (!row) continue;
    ISkinObjResBase* name = DuiFindChild(row, u"StaName", true);
    DuiSetText(name, SenderName(msg.From));
    DuiSetText(DuiFindChild(row, u"StaDescribe", true), GetMsgSummaryText(msg));
    CString time;
    FormatMessageTime(MessageEpoch(msg), time);
    DuiSetText(DuiFindChild(row, u"StaTime", true), time);
    FitElementWidthToText2(name);
    DuiRelayout(row);
  }
  DuiSetRedraw(lisSearchResult_, true);
  DuiRelayout(lisSearchResult_);
  // Rows are counted, not hits, as a hit whose row could not be made was skipped. Without a store
  // there are none, and the no-match notice shows.
  const bool any = DuiGetCount(lisSearchResult_) > 0;
  DuiSetVisible(noMatch_, !any);
  DuiSetVisible(lisSearchResult_, any);
}

void CChatModule_IM::OnSearchListNotify(const DUINotify& notify) {
  if (notify.eDuiMsgId == DUILIST_HOVER && notify.pItem) {
    // Takes the button off the previous row first, so that only one row shows it at a time.
    EndHover();
    DuiSetVisible(DuiFindChild(notify.pItem, u"BtnCheck", true), true);
    hoveredRow_ = notify.pItem;
    if (CDialog* window = CDialog::FromHandle(window_)) window->SetTimer(kHoverTimer, kHoverCheckMs);
    return;
  }
  if (notify.eDuiMsgId == DUILIST_CHILDCLICK && notify.pItem && notify.childName == u"BtnCheck") {
    ImMsg found;  // a message gone from the store leaves the time at now
    const CString id = DuiGetItemName(notify.pItem);
    if (store_) store_->Get(sessionId_, id, found);
    LocateAt(found.DateTime, id);
  }
}

// Runs on the hover timer and takes the button away once the cursor has left the row. The right
// and bottom edges count as outside, so a row and the one touching it never both claim the cursor.
void CChatModule_IM::CheckHover() {
  if (!hoveredRow_) return;
  const POINT cursor = DuiGetCursorPos();
  const RECT r = DuiGetScreenRect(hoveredRow_);
  if (cursor.x < r.left || cursor.x >= r.right || cursor.y < r.top || cursor.y >= r.bottom) {
    EndHover();
  }
}

void CChatModule_IM::EndHover() {
  if (!hoveredRow_) return;
  DuiSetVisible(DuiFindChild(hoveredRow_, u"BtnCheck", true), false);
  hoveredRow_ = nullptr;
  if (CDialog* window = CDialog::FromHandle(window_)) window->KillTimer(kHoverTimer);
}

void CChatModule_IM::CloseSearch() {
  if (DuiIsVisible(search_)) DuiSetVisible(search_, false);
  if (!DuiIsVisible(function_)) DuiSetVisible(function_, true);
  DuiSetVisible(btnSearchClose_, false);
  DuiSetText(edtSearch_, CString());
  DuiSetHintText(edtSearch_, kSearchHint);
  EndHover();
  HideSearchResults();
  // The other tabs stay read-only; only the all-messages tab has the input back after a search.
  if (tab_ == kTabAll) LeaveReadOnlyView();
  DuiSetVisible(toolbarMore_, true);
  DuiSetVisible(staMove_, true);
  // The history has to be rebuilt only if the located view took its place. The flag is cleared
  // before the reload so that the chat no longer counts as located while it loads.
  if (locatedShown_) {
    locatedShown_ = 0;
    ReloadView();
  }
}

void CChatModule_IM::LocateAt(const Poco::LocalDateTime& time, const CString& msgId) {
  // Time and id must be stored before ShowLocatedView, which reads both; the later pages are also
  // counted from this time.
  locatedTime_ = time;
  locatedId_ = msgId;
  locatedShown_ = 1;
  ShowLocatedView();
}

// Messages of the located time stored after the located one (its place in the page of
// that time, newest first; 0 when it is not found), and how many have that time: the
// located view's pages start beside the message itself.
void CChatModule_IM::PlaceLocatedMessage(int& storedAfter, int& atTime) {
  storedAfter = atTime = 0;
  if (!store_) return;
  const int64_t time = LocalDateTimeToTimestamp(locatedTime_);
  // Without an id there is nothing to look for: storedAfter stays 0 and the view starts at the
  // newest message of that time.
  bool found = locatedId_.IsEmpty();
  // The first pass goes back from the time and finds the message's place; the second goes forward
  // and counts the messages that share the time.
  for (int before = 1; before >= 0; --before) {
    std::vector<ImMsg> page;
    for (int offset = 0;; offset += kLocatedPage) {
      store_->GetPage(sessionId_, locatedTime_, page, offset, kLocatedPage, before);
      int i = 0;
      for (; i < static_cast<int>(page.size()); ++i) {
        const ImMsg& m = page[i];
        if (LocalDateTimeToTimestamp(m.DateTime) != time) break;
        if (before && !found && (m.Id == locatedId_ || m.Id == locatedId_ + u"MsgId")) {
          storedAfter = offset + i;
          found = true;
        }
        if (!before) ++atTime;
      }
      // Stops at the first message of another time or at a page that is not full. If 45 messages
      // share the time, offsets 0, 20 and 40 are read, and the third page ends the loop.
      if (i < static_cast<int>(page.size()) || static_cast<int>(page.size()) < kLocatedPage) break;
    }
  }
}

void CChatModule_IM::ShowLocatedView() {
  int storedAfter = 0, atTime = 0;
  PlaceLocatedMessage(storedAfter, atTime);
  std::vector<ImMsg> around;  // the located message and up to two before it, newest first
  if (store_) store_->GetPage(sessionId_, locatedTime_, around, storedAfter, kLocatedFirst, 1);
  // Both ways the pages go on from the time, past what is shown.
  locatedNewer_ = std::max(atTime - storedAfter, 0);
  locatedOlder_ = storedAfter + static_cast<int>(around.size());
  CString html;
  // Fewer than three messages means that nothing older is left, so no link is offered.
  if (static_cast<int>(around.size()) == kLocatedFirst) html += MoreLink(u"getdescim");
  // The page is newest first, so its last entry is the first one drawn; the time bars are counted
  // from there.
  if (!around.empty()) historyBarClock_ = MessageEpoch(around.back());
  bool first = true;
  for (auto it = around.rbegin(); it != around.rend(); ++it) {
    if (BarDue(historyBarClock_, MessageEpoch(*it), first)) html += TimeBar(MessageEpoch(*it));
    html += BuildMessageHtml(*it);
    first = false;
  }
  html += MoreLink(u"getescim");
  // Kept in a member because a switch of tab loads its page first and needs the HTML afterwards.
  locatedHtml_ = html;
  if (tab_ != kTabAll) {
    // The all-messages page shows the kept HTML once it has loaded.
    DuiSetCheckState(rdbAll_, 1);
    DuiSetCheckState(rdbFile_, 0);
    DuiSetCheckState(rdbImage_, 0);
    DuiSetText(toolbarMore_, u"全部消息 ▾");
    SwitchTab();
  } else {
    viewer_.ClearContent();
    viewer_.AppendMessage(locatedHtml_);
    viewer_.AppendSearchReminder();
  }
  HideSearchResults();
  // Changes nothing after a search, which is read-only already, but LocateMessageInChat can get
  // here with the input still open.
  EnterReadOnlyView();
  DuiSetVisible(toolbarMore_, false);
  DuiSetVisible(staMove_, false);
}

void CChatModule_IM::OnLocatedMore(bool newer) {
  if (!locatedShown_) return;
  std::vector<ImMsg> page;
  CString html;
  if (!newer) {
    if (store_) {
      store_->GetPage(sessionId_, locatedTime_, page, locatedOlder_, kLocatedPage, 1);
    }
    // Advances by what was really read, so the next page starts right after it: from 5, a full
    // page leads to 25.
    locatedOlder_ += static_cast<int>(page.size());
    // The new link goes in front of the older messages, because they are placed at the top and the
    // next page belongs above them. A page that is not full leaves the link out, which ends the
    // paging.
    if (static_cast<int>(page.size()) == kLocatedPage) html += MoreLink(u"getdescim");
    bool first = true;
    // Going back, pages come newest first and are drawn reversed; the newer pages below already
    // come in reading order.
    for (auto it = page.rbegin(); it != page.rend(); ++it) {
      if (BarDue(historyBarClock_, MessageEpoch(*it), first)) html += TimeBar(MessageEpoch(*it));
      html += BuildMessageHtml(*it);
      first = false;
    }
    viewer_.ReplaceElementById(u"getdescim", html, true);
    return;
  }
  if (store_) store_->GetPage(sessionId_, locatedTime_, page, locatedNewer_, kLocatedPage, 0);
  locatedNewer_ += static_cast<int>(page.size());
  bool first = true;
  for (const ImMsg& msg : page) {
    if (BarDue(historyBarClock_, MessageEpoch(msg), first)) html += TimeBar(MessageEpoch(msg));
    html += BuildMessageHtml(msg);
    first = false;
  }
  // The located view shows the messages around a hit, not the chat's own history: it
  // has no "以上是历史消息" marker.
  if (static_cast<int>(page.size()) == kLocatedPage) html += MoreLink(u"getescim");
  viewer_.ReplaceElementById(u"getescim", html, true);
}

void LocateMessageInChat(const CString& sessionId, const Poco::LocalDateTime& time,
                         const CString& msgId) {
  // A session with no chat module is passed over silently; nothing is opened for it.
  if (CChatModule_IM* chat = FindChatModule(sessionId)) chat->LocateAt(time, msgId);
}
