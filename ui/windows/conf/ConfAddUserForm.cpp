/*
 * Lets the user assemble a list of conference members and acts on it when confirmed. Rows are
 * named by a key made of JID and number, and this key ties a tick box in a source list to its row
 * in LisContacts. AddChosen and RemoveChosen keep the chosen rows, the boxes and the count in
 * step, and CollectChosen reads the result back out of the rows. In mode 2 the caller must supply
 * the conference and its present members before the user confirms, since OnConfirm works out the
 * difference. Once shown, the window ends through Close, which deletes the object.
 */
#include "ui/windows/conf/ConfAddUserForm.h"

#include <algorithm>

#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/records/Contact.h"
#include "org/search/ISearch.h"
#include "org/search/SearchHit.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/DepartmentNode.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/ConfAdapters.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/windows/conf/ConfPrepareForm.h"

namespace {

// Gives null for an empty JID, for a missing directory module and for an unknown member, so
// callers need a single check.
const OrgMember* MemberOf(const CString& jid) {
  auto* org = GetModule<ICtrl_Org>();
  return org && !jid.IsEmpty() ? org->GetMember(jid) : nullptr;
}

// Decides whether a search text can be added as a number. "8001" passes; an empty text, "+8001"
// and "80 01" do not, because each character must be between 0 and 9.
bool AllDigits(const CString& text) {
  if (text.IsEmpty()) return false;
  for (int i = 0; i < text.GetLength(); ++i)
    if (text[i] < u'0' || text[i] > u'9') return false;
  return true;
}

// The lists CheckSources walks; one member can have a row in several of them at once.
constexpr const char16_t* kSourceLists[] = {u"LisMembers", u"LisTopContacts",
                                            u"LisMobileContacts", u"LisSearchResult"};

}  // namespace

void UpdateDepartmentArrow(ISkinObjResBase* item) {
  if (!item) return;
  // The arrow follows the item's current state, so a caller that expands an item must do so first
  // and call this afterwards, as BuildTree does.
  const bool expanded = DuiIsItemExpanded(item);
  auto* image = static_cast<ISkinImage*>(DuiGetResObject(
      CurrentSkin(), DUIOBJTYPE_IMAGEBASE,
      expanded ? u"lis_default_arrowicon_expand" : u"lis_default_arrowicon_unexpand", nullptr,
      true));
  ISkinObjResBase* radio = DuiFindChild(item, u"RdbDepartment", false);
  // The four states, unchecked and checked alike.
  DuiSetStateImages(radio, image, image, image, image);
}

CConfAddUserForm* CConfAddUserForm::ShowConfAddUserForm(int mode) {
  // The mode counts only for a newly built window; one already open is returned with the mode it
  // was created with.
  if (RaiseExisting()) return Existing();
  auto* form = new CConfAddUserForm(mode);
  form->SetAgentBundle(UIAgentImpl::Instance()->GetAgentBundle());
  if (!form->Create(kTemplateId, nullptr)) {
    Logger::Instance().Log(Logger::kError, u"CConfAddUserForm::ShowConfAddUserForm CreateError");
    // The window never came into being, so the object is deleted here and callers must be ready
    // for null.
    delete form;
    return nullptr;
  }
  form->ShowWindow(SW_SHOW);
  form->SetForegroundWindow();
  return form;
}

CConfAddUserForm::CConfAddUserForm(int mode)
    : CSkinForm(kFormName, kTemplateId, nullptr), OneOfAKind<CConfAddUserForm>(this), mode_(mode) {
  // Both modules are looked up once and may be null, which is why each later use tests the
  // pointer.
  session_ = GetModule<ICtrl_UserSession>();
  search_ = GetModule<ISearch>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CConfAddUserForm::OnLogout));
}

CConfAddUserForm::~CConfAddUserForm() {
  // The delegate is built again from the same object and method to match the one connected. Left
  // connected, a logout would call into a destroyed form.
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CConfAddUserForm::OnLogout));
  DestroyWindow();
}

int CConfAddUserForm::OnFormCreated() {
  searchBox_.Bind(Element(u"EdtSearch"), Element(u"BtnSearchClose"));
  return 0;
}

