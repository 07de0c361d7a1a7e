/*
 * Draws conference records as rows of a skin list and turns kit messages from that list and the
 * button into windows. Bind has to come before the rest is of use, since the other methods work on
 * the elements it looks up. FillConferenceList names each row with the record's Key; OnKitMessage
 * reads that name back from a double-clicked row, and OpenConference uses it to fetch the record
 * again from the data module, so a row holds no copy that could go stale.
 */
#include "ui/shell/mainwindow/ConferenceListPanel.h"

#include "core/module/ModuleRegistry.h"
#include "platform/base/MessageWindow.h"
#include "platform/skin/SkinHelpers.h"
#include "telephony/conf/IData_Conf.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/windows/conf/ConfAddUserForm.h"
#include "ui/windows/conf/ConfChatForm.h"
#include "ui/windows/conf/ConfPrepareForm.h"

namespace {
ConferenceListPanel* g_panel = nullptr;

const char16_t* StateImage(int state) {
  if (state == 1) return u"lis_item_confstart";
  if (state == 2) return u"lis_item_confing";
  return u"lis_item_confend";
}
}  // namespace

ConferenceListPanel::ConferenceListPanel() : data_(GetModule<IData_Conf>()) { g_panel = this; }

// Clears the shared pointer only if it still names this panel, so destroying an older panel after
// a newer one was made leaves the newer one reachable.
ConferenceListPanel::~ConferenceListPanel() {
  if (g_panel == this) g_panel = nullptr;
}

ConferenceListPanel* ConferenceListPanel::Existing() { return g_panel; }

void ConferenceListPanel::Bind(ISkinObjResBase* page) {
  page_ = page;
  content_ = DuiFindChild(page, u"UifConfContent", false);
  list_ = DuiFindChild(content_, u"LisConf", false);
  action_ = DuiFindChild(page, u"UifAction", false);
  button_ = DuiFindChild(action_, u"BtnConf", false);
}

void ConferenceListPanel::MarkTab() {
  if (!DuiIsVisible(page_)) DuiSetVisible(mark_, true);
}

void ConferenceListPanel::OnTabShown() { DuiSetVisible(mark_, false); }

void ConferenceListPanel::FillConferenceList(const std::vector<ConfInfo>& list) {
  if (!list_) return;
  DuiSetRedraw(list_, false);
  DuiRemoveAllItems(list_);
  const CString mine = GetMyExtension();
  SkinImageCache* images = SkinImageCache::Instance();
  for (const ConfInfo& info : list) {
    DuiInsertItem(list_, 0, info.Key);
    // Takes the last row as the one just inserted, which holds only while insertion puts rows at
    // the end.
    ISkinObjResBase* item = DuiGetItem(list_, DuiGetCount(list_) - 1);
    if (!item) continue;
    // Any state other than 1 and 2 counts as ended, the same split as in StateImage. Subject
    // "Plan" with id 801 reads "Plan(801)" in state 2 and just "Plan" in state 3.
    const bool ended = info.State != 1 && info.State != 2;
    const CString name = ended ? info.Subject : CString::Formatted(u"%s(%s)", info.Subject, info.ConferenceId);
    ISkinObjResBase* label = DuiFindChild(item, u"StaName", false);
    DuiSetText(label, name);
    DuiSetCaption(label, name);
    ISkinImage* state = images ? images->ByName(StateImage(info.State)) : nullptr;
    DuiSetStateImages(label, state, state, nullptr, nullptr);
    DuiSetText(DuiFindChild(item, u"StaDescribe", false), ConfStateText(info.State));
    CString time;
    FormatMessageTime(info.Begin, time);
    // Cuts from the last colon on, so a text such as 14:05:30 becomes 14:05.
    const int colon = time.ReverseFind(u':');
    if (colon >= 0) time = time.Left(colon);
    DuiSetText(DuiFindChild(item, u"StaTime", false), time);
    LoadConfHeadImage(DuiFindChild(item, u"LgoHead", true));
    DuiSetVisible(DuiFindChild(item, u"LgoAdmin", true), !mine.IsEmpty() && info.GetMemberValue(mine) == 1);
  }
  DuiSetRedraw(list_, true);
  DuiRefresh(list_);
}

void ConferenceListPanel::OpenConference(const CString& key) {
  // The constructor's look-up may have given null, so it is tried again here.
  if (!data_) data_ = GetModule<IData_Conf>();
  ConfInfo info;
  if (!data_ || !data_->Get(key, info)) return;
  ConfMemberList members;
  for (const auto& [number, member] : info.Members) {
    ConfMemberEntry entry;
    // The map key stands in when the member has no call number of its own; the chairman test below
    // compares the key, not the call number.
    entry.phone = member.CallNumber.IsEmpty() ? number : member.CallNumber;
    entry.name = member.Name;
    entry.kind = number == info.ChairmanNumber ? 2 : 1;
    const CString jid = FindAccountByNumber(entry.phone);
    // A number known to the directory takes its name from there, replacing the one stored with the
    // conference.
    if (!jid.IsEmpty()) {
      entry.jid = jid;
      entry.name = GetDisplayName(jid);
      entry.extension = GetExtensionByJid(jid, 0);
    }
    members.push_back(entry);
  }
  if (info.State == 2) {
    if (CConfChatForm* window = CConfChatForm::FindConfChatFormByKey(info.ConferenceId)) {
      if (window->IsIconic()) window->ShowWindow(SW_RESTORE);
      window->SetForegroundWindow();
      return;
    }
    // A running conference without an open window gets the preparation form in mode 2, with its
    // key; every other state gets mode 1 below, without one.
    if (CConfPrepareForm* form = CConfPrepareForm::ShowConfPrepareForm(2)) {
      CConfPrepareForm::SetMembers(form, members);
      CConfPrepareForm::SetConfKey(form, key);
      CConfPrepareForm::SetTitle(form, info.Subject);
    }
    return;
  }
  if (CConfPrepareForm* form = CConfPrepareForm::ShowConfPrepareForm(1)) {
    CConfPrepareForm::SetMembers(form, members);
    CConfPrepareForm::SetTitle(form, info.Subject);
  }
}

bool ConferenceListPanel::OnKitMessage(UINT msg, WPARAM wParam, LPARAM) {
  if (msg == DUISM_LBUTTONUP) {
    // The null test keeps a message with a null wParam from matching a button that was not found.
    if (!button_ || reinterpret_cast<ISkinObjResBase*>(wParam) != button_) return false;
    CConfAddUserForm::ShowConfAddUserForm(0);
    return true;
  }
  if (msg == DUISM_LISTNOTIFY) {
    const auto* n = reinterpret_cast<const DUINotify*>(wParam);
    if (!n || !list_ || n->pList != list_) return false;
    if (n->eDuiMsgId == DUILIST_DBLCLICK && n->pItem) OpenConference(DuiGetItemName(n->pItem));
    // Every notification of this list is claimed, also those that open nothing.
    return true;
  }
  return false;
}
