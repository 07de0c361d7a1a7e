#pragma once
// The small modal dialog a chat window shows while the IM module exports the
// conversation's history: its close button asks the module to cancel (the dialog stays
// until the export ends); the export's end closes it. At most one is open; UI thread.

#include "platform/skin/SkinForm.h"
#include "ui/shell/agents/UIAgentImpl.h"

class ICtrl_Im;

class CExportForm : public CSkinForm, public FormRegister {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiExportImHistory";

  // Runs the dialog modally over the chat window until the export ends; its result.
  static int RunExportDialog(HWND parent);
  // The export ended (finished or cancelled): the open dialog, if any, ends with IDOK.
  static void OnExportDone();
  // The open dialog, null when none.
  static CExportForm* Open();
  static void SetShownHook(void (*hook)(CExportForm* form));

  explicit CExportForm(HWND parent);
  ~CExportForm() override;

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  void OnClick(ISkinObjResBase* element) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;

 private:
  ISkinObjResBase* close_ = nullptr;
};
