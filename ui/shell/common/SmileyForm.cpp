/*
 * Runs one shared picker whose list is filled once, when the dialog is initialised, and which is
 * then shown and hidden. ShowSmileyForm stores the callback and the active window; a click, a lost
 * activation, Esc or Enter ends in Choose, which hides the picker and calls that callback.
 * pressed_ links the button press to the list notification that follows it.
 */
#include "ui/shell/common/SmileyForm.h"

#include <QApplication>

#include "core/smiley/SmileyCatalogue.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/shell/common/UIDataModule.h"

namespace {
CSmileyForm* g_picker = nullptr;
}

CSmileyForm::CSmileyForm() : CDialog(187) { SetStyle(kToolWindow | kTopMost); }

// Can return null: when Create fails the object is deleted and the pointer cleared, so the next
// call tries again.
CSmileyForm* CSmileyForm::Instance() {
  if (!g_picker) {
    g_picker = new CSmileyForm;
    if (!g_picker->Create(187)) {
      delete g_picker;
      g_picker = nullptr;
    }
  }
  return g_picker;
}

void CSmileyForm::DestroyInstance() {
  delete g_picker;
  g_picker = nullptr;
}

int CSmileyForm::OnCreate() {
  root_ = DuiCreateForm(u"DuiFace", GetSafeHwnd(), CurrentSkin());
  if (!root_) return -1;
  back_ = DuiFindChild(root_, u"UifBack", false);
  title_ = DuiFindChild(back_, u"UifTitle", false);
  content_ = DuiFindChild(back_, u"UifContent", false);
  list_ = DuiFindChild(content_, u"LisSmiley", false);
  button_ = DuiFindChild(back_, u"UifButton", false);
  return 0;
}

BOOL CSmileyForm::OnInitDialog() {
  SetIconFromSkin(u"icon");
  DuiSetRedraw(list_, false);
  DuiRemoveAllItems(list_);
  for (const SmileyEntry& entry : SmileyCatalogue::Instance().GetBaseList()) {
    // The picture's path becomes the item name, which WindowProc later reads back as the result of
    // a click.
    ISkinObjResBase* item = DuiGetItem(list_, DuiInsertItem(list_, 0, entry.Path));
    ISkinObjResBase* logo = DuiFindChild(item, u"Logo", true);
    SetElementImageFile(logo, entry.Path);
    DuiSetToolTipText(logo, entry.Text);
  }
  DuiSetRedraw(list_, true);
  DuiRefresh(list_);
  return TRUE;
}

void CSmileyForm::ShowSmileyForm(Chosen chosen, int x, int y) {
  chosen_ = std::move(chosen);
  // Read before SetForegroundWindow below, which moves the activation to the picker.
  opener_ = QApplication::activeWindow();
  pressed_ = -1;
  const RECT r = GetWindowRect();
  MoveWindow(x, y - r.Height(), r.Width(), r.Height(), false);
  ShowWindow(SW_SHOW);
  SetForegroundWindow();
}

void CSmileyForm::HideSmileyForm() {
  pressed_ = -1;
  ShowWindow(SW_HIDE);
}

void CSmileyForm::Choose(const CString& key) {
  // Hidden before the callback runs: a deactivation arriving afterwards fails the IsWindowVisible
  // test in WindowProc and does not report a second, empty choice.
  ShowWindow(SW_HIDE);
  pressed_ = -1;
  Chosen chosen = chosen_;  // the callback may open the picker again
  if (chosen) chosen(key);
}

void CSmileyForm::OnOK() { OnCancel(); }

void CSmileyForm::OnCancel() {
  if (!IsWindowVisible()) return;
  // Copied first because the callback may reopen the picker and replace opener_. The QPointer
  // turns null if the callback destroys that window.
  const QPointer<QWidget> opener = opener_;
  Choose(CString());
  GiveKeysBack(opener.data());
}

int CSmileyForm::IndexOfElement(ISkinObjResBase* element) const {
  const int count = DuiGetCount(list_);
  for (int i = 0; i < count; ++i) {
    ISkinObjResBase* item = DuiGetItem(list_, i);
    // A press can be reported for the row or for the picture inside it; both count as the same
    // index.
    if (item == element || DuiFindChild(item, u"Logo", true) == element) return i;
  }
  return -1;
}

LRESULT CSmileyForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case DUISM_LBUTTONDOWN:
      pressed_ = IndexOfElement(reinterpret_cast<ISkinObjResBase*>(wParam));
      return 0;
    case DUISM_LISTNOTIFY: {
      const auto* notify = reinterpret_cast<const DUINotify*>(wParam);
      if (notify->pList != list_ || !notify->pItem) return 0;
      if (notify->eDuiMsgId != DUILIST_CLICK && notify->eDuiMsgId != DUILIST_DBLCLICK) return 0;
      const int index = DuiGetItemIndex(notify->pItem);
      // A choice needs press and click on the same item: pressing item 4 and getting a click for
      // item 7 does nothing. Clearing pressed_ afterwards keeps a double click's second
      // notification from choosing again without a new press.
      if (index < 0 || index != pressed_) return 0;
      pressed_ = -1;
      const CString key = DuiGetItemName(notify->pItem);
      if (!key.IsEmpty()) Choose(key);
      return 0;
    }
    case DUISM_LBUTTONUP:
      return 0;
    case WM_NCACTIVATE:
      if (!wParam && IsWindowVisible()) Choose(CString());
      return 0;
    case WM_CLOSE:
      if (IsWindowVisible()) Choose(CString());
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}
