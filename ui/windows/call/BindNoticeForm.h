#pragma once
// The soft-phone bind notice: one small top-most window in the bottom-right corner of
// the work area that shows the bind answer's text and closes itself after 15 seconds
// (or by its close button). It registers itself as form type 3. UI thread.

#include "platform/skin/SkinForm.h"
#include "ui/shell/agents/UIAgentImpl.h"

class CBindNoticeForm : public CSkinForm, public FormRegister, public OneOfAKind<CBindNoticeForm> {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiBindNotice";
  static constexpr UINT_PTR kCloseTimer = 20001;
  static constexpr UINT kCloseAfterMs = 15000;

  // Shows the single notice with the text (a new one when none is open); its 15-second
  // time-out starts again.
  static CBindNoticeForm* ShowBindNoticeForm(const CString& text);
  // Clears form type 3, ends and deletes the notice.
  static void CloseForm(CBindNoticeForm* notice);

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnClick(ISkinObjResBase* element) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  CBindNoticeForm();
  ~CBindNoticeForm() override;
  void SetText(const CString& text);
};
