#include "ui/dialogs/forward/CFileForwardContactsForm.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "im/ctrl/ICtrl_Im.h"
#include "im/lastconv/IStorage_LastConv.h"
#include "im/storage/IStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/publicaccount/ICtrl_PublicAccount.h"
#include "org/search/ISearch.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/SessionRecords.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "ui/chatview/checks/ChatChecks.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/WindowOpeners.h"

namespace {

std::function<void(CFileForwardContactsForm*)> g_shownHook;
CFileForwardContactsForm* g_open = nullptr;

constexpr int kSearchDelayMs = 300;
constexpr int kHoverPollMs = 100;
constexpr int kMaxDepth = 256;
constexpr char16_t kLimitText[] = u"成员已经超过最大成员数";

ICtrl_Org* Org() { return GetModule<ICtrl_Org>(); }

bool ScrolledToEnd(ISkinObjResBase* list) {
  ISkinObjResBase* bar = DuiFindChild(list, u"ScbDefault", true);
  return DuiGetIntValue(bar) + DuiGetPageSize(bar) >= DuiGetRangeMax(bar);
}

bool PointIn(const RECT& r, const POINT& p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

struct MemberElements {
  ISkinObjResBase* head;
  ISkinObjResBase* state;
  ISkinObjResBase* name;
  ISkinObjResBase* describe;
  ISkinObjResBase* select;
};
MemberElements Elements(ISkinObjResBase* item) {
  return {DuiFindChild(item, u"LgoHead", true), DuiFindChild(item, u"LgoState", true),
          DuiFindChild(item, u"StaName", false), DuiFindChild(item, u"StaDescribe", false),
          DuiFindChild(item, u"CkbSelect", false)};
}

bool KnownInteractive(const CString& jid) {
  auto* accounts = GetModule<ICtrl_PublicAccount>();
  PublicAccountInfo info;
  return accounts && accounts->GetPublicAccount(jid, info) && info.IsInteractive;
}

bool SelfInRoom(const CString& roomJid) {
  GroupInfo room;
  return GetGroupRecord(roomJid, room) && IsSelfInGroup(room);
}

void UpdateDepartmentArrow(ISkinObjResBase* item) {
  ISkinObjResBase* radio = DuiFindChild(item, u"RdbDepartment", false);
  const DepartmentNode* node = Org() ? Org()->GetDepartment(DuiGetItemName(item)) : nullptr;
  if (!node) return;
  if (node->ChildIds.empty()) {
    DuiSetText(radio, u"   " + node->Name);
    return;
  }
  DuiSetText(radio, CString(DuiIsItemExpanded(item) ? u"▾ " : u"▸ ") + node->Name);
}

}  // namespace

FileForwardHooks& GetFileForwardHooks() {
  static FileForwardHooks hooks;
  return hooks;
}

int CFileForwardContactsForm::RecipientKind(const CString& id) {
  if (id.Find(u"riduzezezozo") >= 0) return 1;
  if (id.Find(u"wypublic") >= 0) return id.Find(u'~') >= 0 ? 3 : 2;
  return 0;
}

int CFileForwardContactsForm::ShowFileForwardContactsForm(HWND parent, const CString& localPath,
                                                          const CString& sessionId, const CString& msgId) {
  auto* form = new CFileForwardContactsForm(parent, localPath, sessionId, msgId);
  const int result = form->DoModal();
  delete form;
  return result == IDCANCEL || result < 0 ? 0 : 1;
}

CFileForwardContactsForm* CFileForwardContactsForm::Running() { return g_open; }

void CFileForwardContactsForm::SetShownHook(std::function<void(CFileForwardContactsForm*)> hook) {
  g_shownHook = std::move(hook);
}

CFileForwardContactsForm::CFileForwardContactsForm(HWND parent, const CString& localPath,
                                                   const CString& sessionId, const CString& msgId)
    : CDialog(kTemplateId, parent), localPath_(localPath), sessionId_(sessionId), msgId_(msgId) {
  g_open = this;
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CFileForwardContactsForm::OnLogout));
}

