#pragma once
// The member number editor of the preparation window: the number the member has now,
// his other directory numbers, or a number typed in. Modal; 1 after confirm (the entry's
// phone then holds the choice), 2 after cancel. UI thread.

#include "platform/skin/SkinForm.h"
#include "ui/windows/conf/ConfRecords.h"

class ICtrl_UserSession;

class CConfEditUserForm : public CSkinForm {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiConfEditUser";

  static int ShowConfEditUserForm(ConfNumberEdit* entry, HWND parent);
  // Test hook: called with each editor once it is shown, inside its modal loop.
  static void SetShownHook(void (*hook)(CConfEditUserForm* form));

  CConfEditUserForm(ConfNumberEdit* entry, HWND parent);
  ~CConfEditUserForm() override;
  // "UifBaseInfo/StaPhone": a path of direct children from the form's "UifContent"; a
  // plain name is searched deep.
  ISkinObjResBase* Element(const CString& path) const;
  int TemplateHeight() const { return templateHeight_; }

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  void OnClick(ISkinObjResBase* element) override;
  void OnListNotify(const DUINotify* notify) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnLogout(int reason);
  void OnConfirm();
  void EndCustomEdit();
  void ChooseOnly(ISkinObjResBase* radio);

  ConfNumberEdit* entry_;
  ICtrl_UserSession* session_ = nullptr;
  int templateHeight_ = 0;
  ISkinObjResBase* back_ = nullptr;
  ISkinObjResBase* title_ = nullptr;
  ISkinObjResBase* staTitle_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* content_ = nullptr;
  ISkinObjResBase* baseInfo_ = nullptr;
  ISkinObjResBase* phones_ = nullptr;
  ISkinObjResBase* custom_ = nullptr;
  ISkinObjResBase* head_ = nullptr;
  ISkinObjResBase* state_ = nullptr;
  ISkinObjResBase* name_ = nullptr;
  ISkinObjResBase* phone_ = nullptr;
  ISkinObjResBase* selected_ = nullptr;
  ISkinObjResBase* customPhone_ = nullptr;
  ISkinObjResBase* customEdit_ = nullptr;
  ISkinObjResBase* customSelect_ = nullptr;
  ISkinObjResBase* bottom_ = nullptr;
  ISkinObjResBase* confirm_ = nullptr;
  ISkinObjResBase* cancel_ = nullptr;
};
