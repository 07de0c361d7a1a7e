// The organisation page of the contacts tab: the department tree and the members of
// the selected department (with its sub-departments), 20 lines at a time.
//
// A directory of 100 000 members in 2 000 departments opens without a stall because
// nothing is built ahead of the user: the tree holds the top departments and the
// children of the first level; deeper children are inserted when their parent is
// expanded, and the member list holds only the lines scrolled to (20, then 20 more at
// each scroll to the end). Selecting a department only collects its subtree's departments;
// their members are taken as the lines need them.
#include <QCoreApplication>
#include <utility>

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/ctrl/MemberCardHook.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/skin/SkinSpareItems.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/CallsPage.h"
#include "ui/shell/mainwindow/SettingsPage.h"
#include "ui/shell/menus/PopupMenuManager.h"

namespace {
constexpr int kDepartmentTemplate = 0;
constexpr int kPreloadDepth = 1;
}  // namespace

void CDovraDlg::RebuildDepartmentTree() {
  ISkinObjResBase* tree = Element(u"LisDepartment");
  DuiSetRedraw(tree, false);
  DuiRemoveAllItems(tree);
  childrenLoaded_.clear();
  departmentNumber_ = 0;
  if (auto* org = GetModule<ICtrl_Org>()) {
    const DepartmentNode& root = org->GetRootDepartment();
    for (const CString& id : root.ChildIds) InsertDepartment(id, nullptr, 0);
  }
  DuiSetRedraw(tree, true);
  DuiRefresh(tree);
  currentDepartment_.Empty();
  SelectDepartment();
}

void CDovraDlg::InsertDepartment(const CString& id, ISkinObjResBase* parent, int depth) {
  auto* org = GetModule<ICtrl_Org>();
  const DepartmentNode* node = org ? org->GetDepartment(id) : nullptr;
  if (!node) return;
  ++departmentNumber_;
  ISkinObjResBase* tree = Element(u"LisDepartment");
  const bool branch = !node->ChildIds.empty();
  const int index = DuiInsertItem(tree, kDepartmentTemplate, id, parent, false);
  ISkinObjResBase* item = DuiGetItem(tree, index);
  if (!item) return;
  DuiSetItemTag(item, branch ? 1 : 0);
  ISkinObjResBase* radio = DuiFindChild(item, u"RdbDepartment", false);
  DuiSetCaption(radio, node->Name);
  DuiSetTextRedraw(radio, branch ? CString(u"▸ ") + node->Name : CString(u"   ") + node->Name, true);
  if (branch && depth < kPreloadDepth) {
    LoadDepartmentChildren(item);
    DuiSetItemExpanded(item, true);
  }
  UpdateDepartmentArrow(item);
}

void CDovraDlg::LoadDepartmentChildren(ISkinObjResBase* item) {
  const CString id = DuiGetItemName(item);
  if (childrenLoaded_[id]) return;
  childrenLoaded_[id] = true;
  auto* org = GetModule<ICtrl_Org>();
  const DepartmentNode* node = org ? org->GetDepartment(id) : nullptr;
  if (!node) return;
  const std::vector<CString> children = node->ChildIds;  // the tree may change meanwhile
  for (const CString& child : children) InsertDepartment(child, item, kPreloadDepth);
}

void CDovraDlg::UpdateDepartmentArrow(ISkinObjResBase* item) {
  if (DuiGetItemTag(item) != 1) return;
  ISkinObjResBase* radio = DuiFindChild(item, u"RdbDepartment", false);
  auto* org = GetModule<ICtrl_Org>();
  const DepartmentNode* node = org ? org->GetDepartment(DuiGetItemName(item)) : nullptr;
  if (!node) return;
  DuiSetText(radio, CString(DuiIsItemExpanded(item) ? u"▾ " : u"▸ ") + node->Name);
}

void CDovraDlg::SelectDepartment() {
  ISkinObjResBase* tree = Element(u"LisDepartment");
  ISkinObjResBase* item = DuiGetSelectedItem(tree);
  if (!item) {
    item = DuiGetItem(tree, 0);
    if (item) {
      DuiSetCheckState(DuiFindChild(item, u"RdbDepartment", false), 1);
      DuiSelectItem(item, false);
    }
  }
  const CString key = item ? DuiGetItemName(item) : CString();
  if (key == currentDepartment_ && !key.IsEmpty()) return;
  currentDepartment_ = key;
  memberQueue_.clear();
  CollectMembers(key);
  ExtendMemberQueue(kMemberBatch);
  // The digest-only members' cards are asked for in one request.
  MemberCardBatch cards;
  ISkinObjResBase* members = Element(u"LisMembers");
  // Lines a smaller department takes out are kept for the next larger one.
  DuiSetSpareItems(members, 2 * kMemberBatch);
  DuiSetRedraw(members, false);
  RefillMemberLines();
  AppendMemberLines(kMemberBatch);
  DuiSetRedraw(members, true);
  DuiRefresh(members);
}