CFileForwardContactsForm::~CFileForwardContactsForm() {
  *alive_ = false;
  if (g_open == this) g_open = nullptr;
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CFileForwardContactsForm::OnLogout));
  DestroyWindow();
}

void CFileForwardContactsForm::OnLogout(int) { OnCancel(); }

ISkinObjResBase* CFileForwardContactsForm::Element(const CString& name) const {
  return DuiFindChild(root_, name, true);
}

int CFileForwardContactsForm::OnCreate() {
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  if (!root_) return -1;
  ISkinObjResBase* back = DuiFindChild(root_, u"UifBack", false);
  ISkinObjResBase* title = DuiFindChild(back, u"UifTitle", false);
  close_ = DuiFindChild(title, u"BtnClose", false);
  bottom_ = DuiFindChild(back, u"UifBottom", false);
  confirm_ = DuiFindChild(bottom_, u"BtnConfirm", false);
  edtMsg_ = DuiFindChild(bottom_, u"EdtMsg", false);
  fileInfo_ = DuiFindChild(bottom_, u"StaFileInfo", false);
  content_ = DuiFindChild(back, u"UifContent", false);
  ISkinObjResBase* left = DuiFindChild(content_, u"UifLeft", false);
  ISkinObjResBase* searchBar = DuiFindChild(left, u"UifSearch", false);
  search_ = DuiFindChild(searchBar, u"EdtSearch", false);
  searchClose_ = DuiFindChild(searchBar, u"BtnSearchClose", false);
  leftContent_ = DuiFindChild(left, u"UifLeftContent", false);
  ISkinObjResBase* tab = DuiFindChild(leftContent_, u"UifTab", false);
  convTab_ = DuiFindChild(tab, u"RdbConversation", false);
  topTab_ = DuiFindChild(tab, u"RdbTopContacts", false);
  orgTab_ = DuiFindChild(tab, u"RdbOrganization", false);
  ISkinObjResBase* pages = DuiFindChild(leftContent_, u"UifTabContent", false);
  convPage_ = DuiFindChild(pages, u"UifConversation", false);
  convList_ = DuiFindChild(convPage_, u"LisConversation", false);
  topPage_ = DuiFindChild(pages, u"UifTopContacts", false);
  topList_ = DuiFindChild(topPage_, u"LisTopContacts", false);
  orgPage_ = DuiFindChild(pages, u"UifOrganization", false);
  departments_ = DuiFindChild(orgPage_, u"LisDepartment", true);
  members_ = DuiFindChild(orgPage_, u"LisMembers", true);
  selectAll_ = DuiFindChild(orgPage_, u"CkbSelectAll", true);
  searchPage_ = DuiFindChild(left, u"UifSearchResult", false);
  searchList_ = DuiFindChild(searchPage_, u"LisSearchResult", false);
  noMatch_ = DuiFindChild(searchPage_, u"UifNoMatch", false);
  ISkinObjResBase* right = DuiFindChild(content_, u"UifRight", false);
  selectInfo_ = DuiFindChild(right, u"StaSelectInfo", true);
  contacts_ = DuiFindChild(right, u"LisContacts", false);
  sendBackground_ = DuiFindChild(back, u"UifSendBackground", false);
  sendPro_ = DuiFindChild(back, u"UifSendPro", false);
  ISkinObjResBase* sendTitle = DuiFindChild(sendPro_, u"UifTitle", false);
  sendClose_ = DuiFindChild(sendTitle, u"BtnSendClose", false);
  sendConfirm_ = DuiFindChild(sendPro_, u"BtnSendConfirm", true);
  progress_ = DuiFindChild(sendPro_, u"PgbForward", false);
  sendInfo_ = DuiFindChild(sendPro_, u"StaSendFileInfo", false);
  sendOk_ = DuiFindChild(sendPro_, u"StaSendFileOk", false);
  return 0;
}

