#pragma once
// The conference settings window of the preparation window: the subject and the start
// time, handed to the preparation window's settings on OK. One window at a time,
// modeless; it deletes itself when closed. UI thread.

#include "platform/skin/SkinForm.h"
#include "ui/windows/conf/ConfRecords.h"

class ICtrl_UserSession;

class CConfConfigForm : public CSkinForm, public OneOfAKind<CConfConfigForm> {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiConfConfig";

  static CConfConfigForm* ShowConfConfigForm();
  static void LoadSettings(const ConfBrief& settings, CConfConfigForm* form);
  // The time picker: true and the chosen local time on OK. The date-time picker dialog
  // unless a test sets another (null goes back to it).
  static void SetTimePicker(bool (*picker)(HWND parent, int64_t& time));

  const ConfBrief& Settings() const { return settings_; }

 protected:
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnClick(ISkinObjResBase* element) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  CConfConfigForm();
  ~CConfConfigForm() override;
  void OnLogout(int reason);
  void Close();
  void OnTime();
  void OnOK() override;

  ConfBrief settings_;
  ICtrl_UserSession* session_ = nullptr;
};