BOOL CConfAddUserForm::OnInitDialog() {
  CDialog::OnInitDialog();
  // The source rows are built before the user himself is chosen; AddChosen further down ticks
  // those that carry his key.
  BuildTree();
  ISkinObjResBase* top = Element(u"LisTopContacts");
  // Redraw stays off while the list is emptied and filled, so it is painted once at the end.
  DuiSetRedraw(top, false);
  DuiRemoveAllItems(top);
  if (auto* conversations = GetModule<ICtrl_CmnConversation>()) {
    std::vector<TopItem> items;
    conversations->GetTopList(items);
    for (const TopItem& item : items)
      if (item.Kind == kTopContact) AddSourceRow(top, item.Id);
  }
  DuiSetRedraw(top, true);
  DuiRefresh(top);
  ShowSourcePage();
  DuiSetHintText(Element(u"EdtSearch"), searchBox_.Hint());
  DuiSetVisible(Element(u"BtnSearchClose"), false);
  DuiSetVisible(Element(u"UifSearchContent"), false);
  DuiSetVisible(Element(u"UifTypeNo"), false);
  DuiSetVisible(Element(u"UifNoMatch"), false);
  const CString own = ConfOwnJid();
  const OrgMember* me = MemberOf(own);
  const CString number = me ? GetContactMobileOrPhone(*me) : CString();
  // No tick box led to this entry, hence the null. The number may be empty if the directory has no
  // record of the user.
  AddChosen(own, ConfMemberName(own), number, nullptr);
  // Must be made from the same JID and number as the row above, because the host is recognised by
  // comparing this key with row names.
  hostKey_ = MemberKey(own, number);
  SetFormIcons(GetSafeHwnd());
  SetWindowText(u"选择联系人");
  CenterWindow(true);
  return TRUE;
}

BOOL CConfAddUserForm::PreTranslateMessage(MSG* msg) {
  // Other messages go on to normal handling. Enter and Escape are reported as handled below, so
  // the dialog's default reaction to them does not run.
  if (msg->message != WM_KEYDOWN || (msg->wParam != VK_RETURN && msg->wParam != VK_ESCAPE)) return FALSE;
  // Enter in the search field adds the typed number, as its row's button does; the
  // search the typing has not run yet runs first.
  ISkinObjResBase* search = Element(u"EdtSearch");
  if (msg->wParam == VK_RETURN && DuiHasFocus(search) && AllDigits(DuiGetText(search))) {
    // The pending search is cancelled because it is run at once here; otherwise the timer would
    // repeat it.
    KillTimer(PickerSearchBox::kTimer);
    // OnAddTypedNumber takes its number from StaTypeNo, which RunSearch fills. Without this call
    // an older text could be added.
    RunSearch();
    OnAddTypedNumber();
  }
  // The object is gone after this call, so nothing but the constant return may follow.
  if (msg->wParam == VK_ESCAPE) Close();  // as the close button
  return TRUE;
}

void CConfAddUserForm::OnLogout(int) { Close(); }

// The timer and the hover state are ended while the window still exists. DestroyAndDelete comes
// last, and callers must not touch a member afterwards.
void CConfAddUserForm::Close() {
  KillTimer(PickerSearchBox::kTimer);
  hover_.Hide();
  OnCancel();
  DestroyAndDelete();
}

void CConfAddUserForm::BuildTree() {
  ISkinObjResBase* tree = Element(u"LisDepartment");
  DuiSetRedraw(tree, false);
  DuiRemoveAllItems(tree);
  treeCounter_ = 0;
  // SelectDepartment returns early when the department is unchanged, so the remembered id is
  // cleared to make it load the members again after a rebuild.
  shownDepartment_.Empty();
  if (auto* org = GetModule<ICtrl_Org>()) {
    // The ids are copied, so the loop does not depend on the directory's own list staying
    // unchanged while items are inserted.
    const std::vector<CString> children = org->GetRootDepartment().ChildIds;
    for (const CString& id : children) InsertDepartment(id, nullptr);
  }
  auto* org = GetModule<ICtrl_Org>();
  const CString rootId = org ? org->GetRootDepartment().Id : CString();
  // A second pass opens the first level once the whole tree is in place.
  for (int i = 0; org && i < DuiGetCount(tree); ++i) {
    ISkinObjResBase* item = DuiGetItem(tree, i);
    const DepartmentNode* node = org->GetDepartment(DuiGetItemName(item));
    // Only departments directly below the root that have children are opened. With A below the
    // root and B below A, A is expanded and B stays collapsed.
    if (!node || node->ChildIds.empty() || node->ParentId != rootId) continue;
    DuiSetItemExpanded(item, true);
    UpdateDepartmentArrow(item);
  }
  DuiSetRedraw(tree, true);
  DuiRefresh(tree);
  SelectDepartment();
}

