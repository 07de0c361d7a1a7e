/*
 * Lets the user pick colleagues and returns the choice through pointers in the caller's
 * parameters. The base class keeps chosen_ and runs the tree, the search box and the selecting;
 * this form supplies the limit, the fixed members, the row contents and the frequent contacts, and
 * refreshes its counters and group fields from OnChoiceChanged. Fixed members count toward the
 * limits and belong to the result, but are kept out of chosen_. Outputs are written on
 * confirmation, before the dialog ends.
 */
#include "ui/dialogs/picker/CSelectContactsForm.h"

#include <QTimer>

#include <algorithm>

#include "core/module/ModuleRegistry.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/search/ISearch.h"
#include "platform/base/MessageWindow.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "ui/dialogs/picker/PickerText.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"

namespace {
void (*g_selectShownHook)(CSelectContactsForm*) = nullptr;

ICtrl_Org* SelectOrg() { return GetModule<ICtrl_Org>(); }

bool SelectContains(const std::vector<CString>& list, const CString& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

int CSelectContactsForm::ShowSelectContactsForm(HWND parent, const SelectContactsParam& param) {
  if (RaiseExisting()) return 0;
  auto* form = new CSelectContactsForm(parent, param);
  const int result = form->DoModal();
  delete form;
  // A negative result from DoModal counts as cancelled too, since no outputs were written.
  return result == IDCANCEL || result < 0 ? 0 : 1;
}

CSelectContactsForm* CSelectContactsForm::Running() { return Existing(); }
void CSelectContactsForm::SetShownHook(void (*hook)(CSelectContactsForm*)) { g_selectShownHook = hook; }

CSelectContactsForm::CSelectContactsForm(HWND parent, const SelectContactsParam& param)
    : CContactPickerBase(kFormName, kTemplateId, parent),
      OneOfAKind<CSelectContactsForm>(this),
      param_(param) {
  // Kept in a member so that the destructor disconnects from the same object that was connected
  // here.
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CSelectContactsForm::OnLogout));
}

CSelectContactsForm::~CSelectContactsForm() {
  // Disconnected before the window goes, so a logout cannot call OnCancel on a form being
  // destroyed.
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CSelectContactsForm::OnLogout));
  DestroyWindow();
}

void CSelectContactsForm::OnLogout(int) { OnCancel(); }

int CSelectContactsForm::OnFormCreated() {
  ISkinObjResBase* back = DuiFindChild(Root(), u"UifBack", false);
  ISkinObjResBase* title = DuiFindChild(back, u"UifTitle", false);
  close_ = DuiFindChild(title, u"BtnClose", false);
  title_ = DuiFindChild(title, u"StaTitle", false);
  ISkinObjResBase* bottom = DuiFindChild(back, u"UifBottom", false);
  confirm_ = DuiFindChild(bottom, u"BtnConfirm", false);
  cancel_ = DuiFindChild(bottom, u"BtnCancel", false);
  ISkinObjResBase* content = DuiFindChild(back, u"UifContent", false);
  FindPickerElements(content);
  groupInfo_ = DuiFindChild(content, u"UifGroupInfo", false);
  subject_ = DuiFindChild(groupInfo_, u"EdtSubject", false);
  getRight_ = DuiFindChild(groupInfo_, u"CkbGetRight", false);
  SetDefaultButton(confirm_);
  return 0;
}

BOOL CSelectContactsForm::OnInitDialog() {
  BuildDepartmentTree();
  FillTopContacts();
  // Comes after the tree and the frequent contacts are filled, because AddSelected ticks the boxes
  // of rows that already exist.
  AddInitialMembers();
  // AddInitialMembers returns early without a preselection, so the counters, the select-all box
  // and the group fields need their first update here.
  UpdateCounters();
  UpdateSelectAll();
  UpdateGroupInfo();
  SwitchTab();
  SetFormIcons(GetSafeHwnd());
  DuiSetText(title_, param_.title);
  SetWindowText(param_.title);
  if (param_.centerOnDesktop) CenterWindow(true);
  else CenterWindow(false);
  lastSubject_.Empty();
  if (g_selectShownHook) {
    const HWND self = GetSafeHwnd();
    // Runs after this method has returned. Besides the window, it checks that the picker open by
    // then is still this one.
    QTimer::singleShot(0, [self] {
      if (g_selectShownHook && IsWindow(self) && Existing() && Existing()->GetSafeHwnd() == self)
        g_selectShownHook(Existing());
    });
  }
  return TRUE;
}

