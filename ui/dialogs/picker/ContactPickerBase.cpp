/*
 * Does the choosing for contact pickers: a department tree, a member list filled page by page, a
 * delayed search and the list of chosen people. chosen_ is the authority; AddSelected and
 * RemoveSelected bring the check boxes and the chosen rows in line with it, while derived forms
 * decide who is fixed and when the choice is full. Clicks lead to SelectMember, DeselectMember or
 * OnSelectAll, which report through OnChoiceChanged. The limit message runs messages, so code
 * after it must first check that the window still exists.
 */
#include "ui/dialogs/picker/ContactPickerBase.h"

#include <algorithm>

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"

namespace {

constexpr int kMaxDepth = 256;  // a malformed tree with a cycle stops here
constexpr char16_t kLimitText[] = u"成员已经超过最大成员数";

ICtrl_Org* PickerOrg() { return GetModule<ICtrl_Org>(); }

// Right and bottom edges are outside: in a rectangle from 0 to 10, 9 is inside and 10 is not.
bool PickerPointIn(const RECT& r, const POINT& p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

void UpdateDepartmentArrow(ISkinObjResBase* item) {
  ISkinObjResBase* radio = CContactPickerBase::GetDepartmentRadio(item);
  const DepartmentNode* node = PickerOrg() ? PickerOrg()->GetDepartment(DuiGetItemName(item)) : nullptr;
  if (!node) return;
  // A department without children gets blanks where the others have their arrow.
  if (node->ChildIds.empty()) {
    DuiSetText(radio, u"   " + node->Name);
    return;
  }
  DuiSetText(radio, CString(DuiIsItemExpanded(item) ? u"▾ " : u"▸ ") + node->Name);
}

// Walks depth first, a department's own members before those of its children. Without a filter
// everybody is taken. Someone in two departments is added twice.
void CollectMembers(const CString& id, const std::function<bool(const CString&)>& listed, int depth,
                    std::vector<CString>& out) {
  const DepartmentNode* node = PickerOrg() ? PickerOrg()->GetDepartment(id) : nullptr;
  if (!node || depth > kMaxDepth) return;
  for (const CString& member : node->MemberIds) {
    if (!listed || listed(member)) out.push_back(member);
  }
  const std::vector<CString> children = node->ChildIds;
  for (const CString& child : children) CollectMembers(child, listed, depth + 1, out);
}

}  // namespace

std::vector<CString> DepartmentSubtreeMembers(const CString& id,
                                              const std::function<bool(const CString&)>& listed) {
  std::vector<CString> out;
  CollectMembers(id, listed, 0, out);
  return out;
}

// True once the visible page reaches the end of the range: position 60 with a page of 40 in a
// range of 100. A range of 30 is at its end from position 0, so short lists count as scrolled to
// the end.
bool ScrolledToEnd(ISkinObjResBase* list) {
  ISkinObjResBase* bar = DuiFindChild(list, u"ScbDefault", true);
  return DuiGetIntValue(bar) + DuiGetPageSize(bar) >= DuiGetRangeMax(bar);
}

// --- the search box ---

void PickerSearchBox::Bind(ISkinObjResBase* edit, ISkinObjResBase* close) {
  edit_ = edit;
  close_ = close;
}

// True means the message belonged to this box and needs no further handling; messages of other
// edits and timers give false.
bool PickerSearchBox::OnMessage(UINT msg, WPARAM wParam, const std::function<void()>& search,
                                const std::function<void()>& leftEmpty) {
  auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
  switch (msg) {
    case DUISM_EDITCHANGE:
      if (!edit_ || element != edit_) return false;
      // Setting the same timer again restarts the wait, so the search runs when typing pauses and
      // not for each key.
      window_->SetTimer(kTimer, kDelayMs);
      return true;
    case DUISM_EDITSETFOCUS:
      if (!edit_ || element != edit_) return false;
      DuiSetHintText(edit_, CString());
      if (!DuiGetText(edit_).IsEmpty()) DuiSetVisible(close_, true);
      return true;
    case DUISM_EDITKILLFOCUS:
      if (!edit_ || element != edit_) return false;
      // The hint returns only to an empty field; typed text stays, with its close button.
      if (DuiGetText(edit_).IsEmpty()) {
        DuiSetVisible(close_, false);
        DuiSetHintText(edit_, hint_);
        if (leftEmpty) leftEmpty();
      }
      return true;
    case WM_TIMER:
      if (wParam != kTimer) return false;
      // The timer would repeat, so it is stopped before the one search it stands for.
      window_->KillTimer(kTimer);
      if (search) search();
      return true;
    default:
      return false;
  }
}

void PickerSearchBox::Clear() {
  DuiSetVisible(close_, false);
  DuiSetText(edit_, CString());
  // Stopped after the text is emptied, so that a search which that change might have started is
  // cancelled too.
  window_->KillTimer(kTimer);
}

// --- the chosen list's delete button ---

void ChosenRowHover::Enter(ISkinObjResBase* row) {
  if (!row) return;
  // Moving straight from one row to another hides the old button first, so one row at most shows
  // it.
  if (row_ && row_ != row) DuiSetVisible(DuiFindChild(row_, u"BtnDel", true), false);
  row_ = row;
  DuiSetVisible(DuiFindChild(row_, u"BtnDel", true), true);
  // No notice for leaving a row is handled; OnTimer polls the cursor position instead.
  window_->SetTimer(kTimer, kPollMs);
}

// Must run before the hovered row is removed, or row_ would point to an item that is gone.
void ChosenRowHover::Hide() {
  if (row_) DuiSetVisible(DuiFindChild(row_, u"BtnDel", true), false);
  row_ = nullptr;
  window_->KillTimer(kTimer);
}

bool ChosenRowHover::OnTimer(UINT_PTR id) {
  // Other timers are left to the caller; the own one is consumed even when the cursor is still on
  // the row.
  if (id != kTimer) return false;
  if (!row_ || !PickerPointIn(DuiGetScreenRect(row_), DuiGetCursorPos())) Hide();
  return true;
}

CContactPickerBase::MemberItem CContactPickerBase::GetMemberItemElements(ISkinObjResBase* item) {
  MemberItem m;
  m.head = DuiFindChild(item, u"LgoHead", true);
  m.state = DuiFindChild(item, u"LgoState", true);
  m.name = DuiFindChild(item, u"StaName", false);
  m.describe = DuiFindChild(item, u"StaDescribe", false);
  m.select = DuiFindChild(item, u"CkbSelect", false);
  return m;
}

CContactPickerBase::SelectedItem CContactPickerBase::GetSelectedItemElements(ISkinObjResBase* item) {
  SelectedItem s;
  s.head = DuiFindChild(item, u"LgoHead", true);
  s.name = DuiFindChild(item, u"StaName", false);
  s.describe = DuiFindChild(item, u"StaDescribe", false);
  s.del = DuiFindChild(item, u"BtnDel", false);
  return s;
}

ISkinObjResBase* CContactPickerBase::GetDepartmentRadio(ISkinObjResBase* item) {
  return DuiFindChild(item, u"RdbDepartment", false);
}

// Has to run before the other methods, which work on the elements found here; CSelectContactsForm
// calls it while the form is created.
void CContactPickerBase::FindPickerElements(ISkinObjResBase* content) {
  ISkinObjResBase* left = DuiFindChild(content, u"UifLeft", false);
  ISkinObjResBase* searchBar = DuiFindChild(left, u"UifSearch", false);
  search_ = DuiFindChild(searchBar, u"EdtSearch", false);
  searchClose_ = DuiFindChild(searchBar, u"BtnSearchClose", false);
  searchBox_.Bind(search_, searchClose_);
  leftContent_ = DuiFindChild(left, u"UifLeftContent", false);
  tab_ = DuiFindChild(leftContent_, u"UifTab", false);
  topTab_ = DuiFindChild(tab_, u"RdbTopContacts", false);
  orgTab_ = DuiFindChild(tab_, u"RdbOrganization", false);
  pages_ = DuiFindChild(leftContent_, u"UifTabContent", false);
  topPage_ = DuiFindChild(pages_, u"UifTopContacts", false);
  topList_ = DuiFindChild(topPage_, u"LisTopContacts", false);
  orgPage_ = DuiFindChild(pages_, u"UifOrganization", false);
  departments_ = DuiFindChild(orgPage_, u"LisDepartment", true);
  members_ = DuiFindChild(orgPage_, u"LisMembers", true);
  selectAll_ = DuiFindChild(orgPage_, u"CkbSelectAll", true);
  searchPage_ = DuiFindChild(left, u"UifSearchResult", false);
  searchList_ = DuiFindChild(searchPage_, u"LisSearchResult", false);
  noMatch_ = DuiFindChild(searchPage_, u"UifNoMatch", false);
  ISkinObjResBase* right = DuiFindChild(content, u"UifRight", false);
  selectInfo_ = DuiFindChild(right, u"StaSelectInfo", true);
  contacts_ = DuiFindChild(right, u"LisContacts", false);
}

// --- the organisation tree ---

void CContactPickerBase::BuildDepartmentTree() {
  DuiSetRedraw(departments_, false);
  DuiRemoveAllItems(departments_);
  itemCounter_ = 0;
  if (ICtrl_Org* org = PickerOrg()) {
    // The root itself gets no row; its children become the top level.
    const std::vector<CString> top = org->GetRootDepartment().ChildIds;
    for (const CString& id : top) AddDepartmentItem(id, nullptr, 0);
  }
  // A second pass, when the rows exist: departments with children are opened, and their arrow is
  // written again because its text depends on the expanded state.
  for (int i = 0; i < DuiGetCount(departments_); ++i) {
    ISkinObjResBase* item = DuiGetItem(departments_, i);
    const DepartmentNode* node = PickerOrg() ? PickerOrg()->GetDepartment(DuiGetItemName(item)) : nullptr;
    if (node && !node->ChildIds.empty()) {
      DuiSetItemExpanded(item, true);
      UpdateDepartmentArrow(item);
    }
  }
  DuiSetRedraw(departments_, true);
  DuiRefresh(departments_);
  // Emptied so that ShowCurrentDepartment does not take the department for the one already shown
  // and skip loading its members.
  currentDepartment_.Empty();
  ShowCurrentDepartment();
}

void CContactPickerBase::AddDepartmentItem(const CString& id, ISkinObjResBase* parentItem, int depth) {
  const DepartmentNode* node = PickerOrg() ? PickerOrg()->GetDepartment(id) : nullptr;
  // The depth limit ends the recursion if the departments form a cycle.
  if (!node || depth > kMaxDepth) return;
  ++itemCounter_;
  const int index = DuiInsertItem(departments_, 0, id, parentItem, false);
  ISkinObjResBase* item = DuiGetItem(departments_, index);
  if (!item) return;
  // Tags follow the walk, parent before children: A with child B, then C, get 1, 2 and 3.
  DuiSetItemTag(item, itemCounter_);
  DuiSetCaption(GetDepartmentRadio(item), node->Name);
  UpdateDepartmentArrow(item);
  const std::vector<CString> children = node->ChildIds;
  for (const CString& child : children) AddDepartmentItem(child, item, depth + 1);
}

void CContactPickerBase::ShowCurrentDepartment() {
  ISkinObjResBase* item = DuiGetSelectedItem(departments_);
  // With nothing selected the first row is taken; an empty tree leaves everything as it is.
  if (!item) {
    item = DuiGetItem(departments_, 0);
    if (!item) return;
    DuiSelectItem(item, false);
  }
  const CString id = DuiGetItemName(item);
  // Radios of different items are not exclusive by themselves.
  for (int i = 0; i < DuiGetCount(departments_); ++i) {
    ISkinObjResBase* other = DuiGetItem(departments_, i);
    DuiSetCheckState(GetDepartmentRadio(other), other == item ? 1 : 0);
  }
  // Tested after the radios are set, so a click on the current department still corrects them
  // without reloading the members.
  if (id == currentDepartment_) return;
  currentDepartment_ = id;
  // Covers the whole subtree, so a parent department also offers the people of its
  // sub-departments.
  departmentMembers_ = DepartmentSubtreeMembers(id, [this](const CString& m) { return IsListed(m); });
  DuiSetRedraw(members_, false);
  DuiRemoveAllItems(members_);
  FillMembersPage();
  DuiSetRedraw(members_, true);
  DuiRefresh(members_);
  UpdateSelectAll();
}

void CContactPickerBase::FillMembersPage() {
  const size_t n = static_cast<size_t>(DuiGetCount(members_));
  for (size_t i = n; i < n + kPageSize && i < departmentMembers_.size(); ++i)
    AppendMember(members_, departmentMembers_[i]);
}

// 1 when nobody in the subtree is left to choose; fixed and unlisted members do not count as
// missing. An empty department also gives 1, so UpdateSelectAll tests for an empty member list
// itself.
int CContactPickerBase::AllMembersSelected(const CString& id, int depth) const {
  const DepartmentNode* node = PickerOrg() ? PickerOrg()->GetDepartment(id) : nullptr;
  if (!node || depth > kMaxDepth) return 0;
  for (const CString& member : node->MemberIds) {
    if (IsListed(member) && !IsSelected(member) && !IsFixed(member)) return 0;
  }
  for (const CString& child : node->ChildIds) {
    if (!AllMembersSelected(child, depth + 1)) return 0;
  }
  return 1;
}

void CContactPickerBase::UpdateSelectAll() {
  // A department with nobody to offer (sub-departments included) has nothing to select.
  const bool all = !currentDepartment_.IsEmpty() && !departmentMembers_.empty() &&
                   AllMembersSelected(currentDepartment_);
  DuiSetCheckState(selectAll_, all ? 1 : 0);
}

// --- choosing ---

bool CContactPickerBase::IsSelected(const CString& id) const {
  return std::find(chosen_.begin(), chosen_.end(), id) != chosen_.end();
}

void CContactPickerBase::ShowLimitMessage() { ShowMessageBox(GetSafeHwnd(), kLimitText, 0); }

// 1 when the member was added, 0 when the choice stayed as it was; ToggleMemberLine then corrects
// the clicked box.
int CContactPickerBase::SelectMember(const CString& id) {
  if (IsFixed(id) || IsSelected(id)) {
    // Every list shows it as it is.
    SetMemberChecks(id, IsSelected(id));
    return 0;
  }
  if (IsFull()) {
    // The tick is taken back before the message box opens, because the dialog may be gone once it
    // closes.
    SetMemberChecks(id, false);
    ShowLimitMessage();
    return 0;
  }
  DuiSetRedraw(contacts_, false);
  AddSelected(id);
  DuiSetRedraw(contacts_, true);
  DuiRefresh(contacts_);
  OnChoiceChanged();
  return 1;
}

int CContactPickerBase::DeselectMember(const CString& id) {
  if (IsFixed(id)) {
    // A fixed member cannot be removed, so its boxes are ticked again.
    SetMemberChecks(id, true);
    return 0;
  }
  DuiSetRedraw(contacts_, false);
  RemoveSelected(id);
  // One row went, so the next chosen member without a row may take its place.
  FillSelectedPage(1);
  DuiSetRedraw(contacts_, true);
  DuiRefresh(contacts_);
  OnChoiceChanged();
  return 1;
}

// Adds the listed members of the subtree until the choice is full. With room for two and members
// a, b, c, it adds a and b, shows the message at c and returns 0. That 0 stops the callers up the
// tree as well, so the message appears once; what was added stays.
int CContactPickerBase::SelectDepartment(const CString& id, int depth) {
  const DepartmentNode* node = PickerOrg() ? PickerOrg()->GetDepartment(id) : nullptr;
  if (!node || depth > kMaxDepth) return 0;
  const std::vector<CString> members = node->MemberIds.ToVector();
  const std::vector<CString> children = node->ChildIds;
  for (const CString& member : members) {
    if (!IsListed(member) || IsFixed(member) || IsSelected(member)) continue;
    if (IsFull()) {
      ShowLimitMessage();
      return 0;
    }
    AddSelected(member);
  }
  for (const CString& child : children) {
    if (!SelectDepartment(child, depth + 1)) return 0;
  }
  return 1;
}

void CContactPickerBase::DeselectDepartment(const CString& id, int depth) {
  const DepartmentNode* node = PickerOrg() ? PickerOrg()->GetDepartment(id) : nullptr;
  if (!node || depth > kMaxDepth) return;
  const std::vector<CString> members = node->MemberIds.ToVector();
  const std::vector<CString> children = node->ChildIds;
  for (const CString& member : members) {
    // Fixed members are skipped; for others who were not chosen this only clears their boxes.
    if (!IsFixed(member)) RemoveSelected(member);
  }
  for (const CString& child : children) DeselectDepartment(child, depth + 1);
}

void CContactPickerBase::AddSelected(const CString& id) {
  // Comes first, since FillSelectedPage builds its rows from chosen_.
  chosen_.push_back(id);
  FillSelectedPage(1);
  SetMemberChecks(id, true);
}

// Entry and row go together, which keeps the rows equal to the front of chosen_. With a, b, c, d
// chosen and rows for a and b, removing a leaves b, c, d and the row b; the next row is then taken
// from index 1, which is c.
void CContactPickerBase::RemoveSelected(const CString& id) {
  auto it = std::find(chosen_.begin(), chosen_.end(), id);
  if (it != chosen_.end()) chosen_.erase(it);
  if (ISkinObjResBase* item = DuiFindItem(contacts_, id)) {
    // The hover has to let go of the row before the row is removed.
    if (item == hover_.Row()) hover_.Hide();
    DuiRemoveItem(item);
  }
  SetMemberChecks(id, false);
}

// The same person can have a row in several lists at once; lists without such a row are passed
// over.
void CContactPickerBase::SetMemberChecks(const CString& id, bool checked) {
  for (ISkinObjResBase* list : CheckLists()) {
    if (ISkinObjResBase* item = DuiFindItem(list, id))
      DuiSetCheckState(GetMemberItemElements(item).select, checked ? 1 : 0);
  }
}

void CContactPickerBase::FillSelectedPage(int n) {
  const int count = DuiGetCount(contacts_);
  // Away from the end, n is replaced by what the first page still lacks: with 3 rows it is
  // kPageSize - 3. From kPageSize rows on nothing is added, and further rows wait until the user
  // scrolls down.
  if (!ScrolledToEnd(contacts_)) {
    n = kPageSize - count;
    if (n < 1) return;
  }
  // The row count is the index of the next chosen member without a row. An n of 0 adds nothing.
  for (int i = count; i < count + n && i < static_cast<int>(chosen_.size()); ++i) {
    const CString& id = chosen_[static_cast<size_t>(i)];
    ISkinObjResBase* item = DuiGetItem(contacts_, DuiInsertItem(contacts_, 0, id));
    if (!item) continue;
    // Hidden until the mouse rests on the row and ChosenRowHover shows it.
    DuiSetVisible(GetSelectedItemElements(item).del, false);
    FillSelectedItem(item, id);
  }
}

void CContactPickerBase::FillSelectedMember(ISkinObjResBase* item, const CString& id) {
  const SelectedItem s = GetSelectedItemElements(item);
  const OrgMember* member = PickerOrg() ? PickerOrg()->GetMember(id) : nullptr;
  // Someone the directory does not know is still listed, under a text made from the id.
  DuiSetText(s.name, member ? GetDisplayName(id) : TokenizeAtSign(id));
  DuiSetText(s.describe, GetMemberDepartmentName(id));
  SetHeadImage(s.head, id);
}

void CContactPickerBase::OnSelectAll() {
  if (currentDepartment_.IsEmpty()) return;
  DuiSetRedraw(contacts_, false);
  // The box has already changed when the click arrives, so 1 means the user has just ticked it.
  if (DuiGetCheckState(selectAll_) == 1) {
    const HWND self = GetSafeHwnd();
    SelectDepartment(currentDepartment_);
    // The limit's message box runs messages; the dialog may be gone after it.
    if (!IsWindow(self)) return;
  } else {
    const int before = DuiGetCount(contacts_);
    DeselectDepartment(currentDepartment_);
    // As many rows are refilled as were lost: 10 before and 6 after ask for 4.
    FillSelectedPage(before - DuiGetCount(contacts_));
  }
  DuiSetRedraw(contacts_, true);
  DuiRefresh(contacts_);
  // If the limit stopped the selection, the update in CSelectContactsForm takes the tick off the
  // select-all box again.
  OnChoiceChanged();
}

// False when the dialog was closed during the limit message; the caller must then return without
// touching the form.
bool CContactPickerBase::ToggleMemberLine(ISkinObjResBase* item) {
  const CString id = DuiGetItemName(item);
  ISkinObjResBase* box = GetMemberItemElements(item).select;
  const HWND self = GetSafeHwnd();
  const int done = DuiGetCheckState(box) == 1 ? SelectMember(id) : DeselectMember(id);
  if (!IsWindow(self)) return false;
  // On a refusal the box goes back to the real state: off for someone who did not fit, on for a
  // fixed or already chosen member.
  if (done == 0) DuiSetCheckState(box, IsSelected(id) || IsFixed(id) ? 1 : 0);
  return true;
}

// --- search and hover ---

void CContactPickerBase::UpdateSearch() {
  const CString text = DuiGetCaption(search_);
  // Emptying the field by hand brings the tabs back without a search.
  if (text.IsEmpty()) {
    DuiSetVisible(leftContent_, true);
    DuiSetVisible(searchPage_, false);
    return;
  }
  DuiSetVisible(searchClose_, true);
  DuiSetVisible(leftContent_, false);
  DuiSetVisible(searchPage_, true);
  DuiSetRedraw(searchList_, false);
  DuiRemoveAllItems(searchList_);
  RunSearch(text);
  DuiSetRedraw(searchList_, true);
  DuiRefresh(searchList_);
  // Depends on the rows RunSearch really added, so hits that were skipped there do not count.
  DuiSetVisible(noMatch_, DuiGetCount(searchList_) == 0);
}

void CContactPickerBase::CloseSearch() {
  // Comes first so that no pending timer opens the result page again.
  searchBox_.Clear();
  if (DuiIsVisible(searchPage_)) {
    DuiSetVisible(searchPage_, false);
    DuiSetVisible(leftContent_, true);
  }
}

void CContactPickerBase::HideDeleteButton() { hover_.Hide(); }

void CContactPickerBase::OnPickerListNotify(const DUINotify* notify) {
  ISkinObjResBase* list = notify->pList;
  const int code = notify->eDuiMsgId;
  if (list == members_) {
    // Reaching the end loads the next page of members.
    if (code == DUILIST_SCROLL && ScrolledToEnd(members_)) {
      DuiSetRedraw(members_, false);
      FillMembersPage();
      DuiSetRedraw(members_, true);
      DuiRefresh(members_);
    }
  } else if (list == contacts_) {
    if (code == DUILIST_HOVER && notify->pItem) {
      hover_.Enter(notify->pItem);
    } else if (code == DUILIST_CHILDCLICK && notify->childName == u"BtnDel" && notify->pItem) {
      // Copied before the deselection, which removes the row the name is read from.
      const CString id = DuiGetItemName(notify->pItem);
      HideDeleteButton();
      DeselectMember(id);
    } else if (code == DUILIST_SCROLL && ScrolledToEnd(contacts_)) {
      DuiSetRedraw(contacts_, false);
      FillSelectedPage(kPageSize);
      DuiSetRedraw(contacts_, true);
      DuiRefresh(contacts_);
    }
  } else if (list == departments_) {
    if (code == DUILIST_EXPAND && notify->pItem) {
      UpdateDepartmentArrow(notify->pItem);
    } else if (code == DUILIST_CHILDCLICK && notify->childName == u"RdbDepartment" && notify->pItem) {
      // ShowCurrentDepartment works from the selected row, so a click on the radio has to select
      // its row first.
      DuiSelectItem(notify->pItem, false);
      ShowCurrentDepartment();
    } else if (code == DUILIST_CLICK && notify->pItem) {
      ShowCurrentDepartment();
    }
  }
}

bool CContactPickerBase::OnPickerMessage(UINT msg, WPARAM wParam) {
  // The hover takes only its own timer; other ticks go on to the search box.
  if (msg == WM_TIMER && hover_.OnTimer(wParam)) return true;
  return searchBox_.OnMessage(msg, wParam, [this] { UpdateSearch(); });
}

// Passes the change on as a message so that the search delay starts. A derived form that overrides
// this has to call it, or typing starts no search.
void CContactPickerBase::OnEditChange(ISkinObjResBase* edit) {
  (void)OnPickerMessage(DUISM_EDITCHANGE, reinterpret_cast<WPARAM>(edit));
}

LRESULT CContactPickerBase::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Messages used by the hover or the search box stop here; the others go to CSkinForm.
  if (OnPickerMessage(msg, wParam)) return 0;
  return CSkinForm::OnFormMessage(msg, wParam, lParam);
}
