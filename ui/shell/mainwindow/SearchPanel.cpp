// The search panel: as the user types (300 ms after the last key), organisation
// members, chat rooms, public accounts and the local message history are searched and
// listed under header lines in place of the tab content.
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/LocalDateTimes.h"
#include "im/storage/IStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/ctrl/MemberCardHook.h"
#include "org/search/ISearch.h"
#include "org/search/SearchHit.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/skin/SkinSpareItems.h"
#include "session/records/GroupInfo.h"
#include "session/records/PublicAccountInfo.h"
#include "ui/chatview/checks/ChatChecks.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/ChatHooks.h"
#include "ui/shell/mainwindow/MainWindowAgents.h"

namespace {

constexpr int kLimit = 10;
// Four headers and their results.
constexpr int kMostLines = 4 * (kLimit + 1);
enum LineKind { kLineMember = 0, kLineRoom = 1, kLineMessage = 2, kLinePublic = 3, kLineHeader = 4 };

// The result lines are kept from one search to the next and refilled in place: making
// a line from its form for every line at every key was most of the time a key took.
// `used` counts the lines of the search being built; the lines past it are removed at
// its end.
int g_lineHeight = 0;  // a result line's height, as its form gives it

ISkinObjResBase* AddLine(ISkinObjResBase* list, const CString& key, int kind, int& used) {
  ISkinObjResBase* item = DuiGetItem(list, used);
  if (item) {
    DuiSetItemName(item, key);
    // A line that stays a header or stays a result keeps its parts and height; asking
    // for its height would lay the list out again at every line.
    const int before = DuiGetItemTag(item);
    if ((before == kLineHeader) == (kind == kLineHeader) && g_lineHeight > 0) {
      ++used;
      DuiSetItemTag(item, kind);
      return item;
    }
  } else {
    item = DuiGetItem(list, DuiInsertItem(list, 0, key));
    if (!item) return nullptr;
    if (g_lineHeight == 0) g_lineHeight = DuiGetRect(item).Height();
  }
  ++used;
  DuiSetItemTag(item, kind);
  ISkinObjResBase* header = DuiFindChild(item, u"UifConst", true);
  ISkinObjResBase* result = DuiFindChild(item, u"UifItemResult", true);
  DuiSetVisible(header, kind == kLineHeader);
  DuiSetVisible(result, kind != kLineHeader);
  RECT r = DuiGetRect(item);
  const int height = kind == kLineHeader ? 25 : g_lineHeight;
  if (height > 0 && r.Height() != height) {
    r.bottom = r.top + height;
    DuiSetRect(item, r);
  }
  return item;
}

void AddHeader(ISkinObjResBase* list, const CString& title, int& used) {
  if (ISkinObjResBase* item = AddLine(list, CString(), kLineHeader, used)) {
    DuiSetText(DuiFindChild(DuiFindChild(item, u"UifConst", true), u"StaName", false), title);
  }
}

void FillResult(ISkinObjResBase* item, const CString& name, const CString& describe, const CString& time,
                bool presence) {
  ISkinObjResBase* result = DuiFindChild(item, u"UifItemResult", true);
  DuiSetText(DuiFindChild(result, u"StaName", true), name);
  DuiSetText(DuiFindChild(result, u"StaDescribe", true), describe);
  DuiSetText(DuiFindChild(result, u"StaTime", true), time);
  DuiSetVisible(DuiFindChild(result, u"StaCount", true), false);
  DuiSetVisible(DuiFindChild(result, u"LgoState", true), presence);
}

CString DepartmentsOf(const OrgMember& member) {
  auto* org = GetModule<ICtrl_Org>();
  CString text;
  if (!org) return text;
  for (const CString& id : member.DepartmentIds) {
    if (const DepartmentNode* d = org->GetDepartment(id)) text += (text.IsEmpty() ? CString() : CString(u" ")) + d->Name;
  }
  return text;
}

}  // namespace

