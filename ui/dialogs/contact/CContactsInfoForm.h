#pragma once
// The contact card: one colleague of the directory in a small top-level window (head,
// gender and presence pictures, name, company line, signature, a row per number or
// address with a dial or mail button), from which the user starts a chat, marks the
// colleague as frequent or opens the head picture at full size. At most one card per
// JID; cards have no owner and close at logout. UI thread.

#include <map>

#include "platform/skin/SkinForm.h"

class CContactsInfoForm : public CSkinForm {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiContactsInfo";
  static constexpr int kBaseHeight = 252;
  static constexpr int kRowHeight = 42;

  // The card of the JID, brought to the front (restored when minimised); a new one
  // when none is open. Returns the card's window.
  static HWND ShowContactsInfoForm(const CString& jid);
  static CContactsInfoForm* FindContactsInfoForm(const CString& jid);
  static const std::map<CString, CContactsInfoForm*>& Cards();
  // Fills every field and row from the directory.
  static void FillContactInfo(CContactsInfoForm* card);
  // Closes every open card (program exit).
  static void CloseAll();

  explicit CContactsInfoForm(const CString& jid);
  ~CContactsInfoForm() override;

  const CString& Jid() const { return jid_; }
  ISkinObjResBase* HeadElement() const { return head_; }
  ISkinObjResBase* StateElement() const { return state_; }
  void CloseForm();
  // The head picture at full size, through the user's folder; false when there is none.
  bool OpenLargeHead();

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnClick(ISkinObjResBase* element) override;
  void OnListNotify(const DUINotify* notify) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Fill();
  void OnLogout(int reason);

  CString jid_;
  ISkinObjResBase* head_ = nullptr;
  ISkinObjResBase* sex_ = nullptr;
  ISkinObjResBase* state_ = nullptr;
  ISkinObjResBase* name_ = nullptr;
  ISkinObjResBase* company_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* min_ = nullptr;
  ISkinObjResBase* signature_ = nullptr;
  ISkinObjResBase* list_ = nullptr;
  ISkinObjResBase* conversation_ = nullptr;
  ISkinObjResBase* topContact_ = nullptr;
  bool closing_ = false;
};