BOOL CFileForwardContactsForm::OnInitDialog() {
  LoadFileInfo();
  BuildDepartmentTree();
  FillTopContacts();
  FillConversations();
  UpdateCounters();
  UpdateSelectAll();
  SwitchTab();
  SetFormIcons(GetSafeHwnd());
  SetWindowText(u"转发文件");
  for (ISkinObjResBase* e : {sendBackground_, sendPro_, sendOk_, sendConfirm_}) DuiSetVisible(e, false);
  DuiSetRange(progress_, 0, 100);
  CenterWindow(true);
  if (g_shownHook) {
    const HWND self = GetSafeHwnd();
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, [self, alive, this] {
      auto on = alive.lock();
      if (on && *on && g_shownHook && IsWindow(self)) g_shownHook(this);
    });
  }
  return TRUE;
}

void CFileForwardContactsForm::LoadFileInfo() {
  ownJid_ = CurrentLoginInfo().BareJid;
  ImMsg msg;
  auto* store = GetModule<IStorage_Im>();
  if (!store || !store->Get(sessionId_, msgId_, msg)) return;
  for (const ImMsgItem& item : msg.CItems) {
    if (GetItemValue(kAttrType, item) != kItemFile) continue;
    fileName_ = GetItemValue(kAttrName, item);
    digest_ = GetItemValue(kAttrDigest, item);
  }
  // The file's name is text (DuiSetText never reads markup).
  if (!fileName_.IsEmpty() && !digest_.IsEmpty()) DuiSetText(fileInfo_, fileName_);
}

// --- the lists ---

void CFileForwardContactsForm::AppendItem(ISkinObjResBase* list, const CString& id, int kind) {
  if (DuiFindItem(list, id)) return;
  ISkinObjResBase* item = DuiGetItem(list, DuiInsertItem(list, 0, id));
  if (!item) return;
  DuiSetItemTag(item, kind);
  FillRecipientItem(item, kind);
}

void CFileForwardContactsForm::FillRecipientItem(ISkinObjResBase* item, int kind) {
  const CString id = DuiGetItemName(item);
  const MemberElements m = Elements(item);
  if (kind == 1) {
    DuiSetText(m.name, GetGroupDisplayName(id));
    DuiSetVisible(m.state, false);
    DuiSetVisible(m.describe, false);
    LoadGroupHeadImage(m.head);
    return;
  }
  if (kind == 2 || kind == 3) {
    auto* accounts = GetModule<ICtrl_PublicAccount>();
    PublicAccountInfo info;
    const CString account = kind == 3 ? id.Left(id.Find(u'~')) : id;
    if (accounts && accounts->GetPublicAccount(account, info)) {
      DuiSetText(m.name, GetPublicAccountRecordName(info));
      SetPublicAccountHead(account, m.head);
    } else {
      DuiSetText(m.name, TokenizeAtSign(id));
    }
    DuiSetVisible(m.state, false);
    DuiSetVisible(m.describe, false);
    return;
  }
  const OrgMember* member = Org() ? Org()->GetMember(id) : nullptr;
  DuiSetText(m.name, member ? GetDisplayName(id) : TokenizeAtSign(id));
  if (member) {
    const CString title = GetContactTitle(*member);
    DuiSetText(m.describe, title);
  }
  SetHeadImage(m.head, id);
  SetPresenceImage(m.state, id);
  DuiSetVisible(m.select, true);
  DuiSetCheckState(m.select, IsSelected(id) ? 1 : 0);
}

