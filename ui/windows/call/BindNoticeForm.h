#pragma once
// The soft-phone bind notice: one small top-most window in the bottom-right corner of
// the work area that shows the bind answer's text and closes itself after 15 seconds
// (or by its close button). It registers itself as form type 3. UI thread.

#include "platform/skin/Dialog.h"
#include "ui/shell/agents/UIAgentImpl.h"

class CBindNoticeForm : public CDialog, public FormRegister {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiBindNotice";
  static constexpr UINT_PTR kCloseTimer = 20001;
  static constexpr UINT kCloseAfterMs = 15000;

  // Shows the single notice with the text (a new one when none is open); its 15-second
  // time-out starts again.
  static CBindNoticeForm* ShowBindNoticeForm(const CString& text);
  static CBindNoticeForm* Existing();
  // Clears form type 3, ends and deletes the notice.
  static void CloseForm(CBindNoticeForm* notice);

  ISkinObjResBase* Element(const CString& name) const;

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  CBindNoticeForm();
  ~CBindNoticeForm() override;
  void SetText(const CString& text);

  ISkinObjResBase* root_ = nullptr;
};