void CDovraDlg::RunSearch(const CString& key) {
  // The digest-only members' cards are asked for in one request.
  MemberCardBatch cards;
  ISkinObjResBase* list = Element(u"LisSearchResult");
  // Lines a shorter result set takes out are kept for the next longer one.
  DuiSetSpareItems(list, kMostLines);
  DuiSetRedraw(list, false);
  int used = 0;
  // New results are shown from their top, as a list made afresh would be.
  DuiSetIntValue(DuiFindChild(list, u"ScbDefault", true), 0);
  messageTimes_.clear();
  ISearch* search = GetModule<ISearch>();
  std::vector<SearchHit> hits;
  if (search) search->SearchMembers(key, hits, kLimit, 23, 2);
  if (!hits.empty()) AddHeader(list, u"来自组织架构", used);
  for (const SearchHit& hit : hits) {
    const OrgMember* m = hit.Member();
    if (!m) continue;
    ISkinObjResBase* item = AddLine(list, m->Id(), kLineMember, used);
    const CString departments = DepartmentsOf(*m);
    CString describe = departments;
    if (!m->WorkInfo->Title.IsEmpty()) describe += (describe.IsEmpty() ? CString() : CString(u" ")) + m->WorkInfo->Title;
    if (departments.IsEmpty()) describe = hit.Text;
    CString name = m->WorkInfo->FullName.IsEmpty() ? GetDisplayName(m->Id()) : m->WorkInfo->FullName;
    FillResult(item, name, describe, CString(), true);
    SetHeadImage(DuiFindChild(item, u"LgoHead", true), m->Id());
    SetPresenceImage(DuiFindChild(item, u"LgoState", true), m->Id());
  }
  hits.clear();
  if (search) search->SearchGroups(key, hits, kLimit, 7, 1);
  if (!hits.empty()) AddHeader(list, u"来自群组", used);
  for (const SearchHit& hit : hits) {
    const GroupInfo* g = hit.Group();
    if (!g) continue;
    ISkinObjResBase* item = AddLine(list, g->Id, kLineRoom, used);
    FillResult(item, GetGroupDisplayName(g->Id), hit.Text, CString(), false);
    DuiSetImageFile(DuiFindChild(item, u"LgoHead", true), GetInstallRoot() + u"/accounts/head_group.png");
  }
  hits.clear();
  if (search) search->SearchPublicAccounts(key, hits, kLimit, 7, 3);
  const bool publicShown = !hits.empty();
  if (publicShown) AddHeader(list, u"来自消息记录", used);
  for (const SearchHit& hit : hits) {
    const PublicAccountInfo* a = hit.PublicAccount();
    if (!a) continue;
    ISkinObjResBase* item = AddLine(list, a->Jid, kLinePublic, used);
    FillResult(item, a->Name.IsEmpty() ? CString(u"未知名称") : a->Name, hit.Text, CString(), false);
    SetPublicAccountHead(a->Jid, DuiFindChild(item, u"LgoHead", true));
  }
  std::vector<ImMsg> messages;
  if (auto* store = GetModule<IStorage_Im>()) store->SearchText(key, messages, kLimit);
  if (!messages.empty() && !publicShown) AddHeader(list, u"来自消息记录", used);
  for (const ImMsg& m : messages) {
    ISkinObjResBase* item = AddLine(list, m.SessionId, kLineMessage, used);
    if (!messageTimes_.count(m.SessionId)) messageTimes_[m.SessionId] = {m.DateTime, m.Id};
    CString time;
    FormatMessageTime(LocalDateTimeToTimestamp(m.DateTime) / 1000000, time);
    const int colon = time.ReverseFind(u':');
    if (colon > 0) time = time.Left(colon);
    const int kind = GetSessionKind(m.SessionId);
    CString name = kind == 1 ? GetGroupDisplayName(m.SessionId)
                             : (kind == 0 ? GetDisplayName(m.SessionId) : GetConsultDisplayName(m.SessionId));
    if (kind == 2) name = GetPublicAccountName(m.SessionId);
    CString summary = GetMsgSummaryText(m);
    // In a room the line says who wrote it.
    if (kind == 1) {
      const CString sender = m.From.IsEmpty() ? CString() : GetDisplayName(m.From);
      if (!sender.IsEmpty()) summary = sender + u"：" + summary;
    }
    // Presence only for people of the organisation (a peer or a consult visitor).
    const CString person = kind == 3 ? GetVisitorId(m.SessionId) : m.SessionId;
    auto* org = GetModule<ICtrl_Org>();
    const bool member = (kind == 0 || kind == 3) && org && org->GetMember(person);
    FillResult(item, name, summary, time, member);
    ISkinObjResBase* head = DuiFindChild(item, u"LgoHead", true);
    if (kind == 1) {
      DuiSetImageFile(head, GetInstallRoot() + u"/accounts/head_group.png");
    } else if (kind == 2) {
      SetPublicAccountHead(m.SessionId, head);
    } else {
      SetHeadImage(head, person);
      if (member) SetPresenceImage(DuiFindChild(item, u"LgoState", true), person);
    }
  }
  // The lines this search did not refill.
  for (int i = DuiGetCount(list) - 1; i >= used; --i) DuiRemoveItem(DuiGetItem(list, i));
  DuiSetRedraw(list, true);
  DuiRefresh(list);
  const bool any = DuiGetCount(list) > 0;
  DuiSetVisible(Element(u"UifNoMatchSearch"), !any);
  DuiSetVisible(list, any);
  if (any) {
    // A new result set shows from its top, its heading in view, with its first line
    // chosen: the list may not be laid out yet, and scrolling to that line alone hid the
    // heading above it.
    DuiSelectItem(DuiGetItem(list, 0), true);
    if (ISkinObjResBase* first = DuiGetItem(list, 1)) DuiSelectItem(first, false);
  }
  // The results in place of the tab content.
  DuiSetVisible(Element(u"UIFormSearch"), false);
  DuiSetVisible(Element(u"UifSearchResult"), true);
  DuiSetVisible(Element(u"UifTab"), false);
  DuiSetVisible(Element(u"UifContent"), false);
}

