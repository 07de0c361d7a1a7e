#pragma once
// The reminder settings of one schedule: how long before its start (days, hours
// and minutes typed into three boxes) the user is reminded. One window per schedule
// id; a logout does not close it. UI thread.

#include "platform/skin/SkinForm.h"

class IScheduleService;

class CScheduleRemindForm : public CSkinForm {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiScheduleRemind";

  static CScheduleRemindForm* ShowScheduleRemindForm(const CString& id);
  static CScheduleRemindForm* Find(const CString& id);

  explicit CScheduleRemindForm(const CString& id);
  ~CScheduleRemindForm() override;

  void CloseForm();
  void TypeDigit(int digit);

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnClick(ISkinObjResBase* element) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Expand(bool on);
  void Save();

  CString id_;
  bool closing_ = false;
  bool expanded_ = false;
  IScheduleService* service_ = nullptr;
  ISkinObjResBase* day_ = nullptr;
  ISkinObjResBase* hour_ = nullptr;
  ISkinObjResBase* minute_ = nullptr;
};

// The days box's rule: n below 4, else the last digit when it is below 4, else 3.
int TypedDays(const CString& text, int digit);
