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
CSelectContactsForm* g_open = nullptr;
void (*g_shownHook)(CSelectContactsForm*) = nullptr;

constexpr int kSearchDelayMs = 300;
constexpr int kHoverPollMs = 100;
constexpr int kMaxDepth = 256;  // a malformed tree with a cycle stops here
constexpr char16_t kLimitText[] = u"成员已经超过最大成员数";

ICtrl_Org* Org() { return GetModule<ICtrl_Org>(); }

bool Contains(const std::vector<CString>& list, const CString& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

bool ScrolledToEnd(ISkinObjResBase* list) {
  ISkinObjResBase* bar = DuiFindChild(list, u"ScbDefault", true);
  return DuiGetIntValue(bar) + DuiGetPageSize(bar) >= DuiGetRangeMax(bar);
}

bool PointIn(const RECT& r, const POINT& p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

void UpdateDepartmentArrow(ISkinObjResBase* item) {
  ISkinObjResBase* radio = CSelectContactsForm::GetDepartmentRadio(item);
  const DepartmentNode* node = Org() ? Org()->GetDepartment(DuiGetItemName(item)) : nullptr;
  if (!node) return;
  if (node->ChildIds.empty()) {
    DuiSetText(radio, u"   " + node->Name);
    return;
  }
  DuiSetText(radio, CString(DuiIsItemExpanded(item) ? u"▾ " : u"▸ ") + node->Name);
}
}  // namespace

int CSelectContactsForm::ShowSelectContactsForm(HWND parent, const SelectContactsParam& param) {
  if (g_open) {
    g_open->ShowWindow(SW_RESTORE);
    g_open->SetForegroundWindow();
    return 0;
  }
  auto* form = new CSelectContactsForm(parent, param);
  const int result = form->DoModal();
  delete form;
  return result == IDCANCEL || result < 0 ? 0 : 1;
}

CSelectContactsForm* CSelectContactsForm::Running() { return g_open; }
void CSelectContactsForm::SetShownHook(void (*hook)(CSelectContactsForm*)) { g_shownHook = hook; }

CSelectContactsForm::CSelectContactsForm(HWND parent, const SelectContactsParam& param)
    : CDialog(kTemplateId, parent), param_(param) {
  g_open = this;
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CSelectContactsForm::OnLogout));
}

CSelectContactsForm::~CSelectContactsForm() {
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CSelectContactsForm::OnLogout));
  DestroyWindow();
  if (g_open == this) g_open = nullptr;
}

void CSelectContactsForm::OnLogout(int) { OnCancel(); }

ISkinObjResBase* CSelectContactsForm::Element(const CString& name) const {
  return DuiFindChild(root_, name, true);
}

CSelectContactsForm::MemberItem CSelectContactsForm::GetMemberItemElements(ISkinObjResBase* item) {
  MemberItem m;
  m.head = DuiFindChild(item, u"LgoHead", true);
  m.state = DuiFindChild(item, u"LgoState", true);
  m.name = DuiFindChild(item, u"StaName", false);
  m.describe = DuiFindChild(item, u"StaDescribe", false);
  m.select = DuiFindChild(item, u"CkbSelect", false);
  return m;
}

CSelectContactsForm::SelectedItem CSelectContactsForm::GetSelectedItemElements(
    ISkinObjResBase* item) {
  SelectedItem s;
  s.head = DuiFindChild(item, u"LgoHead", true);
  s.name = DuiFindChild(item, u"StaName", false);
  s.describe = DuiFindChild(item, u"StaDescribe", false);
  s.del = DuiFindChild(item, u"BtnDel", false);
  return s;
}

ISkinObjResBase* CSelectContactsForm::GetDepartmentRadio(ISkinObjResBase* item) {
  return DuiFindChild(item, u"RdbDepartment", false);
}

