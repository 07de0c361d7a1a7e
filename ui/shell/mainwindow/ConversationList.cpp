// The recent-conversation list of the main window's first tab: a view of the
// recent-conversation store, pinned lines first, rebuilt (at most every 100 ms) when
// the store changes.
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/smiley/SmileyCatalogue.h"
#include "core/text/LocalDateTimes.h"
#include "im/lastconv/IStorage_LastConv.h"
#include "im/lastconv/NormalRecord.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/mainwindow/CDovraDlg.h"

// Connects to the store once: lastConv_ stays set afterwards, so a later call only reloads. If the
// module is not there yet, the next call tries again.
void CDovraDlg::WireConversationList() {
  if (!lastConv_) {
    lastConv_ = GetModule<IStorage_LastConv>();
    if (lastConv_) lastConv_->OnChanged.Connect(MakeDelegate(this, &CDovraDlg::StartConversationTimer));
  }
  ReloadConversationList();
}

// Empties the list and builds it anew from the store's records, in the order the store gives. Row
// pointers taken before this call must not be used after it.
void CDovraDlg::ReloadConversationList() {
  if (!lastConv_) return;
  std::vector<NormalRecord> records;
  lastConv_->LoadRecent(records);
  ISkinObjResBase* list = Element(u"LisConversation");
  DuiSetRedraw(list, false);
  DuiRemoveAllItems(list);
  for (const NormalRecord& record : records) {
    // The id becomes the row's name, by which the refresh methods find it again, so a record
    // without one gets no row.
    if (record.id.IsEmpty()) continue;
    const int kind = GetSessionKind(record.id);
    ISkinObjResBase* item = DuiGetItem(list, DuiInsertItem(list, 0, record.id));
    if (!item) continue;
    // Has to precede FillConversationItem, which reads the kind back from the tag.
    DuiSetItemTag(item, kind);
    FillConversationItem(item, &record);
  }
  // Filling a row does not set its badge, so badges and the tab's dot are brought up to date once
  // all rows exist and before drawing resumes.
  RefreshAllBadges();
  SetTabDot();
  DuiSetRedraw(list, true);
  DuiRefresh(list);
}

// Fills a row from its own name (the session key) and tag (the kind). With a null record only the
// pin background, name, picture and presence are renewed, and the summary and time already shown
// stay as they are.
void CDovraDlg::FillConversationItem(ISkinObjResBase* item, const NormalRecord* record) {
  const CString key = DuiGetItemName(item);
  const int kind = DuiGetItemTag(item);
  ISkinObjResBase* head = DuiFindChild(item, u"LgoHead", true);
  ISkinObjResBase* state = DuiFindChild(item, u"LgoState", true);
  if (lastConv_ && lastConv_->IsTop(key)) {
    DuiSetStyle(item, u"main_topitem_back");
  } else {
    DuiSetStyle(item, u"");
  }
  CString name;
  bool showState = false;
  auto* org = GetModule<ICtrl_Org>();
  switch (kind) {
    case 0:
      name = GetDisplayName(key);
      SetHeadImage(head, key);
      SetPresenceImage(state, key);
      // The presence icon shows only for a member the directory knows; without the directory
      // module it stays hidden.
      showState = org && org->GetMember(key);
      break;
    case 1:
      name = GetGroupDisplayName(key);
      DuiSetImageFile(head, GetInstallRoot() + u"/accounts/head_group.png");
      break;
    case 2:
      name = GetPublicAccountName(key);
      SetPublicAccountHead(key, head);
      break;
    default: {
      // Kind 3, a consult session, and any unexpected kind land here. The key names the session
      // and not a person, so picture, presence and directory look-up go by the visitor id taken
      // from it.
      name = GetConsultDisplayName(key);
      const CString visitor = GetVisitorId(key);
      SetHeadImage(head, visitor);
      SetPresenceImage(state, visitor);
      showState = org && org->GetMember(visitor);
      // An unknown visitor's card is asked for when the list is built (its arrival
      // refills the line; asking again on that refill would never end).
      if (!showState && record) {
        if (OrgAgent* agent = OrgAgent::Existing()) agent->RequestMember(visitor);
      }
      break;
    }
  }
  DuiSetText(DuiFindChild(item, u"StaName", true), name);
  DuiSetVisible(state, showState);
  if (!record) return;
  // Works on a copy, because the catalogue calls below rewrite the text in place.
  CString summary = record->content;
  SmileyCatalogue::Instance().SmileysToSummaryText(summary);
  SmileyCatalogue::Instance().EmojisToSummaryText(summary);
  // In a one-to-one chat, the notice that a file was received gets the "reminder" prefix only when
  // the record has no innerId.
  if (kind == 0 && record->innerId.IsEmpty() && summary.Find(u"文件已被成功接收") >= 0) {
    summary = u"提醒：" + summary;
  } else if (kind == 1) {
    // A group line starts with the sender: innerId of Ann and text "hi" give "Ann：hi". Without a
    // sender, the text gets the "reminder" prefix unless it already holds a full-width colon.
    if (!record->innerId.IsEmpty()) {
      summary = GetDisplayName(record->innerId) + u"：" + summary;
    } else if (summary.Find(u"：") < 0) {
      summary = u"提醒：" + summary;
    }
  }
  DuiSetText(DuiFindChild(item, u"StaDescribe", true), summary);
  CString time;
  FormatMessageTime(LocalDateTimeToTimestamp(record->endTime) / 1000000, time);
  const int colon = time.ReverseFind(u':');
  // Drops the last colon and what follows, so 09:30:12 becomes 09:30; a text without a colon is
  // kept whole.
  if (colon > 0) time = time.Left(colon);
  DuiSetText(DuiFindChild(item, u"StaTime", true), time);
}