void CFileForwardContactsForm::FillTopContacts() {
  DuiSetRedraw(topList_, false);
  DuiRemoveAllItems(topList_);
  std::vector<PublicAccountInfo> accounts;
  if (auto* pub = GetModule<ICtrl_PublicAccount>()) pub->GetPublicAccounts(accounts);
  for (const PublicAccountInfo& a : accounts) {
    if (a.IsInteractive) AppendItem(topList_, a.Jid, 2);
  }
  std::vector<TopItem> top;
  if (auto* conv = GetModule<ICtrl_CmnConversation>()) conv->GetTopList(top);
  for (const TopItem& entry : top) {
    if (entry.Kind == kTopChatRoom) {
      if (SelfInRoom(entry.Id)) AppendItem(topList_, entry.Id, 1);
    } else if (Org() && Org()->GetMember(entry.Id)) {
      AppendItem(topList_, entry.Id, 0);
    }
  }
  DuiSetRedraw(topList_, true);
  DuiRefresh(topList_);
}

void CFileForwardContactsForm::FillConversations() {
  DuiSetRedraw(convList_, false);
  DuiRemoveAllItems(convList_);
  std::vector<NormalRecord> recent;
  if (auto* last = GetModule<IStorage_LastConv>()) last->LoadRecent(recent);
  for (const NormalRecord& r : recent) {
    const CString& id = r.id;
    if (id.IsEmpty()) continue;
    const int kind = RecipientKind(id);
    if (kind == 1) {
      if (SelfInRoom(id)) AppendItem(convList_, id, 1);
    } else if (kind == 2 || kind == 3) {
      const CString account = kind == 3 ? id.Left(id.Find(u'~')) : id;
      if (KnownInteractive(account)) AppendItem(convList_, id, kind);
    } else if (!GetMemberDepartmentName(id).IsEmpty()) {
      AppendItem(convList_, id, 0);
    }
  }
  DuiSetRedraw(convList_, true);
  DuiRefresh(convList_);
}

