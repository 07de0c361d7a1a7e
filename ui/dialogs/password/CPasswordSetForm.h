#pragma once
// The password change: old, new and confirmed password, checked here, then one request
// of the UC agent; a success logs the session out so that the user logs in again with
// the new password. Modal over the own profile. UI thread; the answer arrives through
// the UI agent.

#include "platform/skin/SkinForm.h"

class CPasswordSetForm : public CSkinForm {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiPasswordSet";
  static constexpr UINT_PTR kNotifyTimer = 20001;

  static void ShowPasswordSetForm(HWND owner);
  static CPasswordSetForm* Existing();
  // The UC agent's answer; nothing when no password dialog is open.
  static void OnModifyPwdResult(int success, const CString& condition);
  static void SetShownHook(void (*hook)(CPasswordSetForm* form));

  explicit CPasswordSetForm(HWND owner);
  ~CPasswordSetForm() override;
  void OnConfirm();

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnClick(ISkinObjResBase* element) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Notify(const CString& text);
  void Answered(int success, const CString& condition);

  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* old_ = nullptr;
  ISkinObjResBase* new_ = nullptr;
  ISkinObjResBase* confirm_ = nullptr;
  ISkinObjResBase* notify_ = nullptr;
  ISkinObjResBase* ok_ = nullptr;
  ISkinObjResBase* cancel_ = nullptr;
};
