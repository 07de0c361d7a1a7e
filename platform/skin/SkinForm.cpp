/*
 * Ties a skin form to its dialog window: creation binds the element tree into root_, name lookups
 * search that tree, and window messages or Return end in virtual handlers that a derived form
 * overrides.
 */
#include "platform/skin/SkinForm.h"

#include "platform/skin/SkinHelpers.h"

CSkinForm::CSkinForm(const CString& formName, UINT templateId, HWND parent)
    : CDialog(templateId, parent), formName_(formName) {}

ISkinObjResBase* CSkinForm::Element(const CString& name) const {
  return root_ ? DuiFindChild(root_, name, true) : nullptr;
}

int CSkinForm::OnCreate() {
  // root_ is set before OnFormCreated runs, so that handler can already call Element; any non-zero
  // result from it, say 5, becomes -1.
  root_ = DuiCreateForm(formName_, GetSafeHwnd(), CurrentSkin());
  if (!root_) return -1;
  return OnFormCreated() == 0 ? 0 : -1;
}

// Calls OnClick directly, so a click made by Return sends no DUISM_LBUTTONUP through WindowProc.
void CSkinForm::OnEnterKey() {
  if (!defaultButton_) {
    CDialog::OnEnterKey();
    return;
  }
  // As a click would: a hidden or disabled button does nothing.
  if (DuiIsVisible(defaultButton_) && DuiIsEnabled(defaultButton_)) OnClick(defaultButton_);
}

LRESULT CSkinForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case DUISM_LBUTTONUP:
      // A zero wParam skips the handler, yet the message still counts as handled and does not
      // reach OnFormMessage; the two cases below do the same.
      if (wParam) OnClick(reinterpret_cast<ISkinObjResBase*>(wParam));
      return 0;
    case DUISM_LISTNOTIFY:
      if (wParam) OnListNotify(reinterpret_cast<const DUINotify*>(wParam));
      return 0;
    case DUISM_EDITCHANGE:
      if (wParam) OnEditChange(reinterpret_cast<ISkinObjResBase*>(wParam));
      return 0;
    default:
      return OnFormMessage(msg, wParam, lParam);
  }
}

void RaiseWindow(CDialog* window) {
  if (!window) return;
  // The check keeps SW_RESTORE away from a window that is maximised rather than minimised.
  if (window->IsIconic()) window->ShowWindow(SW_RESTORE);
  window->SetForegroundWindow();
}
