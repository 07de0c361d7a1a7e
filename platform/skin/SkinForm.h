#pragma once
// CSkinForm: a dialog whose whole client area is one skin form, as every window of the
// program is built. It binds the form when the window is made (OnFormCreated then finds
// the elements), finds elements by name, and hands the kit's messages to one handler
// each: a click to OnClick, a list or tree notification to OnListNotify, an edit's
// change to OnEditChange; every other message goes to OnFormMessage.
//
// Keys: Esc calls OnCancel (a modal form ends with IDCANCEL) unless the form's
// PreTranslateMessage takes it. Return, outside a multi-line edit, clicks the default
// button (SetDefaultButton) while it is shown and enabled, and does nothing otherwise;
// a form without a default button keeps the dialog's Return (OnOK).
//
// OneOfAKind<Form>: the one open window of a class; opening it again raises that one.
//
// UI thread only.

#include "platform/skin/Dialog.h"

class CSkinForm : public CDialog {
 public:
  CSkinForm(const CString& formName, UINT templateId = 0, HWND parent = nullptr);

  const CString& FormName() const { return formName_; }
  // The form's root element; null until the window is made.
  ISkinObjResBase* Root() const { return root_; }
  // The element named `name` anywhere below the root (the first in form order); null
  // when the form has no such element or is not bound yet.
  ISkinObjResBase* Element(const CString& name) const;
  ISkinObjResBase* DefaultButton() const { return defaultButton_; }

 protected:
  // Binds the form, then OnFormCreated; -1 when either fails.
  int OnCreate() override;
  // The elements are found here; non-zero fails the window's creation.
  virtual int OnFormCreated() { return 0; }

  virtual void OnClick(ISkinObjResBase* element) {}
  virtual void OnListNotify(const DUINotify* notify) {}  // never null
  virtual void OnEditChange(ISkinObjResBase* edit) {}
  // Every other message; the dialog's handling by default.
  virtual LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return CDialog::WindowProc(msg, wParam, lParam);
  }

  // Return clicks this button (null: none).
  void SetDefaultButton(ISkinObjResBase* button) { defaultButton_ = button; }
  void OnEnterKey() override;

  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) final;

 private:
  const CString formName_;
  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* defaultButton_ = nullptr;
};

// Brings a window to the front: restored first when minimised.
void RaiseWindow(CDialog* window);

// The one window of a class while it exists. The form passes itself from its
// constructor: `OneOfAKind<CMyForm>(this)`.
template <class Form>
class OneOfAKind {
 public:
  static Form* Existing() { return open_; }
  // Raises the open one; false when none is open.
  static bool RaiseExisting() {
    if (!open_) return false;
    RaiseWindow(open_);
    return true;
  }

 protected:
  explicit OneOfAKind(Form* self) : self_(self) { open_ = self; }
  ~OneOfAKind() {
    if (open_ == self_) open_ = nullptr;
  }
  OneOfAKind(const OneOfAKind&) = delete;
  OneOfAKind& operator=(const OneOfAKind&) = delete;

 private:
  static inline Form* open_ = nullptr;
  Form* const self_;
};