// Inserts a department and then, by recursion, its children, so a parent item is there before its
// children refer to it. Each item is named by its department id, which is how BuildTree and
// SelectDepartment get back to the department.
void CConfAddUserForm::InsertDepartment(const CString& id, ISkinObjResBase* parent, int depth) {
  auto* org = GetModule<ICtrl_Org>();
  const DepartmentNode* node = org ? org->GetDepartment(id) : nullptr;
  // A directory nested deeper than anyone reads is cut there rather than the stack.
  if (!node || depth > 256) return;
  ISkinObjResBase* tree = Element(u"LisDepartment");
  // Ids start at 1 in each rebuilt tree, which leaves 0 to mean no parent in the next line.
  const int itemId = ++treeCounter_;
  const int parentId = parent ? DuiGetItemTag(parent) : 0;
  const bool branch = !node->ChildIds.empty();
  ISkinObjResBase* item = nullptr;
  // The insert call depends on two things: whether the department has children and whether it has
  // a parent item. A leaf at the top level is a plain list item.
  if (branch) {
    item = parent ? DuiInsertSubItem(tree, itemId, parentId, id)
                  : DuiInsertRootItem(tree, itemId, 0, id);
  } else if (parent) {
    item = DuiInsertChildItem(tree, itemId, parentId, id);
  } else {
    item = DuiGetItem(tree, DuiInsertItem(tree, 0, id));
    // The plain insert takes no tree id, so the id is attached as the tag separately.
    DuiSetItemTag(item, itemId);
  }
  if (!item) return;
  ISkinObjResBase* radio = DuiFindChild(item, u"RdbDepartment", false);
  DuiSetText(radio, node->Name);
  DuiSetCaption(radio, node->Name);
  if (!branch) return;
  UpdateDepartmentArrow(item);
  // Copied for the same reason as in BuildTree, and more so here, since each turn recurses.
  const std::vector<CString> children = node->ChildIds;
  for (const CString& child : children) InsertDepartment(child, item, depth + 1);
}

// Loads the members of the selected department. It runs after each rebuild and after a click on a
// department.
void CConfAddUserForm::SelectDepartment() {
  ISkinObjResBase* tree = Element(u"LisDepartment");
  ISkinObjResBase* item = DuiGetSelectedItem(tree);
  if (!item) {
    // With nothing selected the first item stands in, and its radio button is checked so the tree
    // shows which department is listed.
    item = DuiGetItem(tree, 0);
    DuiSetCheckState(DuiFindChild(item, u"RdbDepartment", false), 1);
  }
  const CString id = item ? DuiGetItemName(item) : CString();
  // A click on the department already shown ends here, which keeps the pages loaded so far.
  if (id == shownDepartment_) return;
  shownDepartment_ = id;
  departmentMembers_ = DepartmentSubtreeMembers(id);
  // The page position belongs to departmentMembers_, so both are replaced together before the
  // first page is added.
  pageIndex_ = 0;
  ISkinObjResBase* members = Element(u"LisMembers");
  DuiSetRedraw(members, false);
  DuiRemoveAllItems(members);
  AddMemberPage();
  DuiSetRedraw(members, true);
  DuiRefresh(members);
}

// Appends the next page and advances pageIndex_. With 45 members the calls cover indexes 0 to 19,
// 20 to 39 and 40 to 44; a further call adds nothing.
void CConfAddUserForm::AddMemberPage() {
  ISkinObjResBase* members = Element(u"LisMembers");
  size_t taken = 0;
  for (size_t i = pageIndex_; i < departmentMembers_.size() && taken < size_t(kPageSize); ++i) {
    // Counts JIDs taken, not rows added. A JID that AddSourceRow turns down still moves the
    // position on, so it is not tried again on the next page.
    ++taken;
    AddSourceRow(members, departmentMembers_[i]);
  }
  pageIndex_ += taken;
}

