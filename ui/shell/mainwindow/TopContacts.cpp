// The frequent contacts and chat rooms of the contacts tab, in the frequent list's order.
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/mainwindow/CDovraDlg.h"

void CDovraDlg::RefreshTopContacts() {
  ISkinObjResBase* list = Element(u"LisTopContacts");
  auto* top = GetModule<ICtrl_CmnConversation>();
  if (!top || !loggedIn_) return;
  std::vector<TopItem> items;
  top->GetTopList(items);
  DuiSetRedraw(list, false);
  DuiRemoveAllItems(list);
  auto* org = GetModule<ICtrl_Org>();
  for (const TopItem& entry : items) {
    ISkinObjResBase* item = DuiGetItem(list, DuiInsertItem(list, 0, entry.Id));
    if (!item) continue;
    const bool room = entry.Kind == kTopChatRoom;
    DuiSetItemTag(item, room ? 1 : 0);
    ISkinObjResBase* head = DuiFindChild(item, u"LgoHead", true);
    ISkinObjResBase* state = DuiFindChild(item, u"LgoState", true);
    CString describe;
    if (room) {
      DuiSetText(DuiFindChild(item, u"StaName", true), entry.Name.IsEmpty() ? GetGroupDisplayName(entry.Id) : entry.Name);
      DuiSetImageFile(head, GetInstallRoot() + u"/accounts/head_group.png");
      DuiSetVisible(state, false);
    } else {
      DuiSetText(DuiFindChild(item, u"StaName", true), GetDisplayName(entry.Id));
      SetHeadImage(head, entry.Id);
      SetPresenceImage(state, entry.Id);
      if (const OrgMember* m = org ? org->GetMember(entry.Id) : nullptr) {
        for (const CString& id : m->DepartmentIds) {
          if (const DepartmentNode* d = org->GetDepartment(id)) describe += (describe.IsEmpty() ? CString() : CString(u" ")) + d->Name;
        }
      }
    }
    DuiSetText(DuiFindChild(item, u"StaDescribe", true), describe);
  }
  DuiSetRedraw(list, true);
  DuiRefresh(list);
}

void CDovraDlg::RemoveTopContact(const CString& key) {
  if (!loggedIn_) return;
  ISkinObjResBase* list = Element(u"LisTopContacts");
  DuiSetRedraw(list, false);
  ISkinObjResBase* item = DuiFindItem(list, key);
  if (item && DuiGetItemName(item) == key) DuiRemoveItem(item);
  DuiSetRedraw(list, true);
  if (DuiIsVisible(list)) DuiRelayout(list);
}

void CDovraDlg::RefreshTopRoomName(const CString& roomJid) {
  ISkinObjResBase* item = DuiFindItem(Element(u"LisTopContacts"), roomJid);
  if (item) DuiSetText(DuiFindChild(item, u"StaName", true), GetGroupDisplayName(roomJid));
}

void CDovraDlg::RefreshTopHead(const CString& jid) {
  ISkinObjResBase* item = DuiFindItem(Element(u"LisTopContacts"), jid);
  if (item && DuiGetItemName(item) == jid && DuiGetItemTag(item) == 0)
    SetHeadImage(DuiFindChild(item, u"LgoHead", true), jid);
}

void CDovraDlg::RefreshTopPresence(const CString& jid) {
  ISkinObjResBase* item = DuiFindItem(Element(u"LisTopContacts"), jid);
  if (item && DuiGetItemName(item) == jid && DuiGetItemTag(item) == 0)
    SetPresenceImage(DuiFindChild(item, u"LgoState", true), jid);
}