void CDovraDlg::StartSearchLines() {
  // The search's lines, a few at a time while the user types the first key and the
  // search waits its pause: made at that key, they stalled it. Not made at login: a
  // user who does not search keeps none of them.
  searchEntered_ = true;
  SetTimer(kSearchLinesTimer, 20);
}

bool CDovraDlg::MakeSearchLinesAhead() {
  ISkinObjResBase* list = Element(u"LisSearchResult");
  if (!list) return true;
  DuiSetSpareItems(list, kMostLines);
  return DuiMakeSpareItems(list, 0, 4) + DuiGetCount(list) >= kMostLines;
}

void CDovraDlg::OpenSearchLine(ISkinObjResBase* item) {
  if (!item) return;
  const int kind = DuiGetItemTag(item);
  const CString key = DuiGetItemName(item);
  if (kind == kLineHeader || key.IsEmpty()) return;
  OpenSession(key);
  auto located = messageTimes_.find(key);
  if (kind == kLineMessage && located != messageTimes_.end() && GetChatHooks().locateMessage) {
    GetChatHooks().locateMessage(key, located->second.first, located->second.second);
  }
  HideSearch();
}

void CDovraDlg::MoveSearchSelection(int step) {
  ISkinObjResBase* list = Element(u"LisSearchResult");
  const int count = DuiGetCount(list);
  if (count == 0) return;
  ISkinObjResBase* selected = DuiGetSelectedItem(list);
  int index = selected ? DuiGetItemIndex(selected) : -1;
  if (step < 0) {
    index = index <= 0 ? 0 : index - 1;
  } else {
    index = index + 1 >= count ? 0 : index + 1;
  }
  DuiSelectItem(DuiGetItem(list, index), true);
}

namespace MainWindowAgents {

void OnSearchTextChanged(CDovraDlg* main) {
  main->SetSearchPending(true);
  main->SetTimer(CDovraDlg::kSearchTimer, 300);
}

void OnSearchTimer(CDovraDlg* main) {
  main->KillTimer(CDovraDlg::kSearchTimer);
  main->SetSearchPending(false);
  const CString key = DuiGetText(main->Element(u"EdtSearch"));
  if (!key.IsEmpty()) {
    main->RunSearch(key);
  } else if (DuiIsVisible(main->Element(u"UifSearchResult"))) {
    DuiSetVisible(main->Element(u"UifSearchResult"), false);
    DuiSetVisible(main->Element(u"UIFormSearch"), true);
    DuiSetVisible(main->Element(u"UifContent"), true);
  }
}

}  // namespace MainWindowAgents

void CDovraDlg::RefreshSearchHead(const CString& jid) {
  ISkinObjResBase* item = DuiFindItem(Element(u"LisSearchResult"), jid);
  if (item && DuiGetItemName(item) == jid) SetHeadImage(DuiFindChild(item, u"LgoHead", true), jid);
}

// Entering the box offers its close button; leaving it empty closes the search.
void CDovraDlg::OnSearchFocus(bool focusIn) {
  ISkinObjResBase* edit = Element(u"EdtSearch");
  if (focusIn) {
    StartSearchLines();
    DuiSetVisible(Element(u"BtnSearchClose"), true);
    DuiSetHintText(edit, CString());
    DuiSetFocus(edit);
  } else if (DuiGetText(edit).IsEmpty() && DuiIsVisible(Element(u"UifSearch"))) {
    HideSearch();
  }
}