// --- counting ---

int CSelectContactsForm::Count() const {
  // With 2 fixed and 3 chosen members the count is 5.
  return static_cast<int>(chosen_.size()) +
         (param_.fixedMembers ? static_cast<int>(param_.fixedMembers->size()) : 0);
}

bool CSelectContactsForm::IsFixed(const CString& id) const {
  return param_.fixedMembers && SelectContains(*param_.fixedMembers, id);
}

// A limit of -1 means no limit. With a limit of 5, 2 fixed and 3 chosen members make the picker
// full.
bool CSelectContactsForm::IsFull() const { return param_.limit != -1 && Count() >= param_.limit; }

void CSelectContactsForm::UpdateCounters() {
  // The label counts chosen members only, the button fixed ones as well: with 2 fixed, 1 chosen
  // and a minimum of 3 the label says 1 and the button is enabled.
  DuiSetText(selectInfo_, CString::Formatted(u"已选联系人：%d", static_cast<int>(chosen_.size())));
  DuiSetEnabled(confirm_, Count() >= param_.minCount);
}

void CSelectContactsForm::FillMemberItem(ISkinObjResBase* item) {
  // A row's item name is the member id; the lookups by DuiFindItem rely on it.
  const CString id = DuiGetItemName(item);
  const OrgMember* member = SelectOrg() ? SelectOrg()->GetMember(id) : nullptr;
  const MemberItem m = GetMemberItemElements(item);
  // An id the directory does not know keeps its row but loses the box, so it cannot be ticked.
  if (!member) {
    DuiSetVisible(m.select, false);
    return;
  }
  DuiSetText(m.name, GetDisplayName(id));
  const CString title = GetContactTitle(*member);
  DuiSetText(m.describe, title);
  DuiSetCaption(m.describe, title);
  SetHeadImage(m.head, id);
  SetPresenceImage(m.state, id);
  // Fixed members show without a box, as the user cannot remove them.
  DuiSetVisible(m.select, !IsFixed(id));
  DuiSetCheckState(m.select, IsSelected(id) ? 1 : 0);
}

void CSelectContactsForm::AppendMember(ISkinObjResBase* list, const CString& id) {
  // Someone who belongs to two departments of one subtree is collected twice but gets one row.
  if (DuiFindItem(list, id)) return;
  if (ISkinObjResBase* item = DuiGetItem(list, DuiInsertItem(list, 0, id))) FillMemberItem(item);
}

void CSelectContactsForm::FillTopContacts() {
  DuiSetRedraw(topList_, false);
  DuiRemoveAllItems(topList_);
  std::vector<TopItem> top;
  if (auto* conv = GetModule<ICtrl_CmnConversation>()) conv->GetTopList(top);
  for (const TopItem& entry : top) {
    // Rooms are no people to choose, and entries missing from the directory are passed over as
    // well.
    if (entry.Kind == kTopChatRoom) continue;
    if (!SelectOrg() || !SelectOrg()->GetMember(entry.Id)) continue;
    ISkinObjResBase* item = DuiGetItem(topList_, DuiInsertItem(topList_, 0, entry.Id));
    if (item) FillMemberItem(item);
  }
  DuiSetRedraw(topList_, true);
  DuiRefresh(topList_);
}

// --- choosing ---

void CSelectContactsForm::AddInitialMembers() {
  if (!param_.preselected) return;
  DuiSetRedraw(contacts_, false);
  const std::vector<CString> ids = *param_.preselected;
  for (const CString& id : ids) {
    // Skips duplicates before the limit is tested. With a limit of 3, one fixed member and a, a,
    // b, c preselected: a and b are added, the second a is skipped, and c brings the limit message
    // and ends the loop.
    if (IsFixed(id) || IsSelected(id)) continue;
    if (IsFull()) {
      ShowLimitMessage();
      break;
    }
    AddSelected(id);
  }
  DuiSetRedraw(contacts_, true);
  DuiRefresh(contacts_);
  OnChoiceChanged();
}

void CSelectContactsForm::OnChoiceChanged() {
  UpdateCounters();
  UpdateSelectAll();
  UpdateGroupInfo();
}

void CSelectContactsForm::FillSelectedItem(ISkinObjResBase* item, const CString& id) {
  FillSelectedMember(item, id);
}

// --- search ---

