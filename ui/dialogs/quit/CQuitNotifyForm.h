#pragma once
// The close-or-minimise question the main window asks on a close: minimise to the tray
// or quit, and whether to ask again. It only records the choices ("CloseAction",
// "CloseTips") and saves them; the main window acts on them. Modal; UI thread.

#include "platform/skin/Dialog.h"
#include "ui/shell/agents/UIAgentImpl.h"

class CQuitNotifyForm : public CDialog, public FormRegister {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiQuitNotify";

  // IDOK after a confirmation, IDCANCEL otherwise.
  static int ShowQuitNotifyForm(HWND owner);
  // The one running, null when none.
  static CQuitNotifyForm* Running();
  static void SetShownHook(void (*hook)(CQuitNotifyForm* form));

  explicit CQuitNotifyForm(HWND owner);
  ~CQuitNotifyForm() override;
  ISkinObjResBase* Element(const CString& name) const;
  void OnConfirm();

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnEnterKey() override { OnConfirm(); }
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* title_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* tray_ = nullptr;
  ISkinObjResBase* quit_ = nullptr;
  ISkinObjResBase* noNotify_ = nullptr;
  ISkinObjResBase* confirm_ = nullptr;
  ISkinObjResBase* cancel_ = nullptr;
};