// The member lines of the department shown before are refilled in place for the first
// batch of the new one: making a line from its form was most of a selection's time.
void CDovraDlg::RefillMemberLines() {
  ISkinObjResBase* list = Element(u"LisMembers");
  // A selected line is taken out, so no line of the new department shows selected.
  if (ISkinObjResBase* selected = DuiGetSelectedItem(list)) DuiRemoveItem(selected);
  DuiSetIntValue(DuiFindChild(list, u"ScbDefault", true), 0);
  auto* org = GetModule<ICtrl_Org>();
  int used = 0;
  const int count = DuiGetCount(list);
  while (used < count && used < kMemberBatch && static_cast<size_t>(used) < memberQueue_.size() && org &&
         org->GetMember(memberQueue_[used])) {
    ISkinObjResBase* item = DuiGetItem(list, used);
    DuiSetItemName(item, memberQueue_[used]);
    FillMemberItem(item);
    ++used;
  }
  // The rest, and a line whose member is not in the directory, come from the form.
  for (int i = DuiGetCount(list) - 1; i >= used; --i) DuiRemoveItem(DuiGetItem(list, i));
}

void CDovraDlg::CollectMembers(const CString& id) {
  memberDepartments_.clear();
  memberDepartment_ = 0;
  memberPosition_ = 0;
  memberSeen_.clear();
  auto* org = GetModule<ICtrl_Org>();
  if (!org || id.IsEmpty()) return;
  // The subtree's departments, depth first without recursion: deep trees never exhaust
  // the stack. Their members are taken from them only as lines need them
  // (ExtendMemberQueue): a large subtree's every member was most of a click's time.
  std::vector<CString> stack{id};
  while (!stack.empty()) {
    CString current = std::move(stack.back());
    stack.pop_back();
    const DepartmentNode* node = org->GetDepartment(current);
    if (!node) continue;
    memberDepartments_.push_back(std::move(current));
    for (auto it = node->ChildIds.rbegin(); it != node->ChildIds.rend(); ++it) stack.push_back(*it);
  }
}

// Each member once, at its first place in the subtree, until the queue holds `size`.
void CDovraDlg::ExtendMemberQueue(size_t size) {
  auto* org = GetModule<ICtrl_Org>();
  if (!org) return;
  while (memberQueue_.size() < size && memberDepartment_ < memberDepartments_.size()) {
    const DepartmentNode* node = org->GetDepartment(memberDepartments_[memberDepartment_]);
    if (!node || memberPosition_ >= node->MemberIds.size()) {
      ++memberDepartment_;
      memberPosition_ = 0;
      continue;
    }
    CString jid = node->MemberIds[memberPosition_++];
    if (memberSeen_.insert(jid).second) memberQueue_.push_back(std::move(jid));
  }
}

void CDovraDlg::AppendMemberBatch() {
  AppendMemberLines(static_cast<size_t>(DuiGetCount(Element(u"LisMembers"))) + kMemberBatch);
}

void CDovraDlg::AppendMemberLines(size_t end) {
  ExtendMemberQueue(end);
  MemberCardBatch cards;
  ISkinObjResBase* list = Element(u"LisMembers");
  const size_t n = static_cast<size_t>(DuiGetCount(list));
  for (size_t i = n; i < end && i < memberQueue_.size(); ++i) {
    if (DuiFindItem(list, memberQueue_[i])) continue;
    ISkinObjResBase* item = DuiGetItem(list, DuiInsertItem(list, 0, memberQueue_[i]));
    if (item) FillMemberItem(item);
  }
}

void CDovraDlg::FillMemberItem(ISkinObjResBase* item) {
  auto* org = GetModule<ICtrl_Org>();
  const CString jid = DuiGetItemName(item);
  const OrgMember* member = org ? org->GetMember(jid) : nullptr;
  if (!member) return;
  CString name = member->WorkInfo->FullName;
  if (name.IsEmpty()) name = GetDisplayName(jid);
  DuiSetText(DuiFindChild(item, u"StaName", true), name);
  ISkinObjResBase* describe = DuiFindChild(item, u"StaDescribe", true);
  DuiSetText(describe, member->WorkInfo->Title);
  DuiSetCaption(describe, member->WorkInfo->Title);
  SetHeadImage(DuiFindChild(item, u"LgoHead", true), jid);
  SetPresenceImage(DuiFindChild(item, u"LgoState", true), jid);
}

