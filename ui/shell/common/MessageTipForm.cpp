/*
 * Shows one list row for each session key and grows or shrinks the window with the rows, keeping
 * its bottom edge in place. A new count goes through SetTipCount, which inserts and fills a row
 * when the key has none yet; the row's item name is the key that the later updates search by. The
 * choices of the user leave through WindowProc as WM_MESSAGE_TIP sent to the target window, which
 * must have been set with SetNotifyWindow. Choosing a button hides the form but keeps its rows;
 * RemoveTip and ClearTips take them out.
 */
#include "ui/shell/common/MessageTipForm.h"

#include "platform/ini/PrivateProfile.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/UIUtilities.h"

CMessageTipForm::CMessageTipForm() : CDialog(kTemplateId) { SetStyle(kTopMost | kToolWindow); }

CMessageTipForm::~CMessageTipForm() = default;

int CMessageTipForm::OnCreate() {
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  back_ = DuiFindChild(root_, u"UifBack", false);
  content_ = DuiFindChild(back_, u"UifContent", false);
  list_ = DuiFindChild(content_, u"LisMessage", false);
  bottom_ = DuiFindChild(back_, u"UifBottom", false);
  ignoreAll_ = DuiFindChild(bottom_, u"BtnIgnoreAll", false);
  checkAll_ = DuiFindChild(bottom_, u"BtnCheckAll", false);
  const RECT r = GetWindowRect();
  // Row heights are added to this start height later, so the window is 70 + 40 * rows high: 190
  // with three rows.
  MoveWindow(r.left, r.top, r.Width(), kEmptyHeight);
  ShowWindow(SW_HIDE);
  return 0;
}

// A negative delta shrinks the window. With top 500 and height 70, a delta of 40 gives top 460 and
// height 110, and the bottom stays at 570.
void CMessageTipForm::GrowUp(int delta) {
  const RECT r = GetWindowRect();
  MoveWindow(r.left, r.top - delta, r.Width(), r.Height() + delta, false);
}

void CMessageTipForm::AddTipMessage(const CString& sessionId) {
  int count = 1;
  if (ISkinObjResBase* row = DuiFindItem(list_, sessionId)) {
    // The form has no counter of its own: the previous count is parsed back from the text on the
    // badge.
    count = static_cast<int>(ProfileTextToInt(DuiGetText(DuiFindChild(row, u"StaCount", false)).GetString())) + 1;
  }
  SetTipCount(sessionId, count);
}

void CMessageTipForm::SetTipCount(const CString& sessionId, int count) {
  DuiSetRedraw(list_, false);
  ISkinObjResBase* row = DuiFindItem(list_, sessionId);
  if (!row) row = InsertTipRow(sessionId);
  ISkinObjResBase* badge = DuiFindChild(row, u"StaCount", false);
  DuiSetText(badge, FormatBadgeCount(count));
  // Must follow the new text, because the width is worked out from the characters the badge holds
  // now.
  FitBadgeWidth(badge);
  DuiSetRedraw(list_, true);
  DuiRefresh(list_);
}

ISkinObjResBase* CMessageTipForm::InsertTipRow(const CString& sessionId) {
  const int index = DuiInsertItem(list_, 0, sessionId);
  ISkinObjResBase* row = DuiGetItem(list_, index);
  if (!row) return nullptr;
  FillTipRow(row);
  // Paired with the GrowUp(-kRowHeight) in RemoveTip; changing one without the other makes the
  // height drift from the row count.
  GrowUp(kRowHeight);
  return row;
}

// The session kind decides which lookup can name the key; the default branch takes kind 3, the
// consultations. Running it again on a filled row renews both name and picture.
void CMessageTipForm::FillTipRow(ISkinObjResBase* row) {
  const CString key = DuiGetItemName(row);
  ISkinObjResBase* name = DuiFindChild(row, u"StaName", false);
  switch (GetSessionKind(key)) {
    case 0:
      DuiSetText(name, GetDisplayName(key));
      break;
    case 1:
      DuiSetText(name, GetGroupDisplayName(key));
      break;
    case 2:
      DuiSetText(name, GetPublicAccountName(key));
      break;
    default:
      DuiSetText(name, GetConsultDisplayName(key));
      break;
  }
  SetTipHead(row);
}