void CDovraDlg::RefreshConversationItem(const CString& jid) {
  ISkinObjResBase* list = Element(u"LisConversation");
  // The kit's look-up also finds near matches; only the line of exactly this key.
  ISkinObjResBase* item = DuiFindItem(list, jid);
  if (!item || DuiGetItemName(item) != jid) return;
  DuiSetRedraw(list, false);
  // The null record also keeps this refresh from asking for a visitor's card again.
  FillConversationItem(item, nullptr);
  DuiSetRedraw(list, true);
  if (DuiIsVisible(list)) DuiRefresh(list);
}

// Matches by visitor id instead of by row name, so it reaches consult sessions whose key differs
// from the jid, and several rows may match.
void CDovraDlg::RefreshConversationByContact(const CString& jid) {
  ISkinObjResBase* list = Element(u"LisConversation");
  bool any = false;
  for (int i = 0; i < DuiGetCount(list); ++i) {
    ISkinObjResBase* item = DuiGetItem(list, i);
    if (GetVisitorId(DuiGetItemName(item)) != jid) continue;
    // Drawing is held from the first match on, so a list without a match is neither frozen nor
    // repainted.
    if (!any) DuiSetRedraw(list, false);
    any = true;
    FillConversationItem(item, nullptr);
  }
  if (!any) return;
  DuiSetRedraw(list, true);
  if (DuiIsVisible(list)) DuiRefresh(list);
}

// Swaps only the icon's image. Whether the icon is visible is decided in FillConversationItem, so
// a hidden one stays hidden.
void CDovraDlg::RefreshConversationPresence(const CString& jid) {
  ISkinObjResBase* list = Element(u"LisConversation");
  for (int i = 0; i < DuiGetCount(list); ++i) {
    ISkinObjResBase* item = DuiGetItem(list, i);
    if (GetVisitorId(DuiGetItemName(item)) == jid) SetPresenceImage(DuiFindChild(item, u"LgoState", true), jid);
  }
}

// Action 0 pins, 1 unpins and 2 deletes the selected conversation; another value changes nothing
// in the store. The list is rebuilt at once, without waiting for the timer that the store's change
// signal starts.
void CDovraDlg::PinSelected(int action) {
  ISkinObjResBase* item = DuiGetSelectedItem(Element(u"LisConversation"));
  if (!item || !lastConv_) return;
  const CString key = DuiGetItemName(item);
  if (action == 0) lastConv_->SetTop(key);
  if (action == 1) lastConv_->UnsetTop(key);
  if (action == 2) lastConv_->Delete(key);
  ReloadConversationList();
}

// The "@" label stands before the summary in the item's row, so the row's layout moves
// the summary aside while the label shows.
void CDovraDlg::ShowAtReminder(ISkinObjResBase* item) {
  ISkinObjResBase* label = DuiFindChild(item, u"StaAtReminder", true);
  // Sets the visibility only when it changes, as this may be called for a row whose label already
  // shows.
  if (label && !DuiIsVisible(label)) DuiSetVisible(label, true);
}

void CDovraDlg::HideAtReminder(ISkinObjResBase* item) {
  ISkinObjResBase* label = DuiFindChild(item, u"StaAtReminder", true);
  if (label && DuiIsVisible(label)) DuiSetVisible(label, false);
}