void CDovraDlg::OnDepartmentNotify(const DUINotify* notify) {
  switch (notify->eDuiMsgId) {
    case DUILIST_EXPAND:
      if (notify->pItem && DuiGetItemTag(notify->pItem) == 1) {
        if (DuiIsItemExpanded(notify->pItem)) {
          ISkinObjResBase* tree = Element(u"LisDepartment");
          DuiSetRedraw(tree, false);
          LoadDepartmentChildren(notify->pItem);
          DuiSetItemExpanded(notify->pItem, true);
          DuiSetRedraw(tree, true);
        }
        UpdateDepartmentArrow(notify->pItem);
      }
      break;
    case DUILIST_CLICK:
    case DUILIST_DBLCLICK:
      if (notify->pItem) DuiSetCheckState(DuiFindChild(notify->pItem, u"RdbDepartment", false), 1);
      SelectDepartment();
      break;
    case DUILIST_CHILDCLICK:
      if (notify->childName == u"RdbDepartment" && notify->pItem) {
        ISkinObjResBase* item = notify->pItem;
        DuiSelectItem(item, false);
        // The name is the only place to click: it selects and, on a branch, opens or
        // closes it.
        if (DuiGetItemTag(item) == 1) {
          ISkinObjResBase* tree = Element(u"LisDepartment");
          const bool expand = !DuiIsItemExpanded(item);
          DuiSetRedraw(tree, false);
          if (expand) LoadDepartmentChildren(item);
          DuiSetItemExpanded(item, expand);
          DuiSetRedraw(tree, true);
          UpdateDepartmentArrow(item);
        }
        SelectDepartment();
      }
      break;
    case DUILIST_RCLICK:
      if (notify->pItem) {
        if (PopupMenuManager* menus = PopupMenuManager::Existing()) {
          menus->ShowDepartmentMenu(GetSafeHwnd(), DuiGetItemName(notify->pItem));
        }
      }
      break;
    default:
      break;
  }
}

void CDovraDlg::OnMemberNotify(const DUINotify* notify) {
  ISkinObjResBase* list = Element(u"LisMembers");
  switch (notify->eDuiMsgId) {
    case DUILIST_SCROLL: {
      ISkinObjResBase* bar = DuiFindChild(list, u"ScbDefault", true);
      if (DuiGetIntValue(bar) + DuiGetPageSize(bar) >= DuiGetRangeMax(bar)) {
        DuiSetRedraw(list, false);
        AppendMemberBatch();
        DuiSetRedraw(list, true);
        DuiRefresh(list);
      }
      break;
    }
    case DUILIST_DBLCLICK:
      if (notify->pItem) OpenSession(DuiGetItemName(notify->pItem));
      break;
    case DUILIST_RCLICK:
      if (notify->pItem) ShowSessionMenu(DuiGetItemName(notify->pItem), 0);
      break;
    default:
      break;
  }
}

void CDovraDlg::RefreshMember(const CString& jid) {
  if (ISkinObjResBase* item = DuiFindItem(Element(u"LisMembers"), jid)) FillMemberItem(item);
  RefreshConversationByContact(jid);
  if (Calls()) Calls()->RefreshCallItem(jid);
  CString own;
  if (auto* org = GetModule<ICtrl_Org>()) own = org->GetMyJid();
  if (jid == own) RefreshPersonalInfo();
}

void CDovraDlg::OnOrganizationUpdatedWait() {
  ISkinObjResBase* tip = Element(u"StaUpdateTip");
  DuiSetVisible(tip, true);
  QCoreApplication::processEvents();
  RebuildDepartmentTree();
  DuiSetVisible(tip, false);
}

void CDovraDlg::RequestOrganizationUpdate() {
  if (Settings()) Settings()->RequestOrganizationUpdate();
}

void CDovraDlg::OnOrganizationUpdated(bool succeeded) {
  if (Settings()) Settings()->OnOrganizationUpdated(succeeded);
}

void CDovraDlg::RefreshOwnHead() {
  CString jid;
  if (auto* org = GetModule<ICtrl_Org>()) jid = org->GetMyJid();
  SetHeadImage(Element(u"Logohead"), jid);
}