int CSelectContactsForm::OnCreate() {
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  if (!root_) return -1;
  ISkinObjResBase* back = DuiFindChild(root_, u"UifBack", false);
  ISkinObjResBase* title = DuiFindChild(back, u"UifTitle", false);
  close_ = DuiFindChild(title, u"BtnClose", false);
  title_ = DuiFindChild(title, u"StaTitle", false);
  ISkinObjResBase* bottom = DuiFindChild(back, u"UifBottom", false);
  confirm_ = DuiFindChild(bottom, u"BtnConfirm", false);
  cancel_ = DuiFindChild(bottom, u"BtnCancel", false);
  ISkinObjResBase* content = DuiFindChild(back, u"UifContent", false);
  left_ = DuiFindChild(content, u"UifLeft", false);
  ISkinObjResBase* searchBar = DuiFindChild(left_, u"UifSearch", false);
  search_ = DuiFindChild(searchBar, u"EdtSearch", false);
  searchClose_ = DuiFindChild(searchBar, u"BtnSearchClose", false);
  leftContent_ = DuiFindChild(left_, u"UifLeftContent", false);
  ISkinObjResBase* tab = DuiFindChild(leftContent_, u"UifTab", false);
  topTab_ = DuiFindChild(tab, u"RdbTopContacts", false);
  orgTab_ = DuiFindChild(tab, u"RdbOrganization", false);
  ISkinObjResBase* pages = DuiFindChild(leftContent_, u"UifTabContent", false);
  topPage_ = DuiFindChild(pages, u"UifTopContacts", false);
  topList_ = DuiFindChild(topPage_, u"LisTopContacts", false);
  orgPage_ = DuiFindChild(pages, u"UifOrganization", false);
  departments_ = DuiFindChild(orgPage_, u"LisDepartment", true);
  members_ = DuiFindChild(orgPage_, u"LisMembers", true);
  selectAll_ = DuiFindChild(orgPage_, u"CkbSelectAll", true);
  searchPage_ = DuiFindChild(left_, u"UifSearchResult", false);
  searchList_ = DuiFindChild(searchPage_, u"LisSearchResult", false);
  noMatch_ = DuiFindChild(searchPage_, u"UifNoMatch", false);
  right_ = DuiFindChild(content, u"UifRight", false);
  selectInfo_ = DuiFindChild(right_, u"StaSelectInfo", true);
  contacts_ = DuiFindChild(right_, u"LisContacts", false);
  groupInfo_ = DuiFindChild(content, u"UifGroupInfo", false);
  subject_ = DuiFindChild(groupInfo_, u"EdtSubject", false);
  getRight_ = DuiFindChild(groupInfo_, u"CkbGetRight", false);
  return 0;
}

BOOL CSelectContactsForm::OnInitDialog() {
  BuildDepartmentTree();
  FillTopContacts();
  AddInitialMembers();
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
  if (g_shownHook) {
    const HWND self = GetSafeHwnd();
    QTimer::singleShot(0, [self] {
      if (g_shownHook && IsWindow(self) && g_open && g_open->GetSafeHwnd() == self) g_shownHook(g_open);
    });
  }
  return TRUE;
}

// --- counting ---

int CSelectContactsForm::Count() const {
  return static_cast<int>(chosen_.size()) +
         (param_.fixedMembers ? static_cast<int>(param_.fixedMembers->size()) : 0);
}

bool CSelectContactsForm::IsFixed(const CString& id) const {
  return param_.fixedMembers && Contains(*param_.fixedMembers, id);
}

bool CSelectContactsForm::IsSelected(const CString& id) const { return Contains(chosen_, id); }

bool CSelectContactsForm::IsFull() const { return param_.limit != -1 && Count() >= param_.limit; }

void CSelectContactsForm::UpdateCounters() {
  DuiSetText(selectInfo_, CString::Formatted(u"已选联系人：%d", static_cast<int>(chosen_.size())));
  DuiSetEnabled(confirm_, Count() >= param_.minCount);
}

void CSelectContactsForm::ShowLimitMessage() { ShowMessageBox(GetSafeHwnd(), kLimitText, 0); }

// --- organisation tree ---

