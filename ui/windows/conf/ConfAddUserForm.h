#pragma once
// The conference member picker: frequent contacts, the organisation tree with the
// chosen department's members (20 at a time), an empty page for mobile contacts and a
// search that also takes a typed number on the left; the chosen members with their
// count on the right. The user is always chosen and is the host. Mode 0 opens the
// preparation window with the choice, mode 1 hands it back to the preparation window,
// mode 2 asks the service to remove the deselected and add the new members of a
// running conference. One window at a time; it deletes itself when closed. UI thread.

#include <vector>

#include "platform/skin/SkinForm.h"
#include "ui/dialogs/picker/ContactPickerBase.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/windows/conf/ConfRecords.h"

class ICtrl_UserSession;
class ISearch;

// The expand or collapse arrow of an organisation-tree item's "RdbDepartment".
void UpdateDepartmentArrow(ISkinObjResBase* item);

class CConfAddUserForm : public CSkinForm,
                         public FormRegister,
                         public OneOfAKind<CConfAddUserForm> {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiConfAddUser";
  static constexpr UINT_PTR kSearchTimer = PickerSearchBox::kTimer;
  static constexpr UINT_PTR kHoverTimer = ChosenRowHover::kTimer;
  static constexpr int kPageSize = 20;
  static constexpr int kMemberLimit = 60;

  static CConfAddUserForm* ShowConfAddUserForm(int mode);
  static void SetMembers(CConfAddUserForm* form, const ConfMemberList& list);
  void SetConference(const ConfBrief& conference) { conference_ = conference; }

  int Mode() const { return mode_; }
  const CString& HostKey() const { return hostKey_; }
  const CString& ShownDepartment() const { return shownDepartment_; }
  size_t PageIndex() const { return pageIndex_; }
  ConfMemberList CollectChosen() const;

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnClick(ISkinObjResBase* element) override;
  void OnListNotify(const DUINotify* notify) override;
  void OnEditChange(ISkinObjResBase* edit) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  explicit CConfAddUserForm(int mode);
  ~CConfAddUserForm() override;
  void OnLogout(int reason);
  void Close();
  void BuildTree();
  void InsertDepartment(const CString& id, ISkinObjResBase* parent, int depth = 0);
  void SelectDepartment();
  void AddMemberPage();
  bool AddSourceRow(ISkinObjResBase* list, const CString& jid);
  void ShowSourcePage();
  void RunSearch();
  void LeaveSearch();
  void CloseSearch();
  void AddChosen(const CString& jid, const CString& name, const CString& number,
                 ISkinObjResBase* sourceBox);
  void RemoveChosen(const CString& key);
  void CheckSources(const CString& key, bool checked);
  void UpdateCount();
  void OnTick(const DUINotify* notify);
  void OnAddTypedNumber();
  void OnConfirm();

  int mode_;
  int treeCounter_ = 0;
  CString shownDepartment_;
  std::vector<CString> departmentMembers_;
  size_t pageIndex_ = 0;
  CString hostKey_;
  ConfBrief conference_;
  ConfMemberList preloaded_;
  PickerSearchBox searchBox_{this, u"搜索或添加号码"};
  ChosenRowHover hover_{this};
  ICtrl_UserSession* session_ = nullptr;
  ISearch* search_ = nullptr;
};
