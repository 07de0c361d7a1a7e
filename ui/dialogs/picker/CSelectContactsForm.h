#pragma once
// The contact picker: colleagues chosen from the frequent contacts, the organisation
// tree or a search, listed on the right with their count; a room subject and option
// when the choice makes a group. Modal; at most one picker is open at a time. The
// directory and the search are read synchronously from the in-memory modules.
// UI thread.

#include <vector>

#include "ui/dialogs/picker/ContactPickerBase.h"
#include "ui/dialogs/picker/SelectContactsParam.h"

class ICtrl_UserSession;

class CSelectContactsForm : public CContactPickerBase, public OneOfAKind<CSelectContactsForm> {
 public:
  static constexpr UINT kTemplateId = 187;
  static constexpr char16_t kFormName[] = u"DuiAddContacts";
  static constexpr int kSubjectUnits = 32;

  // 1 when the user confirmed (the outputs are written), 0 when cancelled or when a
  // picker is already open (that one comes to the front).
  static int ShowSelectContactsForm(HWND parent, const SelectContactsParam& param);
  static CSelectContactsForm* Running();
  // Called once the picker is shown (tests drive it from here).
  static void SetShownHook(void (*hook)(CSelectContactsForm* form));

  CSelectContactsForm(HWND parent, const SelectContactsParam& param);
  ~CSelectContactsForm() override;

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  void OnEnterKey() override;
  void OnClick(ISkinObjResBase* element) override;
  void OnListNotify(const DUINotify* notify) override;
  void OnEditChange(ISkinObjResBase* edit) override;

 private:
  bool IsFixed(const CString& id) const override;
  bool IsFull() const override;
  void AppendMember(ISkinObjResBase* list, const CString& id) override;
  void FillSelectedItem(ISkinObjResBase* item, const CString& id) override;
  void RunSearch(const CString& text) override;
  void OnChoiceChanged() override;

  void FillMemberItem(ISkinObjResBase* item);
  void FillTopContacts();
  void AddInitialMembers();
  void UpdateGroupInfo();
  void ConfirmSelection();
  void SwitchTab();
  int Count() const;
  void UpdateCounters();
  void OnSubjectChanged();
  void OnLogout(int);

  SelectContactsParam param_;
  CString lastSubject_;
  ICtrl_UserSession* session_ = nullptr;

  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* title_ = nullptr;
  ISkinObjResBase* confirm_ = nullptr;
  ISkinObjResBase* cancel_ = nullptr;
  ISkinObjResBase* groupInfo_ = nullptr;
  ISkinObjResBase* subject_ = nullptr;
  ISkinObjResBase* getRight_ = nullptr;
};