void CSelectContactsForm::BuildDepartmentTree() {
  DuiSetRedraw(departments_, false);
  DuiRemoveAllItems(departments_);
  itemCounter_ = 0;
  if (ICtrl_Org* org = Org()) {
    const std::vector<CString> top = org->GetRootDepartment().ChildIds;
    for (const CString& id : top) AddDepartmentItem(id, nullptr, 0);
  }
  for (int i = 0; i < DuiGetCount(departments_); ++i) {
    ISkinObjResBase* item = DuiGetItem(departments_, i);
    const DepartmentNode* node = Org() ? Org()->GetDepartment(DuiGetItemName(item)) : nullptr;
    if (node && !node->ChildIds.empty()) {
      DuiSetItemExpanded(item, true);
      UpdateDepartmentArrow(item);
    }
  }
  DuiSetRedraw(departments_, true);
  DuiRefresh(departments_);
  currentDepartment_.Empty();
  ShowCurrentDepartment();
}

void CSelectContactsForm::AddDepartmentItem(const CString& id, ISkinObjResBase* parentItem,
                                            int depth) {
  const DepartmentNode* node = Org() ? Org()->GetDepartment(id) : nullptr;
  if (!node || depth > kMaxDepth) return;
  ++itemCounter_;
  const int index = DuiInsertItem(departments_, 0, id, parentItem, false);
  ISkinObjResBase* item = DuiGetItem(departments_, index);
  if (!item) return;
  DuiSetItemTag(item, itemCounter_);
  ISkinObjResBase* radio = GetDepartmentRadio(item);
  DuiSetCaption(radio, node->Name);
  UpdateDepartmentArrow(item);
  const std::vector<CString> children = node->ChildIds;
  for (const CString& child : children) AddDepartmentItem(child, item, depth + 1);
}

void CSelectContactsForm::ShowCurrentDepartment() {
  ISkinObjResBase* item = DuiGetSelectedItem(departments_);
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
  if (id == currentDepartment_) return;
  currentDepartment_ = id;
  departmentMembers_.clear();
  CollectDepartmentMembers(id);
  DuiSetRedraw(members_, false);
  DuiRemoveAllItems(members_);
  FillMembersPage();
  DuiSetRedraw(members_, true);
  DuiRefresh(members_);
  UpdateSelectAll();
}

void CSelectContactsForm::CollectDepartmentMembers(const CString& id, int depth) {
  const DepartmentNode* node = Org() ? Org()->GetDepartment(id) : nullptr;
  if (!node || depth > kMaxDepth) return;
  for (const CString& member : node->MemberIds) departmentMembers_.push_back(member);
  const std::vector<CString> children = node->ChildIds;
  for (const CString& child : children) CollectDepartmentMembers(child, depth + 1);
}

void CSelectContactsForm::FillMembersPage() {
  const size_t n = static_cast<size_t>(DuiGetCount(members_));
  for (size_t i = n; i < n + kPageSize && i < departmentMembers_.size(); ++i) {
    if (DuiFindItem(members_, departmentMembers_[i])) continue;
    ISkinObjResBase* item = DuiGetItem(members_, DuiInsertItem(members_, 0, departmentMembers_[i]));
    if (item) FillMemberItem(item);
  }
}

void CSelectContactsForm::FillMemberItem(ISkinObjResBase* item) {
  const CString id = DuiGetItemName(item);
  const OrgMember* member = Org() ? Org()->GetMember(id) : nullptr;
  const MemberItem m = GetMemberItemElements(item);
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
  DuiSetVisible(m.select, !IsFixed(id));
  DuiSetCheckState(m.select, IsSelected(id) ? 1 : 0);
}

void CSelectContactsForm::FillTopContacts() {
  DuiSetRedraw(topList_, false);
  DuiRemoveAllItems(topList_);
  std::vector<TopItem> top;
  if (auto* conv = GetModule<ICtrl_CmnConversation>()) conv->GetTopList(top);
  for (const TopItem& entry : top) {
    if (entry.Kind == kTopChatRoom) continue;
    if (!Org() || !Org()->GetMember(entry.Id)) continue;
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
    if (IsFixed(id) || IsSelected(id)) continue;
    if (IsFull()) {
      ShowLimitMessage();
      break;
    }
    AddSelected(id);
  }
  DuiSetRedraw(contacts_, true);
  DuiRefresh(contacts_);
  UpdateCounters();
  UpdateSelectAll();
  UpdateGroupInfo();
}