void CSelectContactsForm::RunSearch(const CString& text) {
  auto* search = GetModule<ISearch>();
  if (!search) return;
  std::vector<SearchHit> hits;
  search->SearchMembers(text, hits, 10, 23, 2);
  for (const SearchHit& hit : hits) {
    // A hit without a member gets no row. The others are filled like list rows, so someone already
    // chosen shows up ticked.
    const OrgMember* member = hit.Member();
    if (!member) continue;
    ISkinObjResBase* item = DuiGetItem(searchList_, DuiInsertItem(searchList_, 0, member->Id()));
    if (item) FillMemberItem(item);
  }
}

// --- group information and confirmation ---

void CSelectContactsForm::UpdateGroupInfo() {
  if (param_.noGroupInfo) return;
  // Three people make a group, fixed ones included: one fixed and two chosen are enough. The
  // visibility is touched only when it changes.
  const bool group = Count() >= 3;
  if (group != DuiIsVisible(groupInfo_)) DuiSetVisible(groupInfo_, group);
}

void CSelectContactsForm::OnSubjectChanged() {
  const CString text = DuiGetCaption(subject_);
  const CString fitted = CutToWidthUnits(text, kSubjectUnits);
  // The field is rewritten only when something was cut off, so typing within the width leaves it
  // alone.
  if (fitted.GetLength() != text.GetLength()) DuiSetCaption(subject_, fitted);
  lastSubject_ = fitted;
}

// Appends to the caller's list, fixed members first, then the chosen ones in the order of
// choosing; what the list held before stays. Each output may be null and is then left out.
void CSelectContactsForm::ConfirmSelection() {
  if (param_.result) {
    if (param_.fixedMembers) {
      for (const CString& id : *param_.fixedMembers) param_.result->push_back(id);
    }
    for (const CString& id : chosen_) param_.result->push_back(id);
  }
  if (param_.subject) *param_.subject = DuiGetCaption(subject_);
  if (param_.groupRight) *param_.groupRight = DuiGetCheckState(getRight_) == 1 ? 1 : 0;
}

void CSelectContactsForm::SwitchTab() {
  if (DuiGetCheckState(topTab_) == 1) {
    DuiSetVisible(topPage_, true);
    DuiSetVisible(orgPage_, false);
    return;
  }
  // Reached when the frequent contacts are not ticked. If neither tab is, the organisation becomes
  // the current one, so a page is always visible.
  if (DuiGetCheckState(orgTab_) != 1) DuiSetCheckState(orgTab_, 1);
  DuiSetVisible(orgPage_, true);
  DuiSetVisible(topPage_, false);
}

// --- messages ---

void CSelectContactsForm::OnClick(ISkinObjResBase* element) {
  if (!element) return;
  if (element == close_ || element == cancel_) {
    OnCancel();
  } else if (element == confirm_) {
    if (!DuiIsEnabled(confirm_)) return;
    // Must come before EndDialog: once DoModal returns, the caller's function deletes the form.
    ConfirmSelection();
    EndDialog(IDOK);
  } else if (element == searchClose_) {
    CloseSearch();
  } else if (element == selectAll_) {
    OnSelectAll();
  } else if (element == topTab_ || element == orgTab_) {
    SwitchTab();
  }
}

void CSelectContactsForm::OnListNotify(const DUINotify* notify) {
  if (!notify) return;
  ISkinObjResBase* list = notify->pList;
  if ((list == members_ || list == topList_ || list == searchList_) && notify->eDuiMsgId == DUILIST_CHILDCLICK) {
    // A notice without an item pointer is resolved through its index.
    ISkinObjResBase* item = notify->pItem ? notify->pItem : DuiGetItem(list, notify->iItem);
    if (!item) return;
    // False means the dialog closed while the limit message was open; no member may be used after
    // that.
    if (notify->childName == u"CkbSelect" && !ToggleMemberLine(item)) return;
    if (list == searchList_) CloseSearch();
    return;
  }
  OnPickerListNotify(notify);
}

// Return is 确定, only while it is enabled (enough people chosen). In the search box it
// stays the search's: a name typed there is not yet a choice.
void CSelectContactsForm::OnEnterKey() {
  if (DuiHasFocus(search_)) return;
  CContactPickerBase::OnEnterKey();
}

void CSelectContactsForm::OnEditChange(ISkinObjResBase* edit) {
  // The base starts the search delay for its own edit; the subject is a different element and is
  // handled here.
  CContactPickerBase::OnEditChange(edit);
  if (edit == subject_) OnSubjectChanged();
}