// Returns true only if a row was added. RunSearch counts on this to tell whether there is anything
// to show.
bool CConfAddUserForm::AddSourceRow(ISkinObjResBase* list, const CString& jid) {
  const OrgMember* member = MemberOf(jid);
  if (!member) return false;
  const CString number = GetContactMobileOrPhone(*member);
  const CString key = MemberKey(jid, number);
  // A member of two departments of the subtree is listed once.
  if (DuiFindItem(list, key)) return false;
  ISkinObjResBase* row = DuiInsertItemFromTemplate(list, u"UifContact", key);
  if (!row) return false;
  DuiSetText(DuiFindChild(row, u"StaName", true), GetDisplayName(jid));
  ISkinObjResBase* phone = DuiFindChild(row, u"StaPhone", true);
  DuiSetText(phone, number);
  DuiSetVisible(phone, false);
  SetHeadImage(DuiFindChild(row, u"LgoHead", true), jid);
  // Rows can be created long after the member was chosen, by a later page or a new search, so the
  // box takes its first state from LisContacts.
  DuiSetCheckState(DuiFindChild(row, u"CkbSelect", true),
                   DuiFindItem(Element(u"LisContacts"), key) ? 1 : 0);
  // The separator is a list item as well, so the item count of a source list is not its number of
  // members.
  DuiInsertItemFromTemplate(list, u"UifSeparate", CString());
  return true;
}

void CConfAddUserForm::ShowSourcePage() {
  ISkinObjResBase* top = Element(u"RdbTopContacts");
  ISkinObjResBase* org = Element(u"RdbOrganization");
  ISkinObjResBase* mobile = Element(u"RdbMobile");
  // With none of the three radio buttons checked the organisation page becomes the default, so one
  // page is always visible.
  if (DuiGetCheckState(top) != 1 && DuiGetCheckState(org) != 1 && DuiGetCheckState(mobile) != 1)
    DuiSetCheckState(org, 1);
  DuiSetVisible(Element(u"UifTopContact"), DuiGetCheckState(top) == 1);
  DuiSetVisible(Element(u"UifOrg"), DuiGetCheckState(org) == 1);
  DuiSetVisible(Element(u"UifMobile"), DuiGetCheckState(mobile) == 1);
  DuiSetVisible(Element(u"UifSearchContent"), false);
}

// Brings the source pages back. If the search page is not showing there is nothing to undo, and
// repeated calls do no harm.
void CConfAddUserForm::LeaveSearch() {
  ISkinObjResBase* page = Element(u"UifSearchContent");
  if (!DuiIsVisible(page)) return;
  DuiSetVisible(page, false);
  DuiSetVisible(Element(u"UifLeftContent"), true);
}

void CConfAddUserForm::CloseSearch() {
  searchBox_.Clear();
  DuiSetFocus(searchBox_.Edit());
  LeaveSearch();
}

void CConfAddUserForm::RunSearch() {
  const CString text = DuiGetText(Element(u"EdtSearch"));
  // An emptied search field means a return to the source pages rather than a search for nothing.
  if (text.IsEmpty()) return LeaveSearch();
  DuiSetVisible(Element(u"BtnSearchClose"), true);
  ISkinObjResBase* page = Element(u"UifSearchContent");
  if (!DuiIsVisible(page)) {
    DuiSetVisible(Element(u"UifLeftContent"), false);
    DuiSetVisible(page, true);
  }
  // The text is kept here for OnAddTypedNumber, which reads this element and not the edit field.
  DuiSetText(Element(u"StaTypeNo"), text);
  // The typed-number row sits above the hits; the layout moves the list by its height.
  DuiSetVisible(Element(u"UifTypeNo"), AllDigits(text));
  ISkinObjResBase* results = Element(u"LisSearchResult");
  DuiSetRedraw(results, false);
  DuiRemoveAllItems(results);
  int rows = 0;
  if (search_) {
    std::vector<SearchHit> hits;
    search_->SearchMembers(text, hits, 10, 0x17, 2);
    // Hits without a member and hits AddSourceRow turns down are not counted. Three hits of which
    // two share a key give two rows.
    for (const SearchHit& hit : hits)
      if (hit.Member() && AddSourceRow(results, hit.Member()->Id())) ++rows;
  }
  DuiSetRedraw(results, true);
  DuiRefresh(results);
  ISkinObjResBase* noMatch = Element(u"UifNoMatch");
  // Depends on member rows alone, so the notice can appear together with the typed-number row.
  DuiSetVisible(noMatch, rows == 0);
}