void CFileForwardContactsForm::BuildDepartmentTree() {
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

void CFileForwardContactsForm::AddDepartmentItem(const CString& id, ISkinObjResBase* parentItem, int depth) {
  const DepartmentNode* node = Org() ? Org()->GetDepartment(id) : nullptr;
  if (!node || depth > kMaxDepth) return;
  ++itemCounter_;
  const int index = DuiInsertItem(departments_, 0, id, parentItem, false);
  ISkinObjResBase* item = DuiGetItem(departments_, index);
  if (!item) return;
  DuiSetItemTag(item, itemCounter_);
  DuiSetCaption(DuiFindChild(item, u"RdbDepartment", false), node->Name);
  UpdateDepartmentArrow(item);
  const std::vector<CString> children = node->ChildIds;
  for (const CString& child : children) AddDepartmentItem(child, item, depth + 1);
}

void CFileForwardContactsForm::ShowCurrentDepartment() {
  ISkinObjResBase* item = DuiGetSelectedItem(departments_);
  if (!item) {
    item = DuiGetItem(departments_, 0);
    if (!item) return;
    DuiSelectItem(item, false);
  }
  const CString id = DuiGetItemName(item);
  for (int i = 0; i < DuiGetCount(departments_); ++i) {
    ISkinObjResBase* other = DuiGetItem(departments_, i);
    DuiSetCheckState(DuiFindChild(other, u"RdbDepartment", false), other == item ? 1 : 0);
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

void CFileForwardContactsForm::CollectDepartmentMembers(const CString& id, int depth) {
  const DepartmentNode* node = Org() ? Org()->GetDepartment(id) : nullptr;
  if (!node || depth > kMaxDepth) return;
  for (const CString& member : node->MemberIds) {
    if (member != ownJid_) departmentMembers_.push_back(member);
  }
  const std::vector<CString> children = node->ChildIds;
  for (const CString& child : children) CollectDepartmentMembers(child, depth + 1);
}

void CFileForwardContactsForm::FillMembersPage() {
  const size_t n = static_cast<size_t>(DuiGetCount(members_));
  for (size_t i = n; i < n + kPageSize && i < departmentMembers_.size(); ++i)
    AppendItem(members_, departmentMembers_[i], 0);
}

// --- choosing ---

bool CFileForwardContactsForm::IsSelected(const CString& id) const {
  return std::find(chosen_.begin(), chosen_.end(), id) != chosen_.end();
}

void CFileForwardContactsForm::ShowLimitMessage() { ShowMessageBox(GetSafeHwnd(), kLimitText, 0); }

int CFileForwardContactsForm::SelectMember(const CString& id) {
  if (IsSelected(id)) {
    SetMemberChecks(id, false);
    SetMemberChecks(id, true);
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
  return 1;
}

int CFileForwardContactsForm::DeselectMember(const CString& id) {
  DuiSetRedraw(contacts_, false);
  RemoveSelected(id);
  FillSelectedPage(1);
  DuiSetRedraw(contacts_, true);
  DuiRefresh(contacts_);
  UpdateCounters();
  UpdateSelectAll();
  return 1;
}

int CFileForwardContactsForm::SelectDepartment(const CString& id, int depth) {
  const DepartmentNode* node = Org() ? Org()->GetDepartment(id) : nullptr;
  if (!node || depth > kMaxDepth) return 0;
  const std::vector<CString> members = node->MemberIds.ToVector();
  const std::vector<CString> children = node->ChildIds;
  for (const CString& member : members) {
    if (IsSelected(member)) continue;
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

void CFileForwardContactsForm::DeselectDepartment(const CString& id, int depth) {
  const DepartmentNode* node = Org() ? Org()->GetDepartment(id) : nullptr;
  if (!node || depth > kMaxDepth) return;
  const std::vector<CString> members = node->MemberIds.ToVector();
  const std::vector<CString> children = node->ChildIds;
  for (const CString& member : members) RemoveSelected(member);
  for (const CString& child : children) DeselectDepartment(child, depth + 1);
}

int CFileForwardContactsForm::AllMembersSelected(const CString& id, int depth) const {
  const DepartmentNode* node = Org() ? Org()->GetDepartment(id) : nullptr;
  if (!node || depth > kMaxDepth) return 0;
  for (const CString& member : node->MemberIds) {
    if (!IsSelected(member)) return 0;
  }
  for (const CString& child : node->ChildIds) {
    if (!AllMembersSelected(child, depth + 1)) return 0;
  }
  return 1;
}

void CFileForwardContactsForm::UpdateSelectAll() {
  DuiSetCheckState(selectAll_, !currentDepartment_.IsEmpty() && AllMembersSelected(currentDepartment_) ? 1 : 0);
}

void CFileForwardContactsForm::UpdateCounters() {
  DuiSetText(selectInfo_, CString::Formatted(u"已选联系人：%d", static_cast<int>(chosen_.size())));
  DuiSetEnabled(confirm_, !chosen_.empty() && !sending_);
}

void CFileForwardContactsForm::AddSelected(const CString& id) {
  chosen_.push_back(id);
  FillSelectedPage(1);
  SetMemberChecks(id, true);
}

void CFileForwardContactsForm::RemoveSelected(const CString& id) {
  auto it = std::find(chosen_.begin(), chosen_.end(), id);
  if (it != chosen_.end()) chosen_.erase(it);
  if (ISkinObjResBase* item = DuiFindItem(contacts_, id)) {
    if (item == hovered_) HideDeleteButton();
    DuiRemoveItem(item);
  }
  SetMemberChecks(id, false);
}

void CFileForwardContactsForm::SetMemberChecks(const CString& id, bool checked) {
  for (ISkinObjResBase* list : {convList_, topList_, members_, searchList_}) {
    if (ISkinObjResBase* item = DuiFindItem(list, id)) DuiSetCheckState(Elements(item).select, checked ? 1 : 0);
  }
}

void CFileForwardContactsForm::FillSelectedPage(int n) {
  const int count = DuiGetCount(contacts_);
  if (!ScrolledToEnd(contacts_)) {
    n = kPageSize - count;
    if (n < 1) return;
  }
  for (int i = count; i < count + n && i < static_cast<int>(chosen_.size()); ++i) {
    const CString& id = chosen_[static_cast<size_t>(i)];
    ISkinObjResBase* item = DuiGetItem(contacts_, DuiInsertItem(contacts_, 0, id));
    if (!item) continue;
    ISkinObjResBase* head = DuiFindChild(item, u"LgoHead", true);
    ISkinObjResBase* name = DuiFindChild(item, u"StaName", false);
    ISkinObjResBase* describe = DuiFindChild(item, u"StaDescribe", false);
    DuiSetVisible(DuiFindChild(item, u"BtnDel", false), false);
    const int kind = RecipientKind(id);
    if (kind == 1) {
      DuiSetText(name, GetGroupDisplayName(id));
      LoadGroupHeadImage(head);
      DuiSetVisible(describe, false);
    } else if (kind == 2 || kind == 3) {
      const CString account = kind == 3 ? id.Left(id.Find(u'~')) : id;
      PublicAccountInfo info;
      auto* accounts = GetModule<ICtrl_PublicAccount>();
      if (accounts && accounts->GetPublicAccount(account, info)) {
        DuiSetText(name, GetPublicAccountRecordName(info));
        SetPublicAccountHead(account, head);
      } else {
        DuiSetText(name, TokenizeAtSign(id));
      }
      DuiSetVisible(describe, false);
    } else {
      const OrgMember* member = Org() ? Org()->GetMember(id) : nullptr;
      DuiSetText(name, member ? GetDisplayName(id) : TokenizeAtSign(id));
      DuiSetText(describe, GetMemberDepartmentName(id));
      SetHeadImage(head, id);
    }
  }
}

// --- search and tabs ---

void CFileForwardContactsForm::UpdateSearch() {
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

void CFileForwardContactsForm::RunSearch(const CString& text) {
  auto* search = GetModule<ISearch>();
  if (!search) return;
  std::vector<SearchHit> hits;
  search->SearchPublicAccounts(text, hits, 10, 7, 3);
  for (const SearchHit& hit : hits) {
    if (const PublicAccountInfo* a = hit.PublicAccount()) AppendItem(searchList_, a->Jid, 2);
  }
  hits.clear();
  search->SearchMembers(text, hits, 10, 23, 2);
  for (const SearchHit& hit : hits) {
    if (const OrgMember* m = hit.Member()) AppendItem(searchList_, m->Id, 0);
  }
  hits.clear();
  search->SearchGroups(text, hits, 10, 7, 1);
  for (const SearchHit& hit : hits) {
    if (const GroupInfo* g = hit.Group()) AppendItem(searchList_, g->Id, 1);
  }
}

void CFileForwardContactsForm::CloseSearch() {
  DuiSetVisible(searchClose_, false);
  DuiSetCaption(search_, CString());
  KillTimer(kSearchTimer);
  if (DuiIsVisible(searchPage_)) {
    DuiSetVisible(searchPage_, false);
    DuiSetVisible(leftContent_, true);
  }
}

void CFileForwardContactsForm::SwitchTab() {
  ISkinObjResBase* show = nullptr;
  if (DuiGetCheckState(topTab_) == 1) {
    show = topPage_;
  } else if (DuiGetCheckState(orgTab_) == 1) {
    show = orgPage_;
  } else {
    if (DuiGetCheckState(convTab_) != 1) DuiSetCheckState(convTab_, 1);
    show = convPage_;
  }
  for (ISkinObjResBase* page : {convPage_, topPage_, orgPage_}) DuiSetVisible(page, page == show);
}

// --- sending ---

void CFileForwardContactsForm::SendToRecipients() {
  // The loop lets waiting messages run between recipients: a second confirmation
  // meanwhile must not start it again.
  if (sending_ || sent_ || chosen_.empty()) return;
  auto* store = GetModule<IStorage_Im>();
  ImMsg stored;
  if (!store || !store->Get(sessionId_, msgId_, stored) || stored.CItems.empty()) {
    ShowMessageBox(GetSafeHwnd(), u"读取数据库文件信息出错！", 0);
    OnCancel();
    return;
  }
  sending_ = true;
  UpdateCounters();
  DuiSetVisible(content_, false);
  DuiSetVisible(bottom_, false);
  DuiSetVisible(sendBackground_, true);
  DuiSetVisible(sendPro_, true);
  DuiSetIntValue(progress_, 0);
  const CString text = DuiGetCaption(edtMsg_);
  const std::vector<CString> recipients = chosen_;
  const int total = static_cast<int>(recipients.size());
  std::weak_ptr<bool> alive = alive_;
  auto* im = GetModule<ICtrl_Im>();
  int done = 0;
  for (const CString& to : recipients) {
    ImMsg file = stored;
    file.SessionId = to;
    file.From.Empty();
    file.To.Empty();
    file.Id.Empty();
    ImMsgItem& item = file.CItems.front();
    item[kAttrLocalPath] = localPath_;
    item[kAttrType] = kItemFile;
    const int kind = RecipientKind(to);
    item[kAttrFileType] = kind == 1 ? kFileTypeChatRoom : kind != 0 ? kFileTypeSession : kFileTypeOffline;
    if (GetItemValue(kAttrDigest, item).IsEmpty() && localPath_.IsEmpty()) {
      item[kAttrId] = NewGuidString();
      item[kAttrFileType] = kFileTypeSession;
    }
    if (im) im->Send(file);
    ImMsg note;
    const bool withText = !text.IsEmpty();
    if (withText) {
      note.SessionId = to;
      ImMsgItem line;
      line[kAttrId] = u"0";
      line[kAttrType] = kItemText;
      line[kAttrText] = text;
      note.CItems.push_back(line);
      if (im) im->Send(note);
    }
    if (const auto& show = GetFileForwardHooks().showInChat) {
      show(file);
      if (withText) show(note);
    }
    ++done;
    DuiSetIntValue(progress_, done * 100 / total);
    DuiRefresh(progress_);
    DuiSetText(sendInfo_, CString::Formatted(u"文件发送 ( 发送中 :  %d/%d )", done, total));
    // Paint the progress; no input is taken meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    auto on = alive.lock();
    if (!on || !*on) return;
  }
  sending_ = false;
  sent_ = true;
  DuiSetVisible(sendInfo_, false);
  DuiSetVisible(sendOk_, true);
  DuiSetVisible(sendConfirm_, true);
}

void CFileForwardContactsForm::OpenRecipientChat() {
  if (!sent_ || chosen_.size() != 1) return;
  const CString& to = chosen_.front();
  const int kind = RecipientKind(to);
  WindowOpeners& open = GetWindowOpeners();
  if (kind == 0 && open.singleChat) open.singleChat(to);
  if (kind == 1 && open.roomChat) open.roomChat(to);
  if ((kind == 2 || kind == 3) && GetFileForwardHooks().openOtherChat) GetFileForwardHooks().openOtherChat(to, kind);
}

// --- messages ---

void CFileForwardContactsForm::OnSelectAll() {
  if (currentDepartment_.IsEmpty()) return;
  DuiSetRedraw(contacts_, false);
  if (DuiGetCheckState(selectAll_) == 1) {
    const HWND self = GetSafeHwnd();
    SelectDepartment(currentDepartment_);
    if (!IsWindow(self)) return;
  } else {
    const int before = DuiGetCount(contacts_);
    DeselectDepartment(currentDepartment_);
    FillSelectedPage(before - DuiGetCount(contacts_));
  }
  DuiSetRedraw(contacts_, true);
  DuiRefresh(contacts_);
  UpdateCounters();
  UpdateSelectAll();
}

void CFileForwardContactsForm::OnClick(ISkinObjResBase* element) {
  if (!element) return;
  if (element == close_) {
    OnCancel();
  } else if (element == confirm_) {
    if (DuiIsEnabled(confirm_)) SendToRecipients();
  } else if (element == sendClose_) {
    if (sending_) return;
    OnCancel();
    OpenRecipientChat();
  } else if (element == sendConfirm_) {
    EndDialog(IDOK);
    OpenRecipientChat();
  } else if (element == searchClose_) {
    CloseSearch();
  } else if (element == selectAll_) {
    OnSelectAll();
  } else if (element == convTab_ || element == topTab_ || element == orgTab_) {
    SwitchTab();
  }
}

void CFileForwardContactsForm::HideDeleteButton() {
  if (hovered_) DuiSetVisible(DuiFindChild(hovered_, u"BtnDel", false), false);
  hovered_ = nullptr;
  KillTimer(kHoverTimer);
}

void CFileForwardContactsForm::OnListNotify(const DUINotify* notify) {
  if (!notify || sending_) return;
  ISkinObjResBase* list = notify->pList;
  const int code = notify->eDuiMsgId;
  if (list == members_ || list == topList_ || list == searchList_ || list == convList_) {
    if (code == DUILIST_CHILDCLICK && notify->childName == u"CkbSelect") {
      ISkinObjResBase* item = notify->pItem ? notify->pItem : DuiGetItem(list, notify->iItem);
      if (!item) return;
      const CString id = DuiGetItemName(item);
      ISkinObjResBase* box = Elements(item).select;
      const HWND self = GetSafeHwnd();
      const int done = DuiGetCheckState(box) == 1 ? SelectMember(id) : DeselectMember(id);
      if (!IsWindow(self)) return;
      if (done == 0) DuiSetCheckState(box, IsSelected(id) ? 1 : 0);
      if (list == searchList_) CloseSearch();
    }
    if (code == DUILIST_SCROLL && list == members_ && ScrolledToEnd(members_)) {
      DuiSetRedraw(members_, false);
      FillMembersPage();
      DuiSetRedraw(members_, true);
      DuiRefresh(members_);
    }
  } else if (list == contacts_) {
    if (code == DUILIST_HOVER && notify->pItem) {
      if (hovered_ && hovered_ != notify->pItem) DuiSetVisible(DuiFindChild(hovered_, u"BtnDel", false), false);
      hovered_ = notify->pItem;
      DuiSetVisible(DuiFindChild(hovered_, u"BtnDel", false), true);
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

BOOL CFileForwardContactsForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_ESCAPE) {
    if (!sending_) OnCancel();
    return TRUE;
  }
  return msg->wParam == VK_RETURN;
}

LRESULT CFileForwardContactsForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case DUISM_LBUTTONUP:
      OnClick(reinterpret_cast<ISkinObjResBase*>(wParam));
      return 0;
    case DUISM_LISTNOTIFY:
      OnListNotify(reinterpret_cast<const DUINotify*>(wParam));
      return 0;
    case DUISM_EDITCHANGE:
      if (reinterpret_cast<ISkinObjResBase*>(wParam) == search_) SetTimer(kSearchTimer, kSearchDelayMs);
      return 0;
    case DUISM_EDITSETFOCUS:
      if (reinterpret_cast<ISkinObjResBase*>(wParam) == search_) {
        DuiSetHintText(search_, CString());
        if (!DuiGetCaption(search_).IsEmpty()) DuiSetVisible(searchClose_, true);
      }
      return 0;
    case DUISM_EDITKILLFOCUS:
      if (reinterpret_cast<ISkinObjResBase*>(wParam) == search_ && DuiGetCaption(search_).IsEmpty()) {
        DuiSetVisible(searchClose_, false);
        DuiSetHintText(search_, u"搜索");
      }
      return 0;
    case WM_TIMER:
      if (wParam == kSearchTimer) {
        KillTimer(kSearchTimer);
        UpdateSearch();
      } else if (wParam == kHoverTimer) {
        if (!hovered_ || !PointIn(DuiGetScreenRect(hovered_), DuiGetCursorPos())) HideDeleteButton();
      }
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}