int CSelectContactsForm::SelectMember(const CString& id) {
  if (IsFixed(id) || IsSelected(id)) {
    SetMemberChecks(id, false);
    return 0;
  }
  if (IsFull()) {
    SetMemberChecks(id, false);
    ShowLimitMessage();
    return 0;
  }
  DuiSetRedraw(contacts_, false);
  AddSelected(id);
  DuiSetRedraw(contacts_, true);
  DuiRefresh(contacts_);
  UpdateCounters();
  UpdateSelectAll();
  UpdateGroupInfo();
  return 1;
}

int CSelectContactsForm::DeselectMember(const CString& id) {
  if (IsFixed(id)) {
    SetMemberChecks(id, true);
    return 0;
  }
  DuiSetRedraw(contacts_, false);
  RemoveSelected(id);
  FillSelectedPage(1);
  DuiSetRedraw(contacts_, true);
  DuiRefresh(contacts_);
  UpdateCounters();
  UpdateSelectAll();
  UpdateGroupInfo();
  return 1;
}

int CSelectContactsForm::SelectDepartment(const CString& id, int depth) {
  const DepartmentNode* node = Org() ? Org()->GetDepartment(id) : nullptr;
  if (!node || depth > kMaxDepth) return 0;
  const std::vector<CString> members = node->MemberIds.ToVector();
  const std::vector<CString> children = node->ChildIds;
  for (const CString& member : members) {
    if (IsFixed(member) || IsSelected(member)) continue;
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

void CSelectContactsForm::DeselectDepartment(const CString& id, int depth) {
  const DepartmentNode* node = Org() ? Org()->GetDepartment(id) : nullptr;
  if (!node || depth > kMaxDepth) return;
  const std::vector<CString> members = node->MemberIds.ToVector();
  const std::vector<CString> children = node->ChildIds;
  for (const CString& member : members) {
    if (!IsFixed(member)) RemoveSelected(member);
  }
  for (const CString& child : children) DeselectDepartment(child, depth + 1);
}

int CSelectContactsForm::AllMembersSelected(const CString& id, int depth) const {
  const DepartmentNode* node = Org() ? Org()->GetDepartment(id) : nullptr;
  if (!node || depth > kMaxDepth) return 0;
  for (const CString& member : node->MemberIds) {
    if (!IsSelected(member) && !IsFixed(member)) return 0;
  }
  for (const CString& child : node->ChildIds) {
    if (!AllMembersSelected(child, depth + 1)) return 0;
  }
  return 1;
}

void CSelectContactsForm::UpdateSelectAll() {
  const bool all = !currentDepartment_.IsEmpty() && AllMembersSelected(currentDepartment_) &&
                   CountDepartmentMembers(currentDepartment_) > 0;
  DuiSetCheckState(selectAll_, all ? 1 : 0);
}

void CSelectContactsForm::AddSelected(const CString& id) {
  chosen_.push_back(id);
  FillSelectedPage(1);
  SetMemberChecks(id, true);
}

void CSelectContactsForm::RemoveSelected(const CString& id) {
  auto it = std::find(chosen_.begin(), chosen_.end(), id);
  if (it != chosen_.end()) chosen_.erase(it);
  if (ISkinObjResBase* item = DuiFindItem(contacts_, id)) {
    if (item == hovered_) HideDeleteButton();
    DuiRemoveItem(item);
  }
  SetMemberChecks(id, false);
}

void CSelectContactsForm::SetMemberChecks(const CString& id, bool checked) {
  for (ISkinObjResBase* list : {topList_, members_, searchList_}) {
    if (ISkinObjResBase* item = DuiFindItem(list, id))
      DuiSetCheckState(GetMemberItemElements(item).select, checked ? 1 : 0);
  }
}

void CSelectContactsForm::FillSelectedPage(int n) {
  const int count = DuiGetCount(contacts_);
  if (!ScrolledToEnd(contacts_)) {
    n = kPageSize - count;
    if (n < 1) return;
  }
  for (int i = count; i < count + n && i < static_cast<int>(chosen_.size()); ++i) {
    const CString& id = chosen_[static_cast<size_t>(i)];
    ISkinObjResBase* item = DuiGetItem(contacts_, DuiInsertItem(contacts_, 0, id));
    if (!item) continue;
    const SelectedItem s = GetSelectedItemElements(item);
    const OrgMember* member = Org() ? Org()->GetMember(id) : nullptr;
    DuiSetText(s.name, member ? GetDisplayName(id) : TokenizeAtSign(id));
    DuiSetText(s.describe, GetMemberDepartmentName(id));
    SetHeadImage(s.head, id);
    DuiSetVisible(s.del, false);
  }
}

// --- search ---

void CSelectContactsForm::UpdateSearch() {
  const CString text = DuiGetCaption(search_);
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
  DuiSetVisible(noMatch_, DuiGetCount(searchList_) == 0);
}

void CSelectContactsForm::RunSearch(const CString& text) {
  auto* search = GetModule<ISearch>();
  if (!search) return;
  std::vector<SearchHit> hits;
  search->SearchMembers(text, hits, 10, 23, 2);
  for (const SearchHit& hit : hits) {
    const OrgMember* member = hit.Member();
    if (!member) continue;
    ISkinObjResBase* item = DuiGetItem(searchList_, DuiInsertItem(searchList_, 0, member->Id));
    if (item) FillMemberItem(item);
  }
}

void CSelectContactsForm::CloseSearch() {
  DuiSetVisible(searchClose_, false);
  DuiSetCaption(search_, CString());
  KillTimer(kSearchTimer);
  if (DuiIsVisible(searchPage_)) {
    DuiSetVisible(searchPage_, false);
    DuiSetVisible(leftContent_, true);
  }
}

// --- group information and confirmation ---

void CSelectContactsForm::UpdateGroupInfo() {
  if (param_.noGroupInfo) return;
  const bool group = Count() >= 3;
  if (group != DuiIsVisible(groupInfo_)) DuiSetVisible(groupInfo_, group);
}

void CSelectContactsForm::OnSubjectChanged() {
  const CString text = DuiGetCaption(subject_);
  const CString fitted = CutToWidthUnits(text, kSubjectUnits);
  if (fitted.GetLength() != text.GetLength()) DuiSetCaption(subject_, fitted);
  lastSubject_ = fitted;
}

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
  if (DuiGetCheckState(orgTab_) != 1) DuiSetCheckState(orgTab_, 1);
  DuiSetVisible(orgPage_, true);
  DuiSetVisible(topPage_, false);
}

// --- messages ---

void CSelectContactsForm::OnSelectAll() {
  if (currentDepartment_.IsEmpty()) return;
  DuiSetRedraw(contacts_, false);
  if (DuiGetCheckState(selectAll_) == 1) {
    SelectDepartment(currentDepartment_);
    if (!IsWindow(GetSafeHwnd())) return;
  } else {
    const int before = DuiGetCount(contacts_);
    DeselectDepartment(currentDepartment_);
    FillSelectedPage(before - DuiGetCount(contacts_));
  }
  DuiSetRedraw(contacts_, true);
  DuiRefresh(contacts_);
  UpdateCounters();
  UpdateSelectAll();
  UpdateGroupInfo();
}

void CSelectContactsForm::OnClick(ISkinObjResBase* element) {
  if (!element) return;
  if (element == close_ || element == cancel_) {
    OnCancel();
  } else if (element == confirm_) {
    if (!DuiIsEnabled(confirm_)) return;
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

void CSelectContactsForm::OnMemberListClick(const DUINotify* notify) {
  ISkinObjResBase* item = notify->pItem ? notify->pItem : DuiGetItem(notify->pList, notify->iItem);
  if (!item) return;
  const CString id = DuiGetItemName(item);
  const bool fromSearch = notify->pList == searchList_;
  if (notify->childName == u"CkbSelect") {
    ISkinObjResBase* box = GetMemberItemElements(item).select;
    const HWND self = GetSafeHwnd();
    const int done = DuiGetCheckState(box) == 1 ? SelectMember(id) : DeselectMember(id);
    if (!IsWindow(self)) return;
    if (done == 0) DuiSetCheckState(box, IsSelected(id) || IsFixed(id) ? 1 : 0);
  }
  if (fromSearch) CloseSearch();
}

void CSelectContactsForm::HideDeleteButton() {
  if (hovered_) DuiSetVisible(GetSelectedItemElements(hovered_).del, false);
  hovered_ = nullptr;
  KillTimer(kHoverTimer);
}

void CSelectContactsForm::OnHoverTimer() {
  if (!hovered_) {
    KillTimer(kHoverTimer);
    return;
  }
  if (!PointIn(DuiGetScreenRect(hovered_), DuiGetCursorPos())) HideDeleteButton();
}

void CSelectContactsForm::OnListNotify(const DUINotify* notify) {
  if (!notify) return;
  ISkinObjResBase* list = notify->pList;
  const int code = notify->eDuiMsgId;
  if (list == members_ || list == topList_ || list == searchList_) {
    if (code == DUILIST_CHILDCLICK) OnMemberListClick(notify);
    if (code == DUILIST_SCROLL && list == members_ && ScrolledToEnd(members_)) {
      DuiSetRedraw(members_, false);
      FillMembersPage();
      DuiSetRedraw(members_, true);
      DuiRefresh(members_);
    }
  } else if (list == contacts_) {
    if (code == DUILIST_HOVER && notify->pItem) {
      if (hovered_ && hovered_ != notify->pItem)
        DuiSetVisible(GetSelectedItemElements(hovered_).del, false);
      hovered_ = notify->pItem;
      DuiSetVisible(GetSelectedItemElements(hovered_).del, true);
      SetTimer(kHoverTimer, kHoverPollMs);
    } else if (code == DUILIST_CHILDCLICK && notify->childName == u"BtnDel" && notify->pItem) {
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
      DuiSelectItem(notify->pItem, false);
      ShowCurrentDepartment();
    } else if (code == DUILIST_CLICK && notify->pItem) {
      ShowCurrentDepartment();
    }
  }
}

BOOL CSelectContactsForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_ESCAPE) {
    OnCancel();
    return TRUE;
  }
  return msg->wParam == VK_RETURN;
}

LRESULT CSelectContactsForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case DUISM_LBUTTONUP:
      OnClick(reinterpret_cast<ISkinObjResBase*>(wParam));
      return 0;
    case DUISM_LISTNOTIFY:
      OnListNotify(reinterpret_cast<const DUINotify*>(wParam));
      return 0;
    case DUISM_EDITCHANGE: {
      auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
      if (element == search_) SetTimer(kSearchTimer, kSearchDelayMs);
      if (element == subject_) OnSubjectChanged();
      return 0;
    }
    case DUISM_EDITSETFOCUS:
      if (reinterpret_cast<ISkinObjResBase*>(wParam) == search_) {
        DuiSetHintText(search_, CString());
        if (!DuiGetCaption(search_).IsEmpty()) DuiSetVisible(searchClose_, true);
      }
      return 0;
    case DUISM_EDITKILLFOCUS:
      if (reinterpret_cast<ISkinObjResBase*>(wParam) == search_ && DuiGetCaption(search_).IsEmpty()) {
        DuiSetVisible(searchClose_, false);
        DuiSetCaption(search_, CString());
        DuiSetHintText(search_, u"搜索");
      }
      return 0;
    case WM_TIMER:
      if (wParam == kSearchTimer) {
        KillTimer(kSearchTimer);
        UpdateSearch();
      } else if (wParam == kHoverTimer) {
        OnHoverTimer();
      }
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}
