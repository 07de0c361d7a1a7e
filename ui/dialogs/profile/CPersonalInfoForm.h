#pragma once
// The own profile ("个人信息"): the user's directory card with the fields the user owns
// editable in place (English name, signature, two office phones). Every finished edit
// saves the whole own card through the organisation module and a fading tip confirms
// it; the own-record update that answers a save within 10 s does not refill the
// window. Single instance; closes at logout. UI thread.

#include "platform/skin/SkinForm.h"

class CPersonalInfoForm : public CSkinForm {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiPersonalInfo";
  static constexpr UINT_PTR kTipTimer = 20001;
  static constexpr UINT_PTR kSaveGuardTimer = 20002;
  static constexpr int kBaseHeight = 344;
  static constexpr int kRowHeight = 42;
  // Row kinds, in list order.
  enum RowKind : int { kExtension, kMobile, kShortMobile, kPhone, kPhone2, kEmail, kRowCount };

  static void ShowPersonalInfoForm();
  static CPersonalInfoForm* Existing();
  // The organisation reported a change of the own record: ends the wait of a save,
  // else fills the window again.
  static void OnOwnRecordChanged();
  // Fills the open window from the own directory record.
  static void FillPersonalInfo();

  explicit CPersonalInfoForm(const CString& ownJid);
  ~CPersonalInfoForm() override;

  ISkinObjResBase* RowOf(int kind) const;
  bool IsSaving() const { return saving_; }
  int PendingTips() const { return pendingTips_; }
  void CloseForm();

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnClick(ISkinObjResBase* element) override;
  void OnListNotify(const DUINotify* notify) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Fill();
  void RegisterFilters();
  void BeginFieldEdit(ISkinObjResBase* button, ISkinObjResBase* edit);
  void EndFieldEdit(ISkinObjResBase* edit);
  // The button that shows the edit's text.
  ISkinObjResBase* ButtonOf(ISkinObjResBase* edit) const;
  // The edits in Tab order: English name, signature, the editable rows.
  std::vector<ISkinObjResBase*> EditOrder() const;
  ISkinObjResBase* EditInProgress() const;
  void SaveProfile();
  void OnTimer(UINT_PTR id);
  void OnLogout(int reason);
  CString NameLine() const;

  CString jid_;
  CString picturePath_;  // a head picture chosen for the next save
  bool saving_ = false;
  int pendingTips_ = 0;
  int tipTick_ = 0;
  bool closing_ = false;
  ISkinObjResBase* head_ = nullptr;
  ISkinObjResBase* headButton_ = nullptr;
  ISkinObjResBase* sex_ = nullptr;
  ISkinObjResBase* name_ = nullptr;
  ISkinObjResBase* company_ = nullptr;
  ISkinObjResBase* department_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* min_ = nullptr;
  ISkinObjResBase* englishButton_ = nullptr;
  ISkinObjResBase* englishEdit_ = nullptr;
  ISkinObjResBase* signatureButton_ = nullptr;
  ISkinObjResBase* signatureEdit_ = nullptr;
  ISkinObjResBase* list_ = nullptr;
  ISkinObjResBase* password_ = nullptr;
  ISkinObjResBase* saveTip_ = nullptr;
  ISkinObjResBase* conversation_ = nullptr;
};
