#pragma once
// The close-or-minimise question the main window asks on a close: minimise to the tray
// or quit, and whether to ask again. It only records the choices ("CloseAction",
// "CloseTips") and saves them; the main window acts on them. Modal; UI thread.

#include "platform/skin/SkinForm.h"
#include "ui/shell/agents/UIAgentImpl.h"

class CQuitNotifyForm : public CSkinForm, public FormRegister {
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
  void OnConfirm();

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  void OnClick(ISkinObjResBase* element) override;

 private:
  ISkinObjResBase* title_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* tray_ = nullptr;
  ISkinObjResBase* quit_ = nullptr;
  ISkinObjResBase* noNotify_ = nullptr;
  ISkinObjResBase* confirm_ = nullptr;
  ISkinObjResBase* cancel_ = nullptr;
};
