// The popup menus of the main window's lists, the own card's profile window, and
// finding a member in the directory for the menus.
#include "core/module/ModuleRegistry.h"
#include "im/lastconv/IStorage_LastConv.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/dialogs/profile/CPersonalInfoForm.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/menus/PopupMenuManager.h"

// Chooses the menu by the kind worked out from the key. Context 1 stands for the recent list, and
// only there is the pinned state looked up, for the public account and consult menus; elsewhere it
// is passed as false.
void CDovraDlg::ShowSessionMenu(const CString& key, int context) {
  PopupMenuManager* menus = PopupMenuManager::Existing();
  if (!menus || key.IsEmpty()) return;
  const HWND self = GetSafeHwnd();
  switch (GetSessionKind(key)) {
    case 0: menus->ShowContactMenu(self, key, context); break;
    case 1: menus->ShowGroupMenu(self, key, context); break;
    case 2: menus->ShowPublicMenu(self, key, context, context == 1 && lastConv_ && lastConv_->IsTop(key)); break;
    case 3:
      // Consult sessions have a menu only in the recent list.
      if (context == 1) menus->ShowConsultMenu(self, key, context, lastConv_ && lastConv_->IsTop(key));
      break;
    default: break;
  }
}

// Takes the kind from the row's tag, not from the key, and always passes context 0. A row with any
// other tag gets no menu.
void CDovraDlg::ShowTopContactMenu(ISkinObjResBase* item) {
  PopupMenuManager* menus = PopupMenuManager::Existing();
  if (!menus || !item) return;
  const CString key = DuiGetItemName(item);
  switch (DuiGetItemTag(item)) {
    case 0: menus->ShowContactMenu(GetSafeHwnd(), key, 0); break;
    case 1: menus->ShowGroupMenu(GetSafeHwnd(), key, 0); break;
    case 2: menus->ShowPublicMenu(GetSafeHwnd(), key, 0, false); break;
    default: break;
  }
}

void CDovraDlg::ShowOwnProfile() { CPersonalInfoForm::ShowPersonalInfoForm(); }

// Opens the contacts tab at the member's department and selects the member there. The directory
// checks all come first, so a member that cannot be placed leaves the window as it was.
void CDovraDlg::LocateMember(const CString& userPart) {
  auto* org = GetModule<ICtrl_Org>();
  // A text with an "@" is refused, since the domain is added below.
  if (!org || userPart.IsEmpty() || userPart.Find(u'@') >= 0) return;
  const CString own = org->GetMyJid();
  const int at = own.Find(u'@');
  // Borrows the domain of the user's own jid: with own "ann@corp", "bob" becomes "bob@corp".
  const CString jid = userPart + (at < 0 ? CString() : own.Mid(at));
  const OrgMember* member = org->GetMember(jid);
  if (!member || member->DepartmentIds.empty()) return;
  // The department's path from the root, so that every level can be opened.
  std::vector<CString> path;
  // Follows the parents of the member's first department, putting each in front: 7 under 3 under 1
  // gives 1, 3, 7. The limit of 256 ends the walk should the parents form a loop.
  for (CString id = member->DepartmentIds[0]; !id.IsEmpty() && path.size() < 256;) {
    path.insert(path.begin(), id);
    const DepartmentNode* node = org->GetDepartment(id);
    if (!node) return;
    id = node->ParentId;
  }
  HideSearch();
  // The buttons are set before the switch calls, which take no argument saying which tab is
  // wanted.
  DuiSetCheckState(Element(u"RdbCommunication"), 1);
  SwitchTab();
  DuiSetCheckState(Element(u"RdbOrganization"), 1);
  SwitchContactsTab();
  ISkinObjResBase* tree = Element(u"LisDepartment");
  ISkinObjResBase* item = nullptr;
  DuiSetRedraw(tree, false);
  for (const CString& id : path) {
    item = DuiFindItem(tree, id);
    // Leaves the loop and not the method, so that drawing is turned on again below.
    if (!item) break;
    // Compares addresses to spot the last step. Each level above it must have its children loaded
    // before the next id can be found; the target department itself is not expanded.
    if (&id != &path.back()) {
      LoadDepartmentChildren(item);
      DuiSetItemExpanded(item, true);
      UpdateDepartmentArrow(item);
    }
  }
  DuiSetRedraw(tree, true);
  if (!item) return;
  DuiSelectItem(item, true);
  DuiSetCheckState(DuiFindChild(item, u"RdbDepartment", false), 1);
  SelectDepartment();
  ISkinObjResBase* members = Element(u"LisMembers");
  // The members arrive in batches, so more are added until the row appears. A batch that adds
  // nothing means the end, without which a member missing from the list would keep this running
  // forever.
  while (!DuiFindItem(members, jid)) {
    const int before = DuiGetCount(members);
    AppendMemberBatch();
    if (DuiGetCount(members) == before) break;
  }
  if (ISkinObjResBase* line = DuiFindItem(members, jid)) DuiSelectItem(line, true);
}