// Brings the boxes of one key into line in all source lists, because the same member may be
// visible in several. Lists without the key are skipped.
void CConfAddUserForm::CheckSources(const CString& key, bool checked) {
  for (const char16_t* name : kSourceLists)
    if (ISkinObjResBase* row = DuiFindItem(Element(name), key))
      DuiSetCheckState(DuiFindChild(row, u"CkbSelect", true), checked ? 1 : 0);
}

void CConfAddUserForm::UpdateCount() {
  DuiSetText(Element(u"StaSelectInfo"),
             CString::Formatted(u"已选联系人：%d", DuiGetCount(Element(u"LisContacts"))));
}

// The common way into the chosen list for ticks, typed numbers and preset members. sourceBox is
// the box the user has just ticked, or null when the entry came by another route.
void CConfAddUserForm::AddChosen(const CString& jid, const CString& name, const CString& number,
                                 ISkinObjResBase* sourceBox) {
  const CString key = MemberKey(jid, number);
  ISkinObjResBase* chosen = Element(u"LisContacts");
  // A member already chosen is passed over silently; OnAddTypedNumber tests for this beforehand to
  // be able to tell the user.
  if (DuiFindItem(chosen, key)) return;
  // The host's row counts too: with 60 rows present the next entry is refused, and the box the
  // click had ticked is cleared again.
  if (DuiGetCount(chosen) >= kMemberLimit) {
    DuiSetCheckState(sourceBox, 0);
    ShowMessageBox(GetSafeHwnd(), u"会议成员上限为60人。");
    return;
  }
  ISkinObjResBase* row = DuiGetItem(chosen, DuiInsertItem(chosen, 0, key));
  if (!row) return;
  DuiSetText(DuiFindChild(row, u"StaName", true), name);
  ISkinObjResBase* phone = DuiFindChild(row, u"StaPhone", true);
  // The row shows the short form while its key keeps the number as given, so the number must be
  // read back from the key and not from this text.
  DuiSetText(phone, ToShortExtension(number, jid));
  DuiSetVisible(phone, false);
  DuiSetVisible(DuiFindChild(row, u"BtnDel", true), false);
  // Done only once the row exists, so a box is not ticked for an entry that failed to get in.
  CheckSources(key, true);
  UpdateCount();
}

void CConfAddUserForm::RemoveChosen(const CString& key) {
  CString jid, number;
  SplitMemberKey(key, jid, number);
  // The user himself stays in the list. The test is on the JID, so it applies whatever number the
  // key carries.
  if (!jid.IsEmpty() && jid == ConfOwnJid()) return;
  ISkinObjResBase* chosen = Element(u"LisContacts");
  if (ISkinObjResBase* row = DuiFindItem(chosen, key)) {
    // The hover state refers to the row, so it has to let go before the row is removed.
    if (row == hover_.Row()) hover_.Hide();
    DuiSetRedraw(chosen, false);
    DuiRemoveItem(row);
    DuiSetRedraw(chosen, true);
    DuiRefresh(chosen);
  }
  CheckSources(key, false);
  UpdateCount();
}

