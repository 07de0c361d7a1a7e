#pragma once
// "通话详情": the stored calls of one party, a member (by JID) or a bare number, newest
// first, each with its type, number, duration and start time. A row's call button
// calls the number back; the conversation button opens the member's chat. One window
// per key; it closes at logout. UI thread.

#include <map>

#include "platform/skin/SkinForm.h"

class IStorage_Call;
class ICtrl_UserSession;

class CCallRecordForm : public CSkinForm {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiCallRecord";
  static constexpr UINT_PTR kHoverTimer = 20001;

  static CCallRecordForm* ShowCallRecordForm(const CString& key);
  static CCallRecordForm* FindCallRecordForm(const CString& key);
  void CloseForm();

  const CString& Key() const { return key_; }
  ISkinObjResBase* HoverRow() const { return hover_; }

 protected:
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnClick(ISkinObjResBase* element) override;
  void OnListNotify(const DUINotify* n) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  explicit CCallRecordForm(const CString& key);
  ~CCallRecordForm() override;
  void OnLogout(int reason);
  void FillHeader();
  void FillList();
  void SetHover(ISkinObjResBase* row);
  void OnHoverTimer();

  CString key_;
  bool isNumber_;
  ISkinObjResBase* hover_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  IStorage_Call* store_ = nullptr;
};
