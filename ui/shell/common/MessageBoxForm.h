#pragma once
// The skinned message box: one text and one or two buttons over an owner window.
// While a box is open it is listed by its owner, so that the owner can find and close
// it. UI thread.
//
// The box runs a nested modal loop. When the owner window is destroyed meanwhile, the
// box ends with IDCANCEL; a caller must then not touch its window object again: keep
// the owner's HWND in a local before the call and check IsWindow(hwnd) afterwards.

#include "platform/skin/Dialog.h"
#include "platform/skin/SkinTypes.h"

class QWidget;

class CMessageBoxForm : public CDialog {
 public:
  static constexpr UINT kTemplateId = 179;
  static constexpr char16_t kFormName[] = u"DUIMessageBox";

  // buttons: 1 = OK and Cancel, any other value = one button; centre: on the desktop.
  CMessageBoxForm(HWND owner, const CString& text, int buttons, int centre);
  ~CMessageBoxForm() override;

  HWND Owner() const { return owner_; }
  // Removes the box from the open-box map and cancels it (the owner closing it).
  void CloseByOwner();

  ISkinObjResBase* Root() const { return root_; }
  ISkinObjResBase* Element(const CString& name) const;

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Finish(int result);

  HWND owner_;
  CString text_;
  int buttons_;
  int centre_;
  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* back_ = nullptr;
  ISkinObjResBase* title_ = nullptr;
  ISkinObjResBase* content_ = nullptr;
  ISkinObjResBase* ok_ = nullptr;
  ISkinObjResBase* cancel_ = nullptr;
};

// Shows the box modally and returns IDOK (1) when "BtnOK" (or Enter, its default
// button) closed it, else IDCANCEL
// (2): "BtnCancel", Esc, the close command, or the owner's destruction. A one-button
// box always returns IDCANCEL.
int ShowMessageBox(HWND owner, const CString& text, int buttons = 0, int centre = 0);
// The same over a window that is a plain widget (the picture viewer), centred on it.
int ShowMessageBoxOver(QWidget* owner, const CString& text, int buttons = 0);

// The open box over the owner, null when there is none.
CMessageBoxForm* FindOpenMessageBox(HWND owner);
// Removes the box's entry from the map (a linear search by value).
void RemoveOpenMessageBox(CMessageBoxForm* box);
// Test hook: called with each box once it is shown, inside its modal loop.
void SetMessageBoxShownHook(void (*hook)(CMessageBoxForm* box));