// Replaces the chosen list with the given one. The first entry becomes the host, so callers put
// the host in front, as CConfChatForm::OnAdd does.
void CConfAddUserForm::SetMembers(CConfAddUserForm* form, const ConfMemberList& list) {
  if (!form) return;
  // Kept as the starting point from which OnConfirm works out who was added and who was removed.
  if (form->mode_ == 2) form->preloaded_ = list;
  ISkinObjResBase* chosen = form->Element(u"LisContacts");
  form->hover_.Hide();
  DuiRemoveAllItems(chosen);
  for (const ConfMemberEntry& entry : list) {
    // The list is empty only before the first successful insert, which is how the first entry is
    // recognised.
    if (DuiGetCount(chosen) == 0) form->hostKey_ = MemberKey(entry.jid, entry.phone);
    form->AddChosen(entry.jid, entry.name, entry.phone, nullptr);
  }
  // AddChosen updates the count per entry; this call covers a list with no entries.
  form->UpdateCount();
}

// Builds the result from the rows: JID and number come from the key, the name from the visible
// text. The host gets kind 2 and the others kind 1.
ConfMemberList CConfAddUserForm::CollectChosen() const {
  ConfMemberList list;
  ISkinObjResBase* chosen = Element(u"LisContacts");
  for (int i = 0; i < DuiGetCount(chosen); ++i) {
    ISkinObjResBase* row = DuiGetItem(chosen, i);
    const CString key = DuiGetItemName(row);
    ConfMemberEntry entry;
    CString number;
    SplitMemberKey(key, entry.jid, number);
    entry.name = DuiGetText(DuiFindChild(row, u"StaName", true));
    entry.phone = ToFullExtension(number, entry.jid);
    entry.kind = key == hostKey_ ? 2 : 1;
    list.push_back(entry);
  }
  return list;
}

// The click has already switched the box, so its present state says whether to add or to remove.
void CConfAddUserForm::OnTick(const DUINotify* notify) {
  ISkinObjResBase* row = notify->pItem;
  if (!row) return;
  const CString key = DuiGetItemName(row);
  ISkinObjResBase* box = DuiFindChild(row, u"CkbSelect", true);
  CString jid, number;
  SplitMemberKey(key, jid, number);
  const CString name = ConfMemberName(jid);
  if (DuiGetCheckState(box) == 1)
    AddChosen(jid, name, number, box);
  else
    RemoveChosen(key);
  // A pick from the search results ends the search, so the user is back on the source page with an
  // empty field.
  if (notify->pList == Element(u"LisSearchResult")) CloseSearch();
}

// A number the search module can assign to a member is added with that member's JID and display
// name. Otherwise the JID stays empty and the number serves as the name.
void CConfAddUserForm::OnAddTypedNumber() {
  const CString number = DuiGetText(Element(u"StaTypeNo"));
  CString jid, name = number;
  if (search_) {
    if (const OrgMember* member = search_->FindMemberByNumber(number)) {
      jid = member->Id();
      name = GetDisplayName(jid);
    }
  }
  if (DuiFindItem(Element(u"LisContacts"), MemberKey(jid, number))) {
    ShowMessageBox(GetSafeHwnd(), u"要添加的成员已存在，请确认后添加！");
    return;
  }
  AddChosen(jid, name, number, nullptr);
}

void CConfAddUserForm::OnConfirm() {
  ConfMemberList chosen = CollectChosen();
  if (mode_ == 0 || mode_ == 1) {
    CConfPrepareForm* prepare = CConfPrepareForm::ShowConfPrepareForm(0);
    CConfPrepareForm::SetMembers(prepare, chosen);
  } else if (mode_ == 2) {
    // Entries in both lists are struck from both, matched by phone. With 8001, 8002, 8003
    // preloaded and 8001, 8003, 8004 chosen, left ends as 8002, to be removed, and chosen as 8004,
    // to be added.
    ConfMemberList left = preloaded_;
    for (auto it = left.begin(); it != left.end();) {
      auto match = std::find_if(chosen.begin(), chosen.end(),
                                [&](const ConfMemberEntry& e) { return e.phone == it->phone; });
      if (match != chosen.end()) {
        chosen.erase(match);
        // erase returns the next position, so the iterator is advanced only in the other branch.
        it = left.erase(it);
      } else {
        ++it;
      }
    }
    std::vector<CString> removed;
    for (const ConfMemberEntry& entry : left) removed.push_back(entry.phone);
    ConfDelParticipators(GetAgentBundle(), conference_.key, removed, ResultDelegate());
    UCAgentImpl_Conf* agent = GetAgentBundle() ? GetAgentBundle()->confAgent : nullptr;
    for (const ConfMemberEntry& entry : chosen) {
      ConfMember member;
      member.SipAccount = GetExtensionByJid(entry.jid, 0);
      member.CallNumber = entry.phone;
      member.Name = entry.name;
      member.ContactId = entry.jid;
      member.Role = 0;
      // CConfChatForm shows state 1 as not connected, which fits a member who has yet to be
      // called.
      member.State = 1;
      if (agent) agent->AddParticipator(conference_.key, member, ResultDelegate());
    }
  }
  // Comes last because it deletes the form whose members were used above.
  Close();
}