// Kept apart from FillTipRow so that UpdateTipHead can renew the picture without looking up the
// name. A consultation shows the head of the visitor taken from the key.
void CMessageTipForm::SetTipHead(ISkinObjResBase* row) {
  const CString key = DuiGetItemName(row);
  ISkinObjResBase* head = DuiFindChild(row, u"LgoHead", true);
  switch (GetSessionKind(key)) {
    case 0:
      SetHeadImage(head, key);
      break;
    case 1:
      LoadGroupHeadImage(head);
      break;
    case 2:
      SetPublicAccountHead(key, head);
      break;
    default:
      SetHeadImage(head, GetVisitorId(key));
      break;
  }
}

void CMessageTipForm::RemoveTip(const CString& sessionId) {
  DuiSetRedraw(list_, false);
  if (ISkinObjResBase* row = DuiFindItem(list_, sessionId)) {
    DuiRemoveItem(row);
    // Shrinks only when a row was really removed, so an unknown key leaves the height alone.
    GrowUp(-kRowHeight);
  }
  DuiSetRedraw(list_, true);
  DuiRefresh(list_);
  if (DuiGetCount(list_) == 0) ShowWindow(SW_HIDE);
}

void CMessageTipForm::ClearTips() {
  DuiRemoveAllItems(list_);
  DuiRefresh(list_);
  const RECT r = GetWindowRect();
  // Resets the height in one step instead of row by row. With three rows, top 400 and bottom 590,
  // the window ends up at top 520 and height 70.
  MoveWindow(r.left, r.bottom - kEmptyHeight, r.Width(), kEmptyHeight, false);
  ShowWindow(SW_HIDE);
}

// Takes the last row of the list as the newest; an empty list gives an empty string.
CString CMessageTipForm::NewestTipKey() const {
  const int count = DuiGetCount(list_);
  return count > 0 ? DuiGetItemName(DuiGetItem(list_, count - 1)) : CString();
}

void CMessageTipForm::UpdateTipGroupName(const CString& roomId) {
  if (ISkinObjResBase* row = DuiFindItem(list_, roomId)) {
    DuiSetText(DuiFindChild(row, u"StaName", false), GetGroupDisplayName(roomId));
  }
}

void CMessageTipForm::UpdateTipMemberName(const CString& jid) {
  // The loop goes on after a match, since several rows can yield the same id.
  for (int i = 0; i < DuiGetCount(list_); ++i) {
    ISkinObjResBase* row = DuiGetItem(list_, i);
    if (GetVisitorId(DuiGetItemName(row)) == jid) FillTipRow(row);
  }
}

void CMessageTipForm::UpdateTipHead(const CString& jid) {
  for (int i = 0; i < DuiGetCount(list_); ++i) {
    ISkinObjResBase* row = DuiGetItem(list_, i);
    if (GetVisitorId(DuiGetItemName(row)) == jid) SetTipHead(row);
  }
}

// Esc hides the tip as the window's close does (the rows stay unread); Enter is
// "check all".
BOOL CMessageTipForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_ESCAPE) {
    ShowWindow(SW_HIDE);
    return TRUE;
  }
  if (msg->wParam == VK_RETURN) {
    if (checkAll_) WindowProc(DUISM_LBUTTONUP, reinterpret_cast<WPARAM>(checkAll_), 0);
    // Enter counts as handled even when the skin has no such button.
    return TRUE;
  }
  return FALSE;
}

LRESULT CMessageTipForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == DUISM_LBUTTONUP) {
    auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
    if (element == checkAll_ || element == ignoreAll_) {
      // Sent, so the main window has handled it before the tip hides.
      if (target_) {
        ::SendMessage(target_, WM_MESSAGE_TIP, element == checkAll_ ? kTipCheckAll : kTipIgnoreAll,
                      0);
      }
      ShowWindow(SW_HIDE);
    }
    return 0;
  }
  if (msg == DUISM_LISTNOTIFY) {
    const auto* notify = reinterpret_cast<const DUINotify*>(wParam);
    if (notify && notify->pList == list_ && notify->pItem &&
        (notify->eDuiMsgId == DUILIST_CLICK || notify->eDuiMsgId == DUILIST_DBLCLICK) &&
        IsWindow(target_)) {
      // Allocated only after the IsWindow test above: without a receiver nobody would free the
      // string.
      auto* key = new CString(DuiGetItemName(notify->pItem));
      ::SendMessage(target_, WM_MESSAGE_TIP, kTipOpenRow, reinterpret_cast<LPARAM>(key));
    }
    return 0;
  }
  if (msg == WM_CLOSE) {
    // Hiding instead of passing the message on keeps the form and its rows for the next tip.
    ShowWindow(SW_HIDE);
    return 0;
  }
  return CDialog::WindowProc(msg, wParam, lParam);
}