// Elements are told apart by name. Several branches end in Close, so nothing may be added after
// the chain that touches the object.
void CConfAddUserForm::OnClick(ISkinObjResBase* element) {
  const CString name = DuiGetName(element);
  if (name == u"BtnClose" || name == u"BtnCancel") {
    Close();
  } else if (name == u"BtnConfirm") {
    OnConfirm();
  } else if (name == u"RdbTopContacts" || name == u"RdbOrganization" || name == u"RdbMobile") {
    ShowSourcePage();
  } else if (name == u"BtnSearchClose") {
    CloseSearch();
  } else if (name == u"BtnAddTypeNo") {
    OnAddTypedNumber();
  }
}

void CConfAddUserForm::OnListNotify(const DUINotify* notify) {
  const CString list = DuiGetName(notify->pList);
  if (list == u"LisDepartment") {
    if (notify->eDuiMsgId == DUILIST_EXPAND && notify->pItem) {
      UpdateDepartmentArrow(notify->pItem);
    } else if (notify->eDuiMsgId == DUILIST_CHILDCLICK && notify->childName == u"RdbDepartment") {
      // SelectDepartment asks the tree for its selected item, so the clicked one has to be
      // selected first.
      if (notify->pItem) DuiSelectItem(notify->pItem, false);
      SelectDepartment();
    }
  } else if (list == u"LisMembers" && notify->eDuiMsgId == DUILIST_SCROLL) {
    ISkinObjResBase* members = notify->pList;
    // Reaching the end of the list fetches the next page; the rows already there stay.
    if (ScrolledToEnd(members)) {
      DuiSetRedraw(members, false);
      AddMemberPage();
      DuiSetRedraw(members, true);
      DuiRefresh(members);
    }
  } else if (list == u"LisContacts") {
    if (notify->eDuiMsgId == DUILIST_HOVER) {
      // The host stays chosen: no delete button on its row.
      if (notify->pItem && DuiGetItemName(notify->pItem) != hostKey_) hover_.Enter(notify->pItem);
    } else if (notify->eDuiMsgId == DUILIST_CHILDCLICK && notify->childName == u"BtnDel" &&
               notify->pItem) {
      // The key is copied out first, because the row it comes from is removed by the call below.
      const CString key = DuiGetItemName(notify->pItem);
      hover_.Hide();
      RemoveChosen(key);
    }
  } else if (notify->eDuiMsgId == DUILIST_CHILDCLICK && notify->childName == u"CkbSelect" &&
             (list == u"LisTopContacts" || list == u"LisMembers" || list == u"LisSearchResult")) {
    OnTick(notify);
  }
}

// Edit changes are turned back into a message so that searchBox_ receives them in OnFormMessage
// together with its timer.
void CConfAddUserForm::OnEditChange(ISkinObjResBase* edit) {
  (void)OnFormMessage(DUISM_EDITCHANGE, reinterpret_cast<WPARAM>(edit), 0);
}

LRESULT CConfAddUserForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Both helpers use timers, so each is offered the message in turn and the one that recognises it
  // ends the handling.
  if (msg == WM_TIMER && hover_.OnTimer(wParam)) return 0;
  const auto search = [this] { RunSearch(); };
  const auto leftEmpty = [this] { LeaveSearch(); };
  if (searchBox_.OnMessage(msg, wParam, search, leftEmpty)) return 0;
  if (msg == WM_CLOSE) {
    // Returns at once and bypasses the base class, since the object no longer exists.
    Close();
    return 0;
  }
  return CSkinForm::OnFormMessage(msg, wParam, lParam);
}
