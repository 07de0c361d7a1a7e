#pragma once
// The contact picker: colleagues chosen from the frequent contacts, the organisation
// tree or a search, listed on the right with their count; a room subject and option
// when the choice makes a group. Modal; at most one picker is open at a time. The
// directory and the search are read synchronously from the in-memory modules.
// UI thread.

#include <vector>

#include "platform/skin/Dialog.h"
#include "ui/dialogs/picker/SelectContactsParam.h"

class ICtrl_UserSession;

class CSelectContactsForm : public CDialog {
 public:
  static constexpr UINT kTemplateId = 187;
  static constexpr char16_t kFormName[] = u"DuiAddContacts";
  static constexpr UINT_PTR kSearchTimer = 20001;
  static constexpr UINT_PTR kHoverTimer = 20002;
  static constexpr int kPageSize = 20;
  static constexpr int kSubjectUnits = 32;

  // 1 when the user confirmed (the outputs are written), 0 when cancelled or when a
  // picker is already open (that one comes to the front).
  static int ShowSelectContactsForm(HWND parent, const SelectContactsParam& param);
  static CSelectContactsForm* Running();
  // Called once the picker is shown (tests drive it from here).
  static void SetShownHook(void (*hook)(CSelectContactsForm* form));

  CSelectContactsForm(HWND parent, const SelectContactsParam& param);
  ~CSelectContactsForm() override;

  ISkinObjResBase* Element(const CString& name) const;
  const std::vector<CString>& Chosen() const { return chosen_; }
  const CString& CurrentDepartment() const { return currentDepartment_; }

  // Item children shared with the other pickers.
  struct MemberItem {
    ISkinObjResBase* head = nullptr;
    ISkinObjResBase* state = nullptr;
    ISkinObjResBase* name = nullptr;
    ISkinObjResBase* describe = nullptr;
    ISkinObjResBase* select = nullptr;
  };
  struct SelectedItem {
    ISkinObjResBase* head = nullptr;
    ISkinObjResBase* name = nullptr;
    ISkinObjResBase* describe = nullptr;
    ISkinObjResBase* del = nullptr;
  };
  static MemberItem GetMemberItemElements(ISkinObjResBase* item);
  static SelectedItem GetSelectedItemElements(ISkinObjResBase* item);
  static ISkinObjResBase* GetDepartmentRadio(ISkinObjResBase* item);

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void BuildDepartmentTree();
  void AddDepartmentItem(const CString& id, ISkinObjResBase* parentItem, int depth);
  void ShowCurrentDepartment();
  void CollectDepartmentMembers(const CString& id, int depth = 0);
  void FillMembersPage();
  void FillMemberItem(ISkinObjResBase* item);
  void FillTopContacts();
  void AddInitialMembers();
  int SelectMember(const CString& id);
  int DeselectMember(const CString& id);
  int SelectDepartment(const CString& id, int depth = 0);
  void DeselectDepartment(const CString& id, int depth = 0);
  void AddSelected(const CString& id);
  void RemoveSelected(const CString& id);
  void SetMemberChecks(const CString& id, bool checked);
  void FillSelectedPage(int n);
  void UpdateSearch();
  void RunSearch(const CString& text);
  void CloseSearch();
  void UpdateGroupInfo();
  void ConfirmSelection();
  void SwitchTab();
  bool IsFixed(const CString& id) const;
  bool IsSelected(const CString& id) const;
  bool IsFull() const;
  int AllMembersSelected(const CString& id, int depth = 0) const;
  int Count() const;
  void UpdateCounters();
  void UpdateSelectAll();
  void ShowLimitMessage();
  void OnClick(ISkinObjResBase* element);
  void OnListNotify(const DUINotify* notify);
  void OnMemberListClick(const DUINotify* notify);
  void OnSelectAll();
  void OnSubjectChanged();
  void HideDeleteButton();
  void OnHoverTimer();
  void OnLogout(int);

  SelectContactsParam param_;
  std::vector<CString> chosen_;
  std::vector<CString> departmentMembers_;
  CString currentDepartment_;
  int itemCounter_ = 0;
  ISkinObjResBase* hovered_ = nullptr;
  CString lastSubject_;
  ICtrl_UserSession* session_ = nullptr;

  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* title_ = nullptr;
  ISkinObjResBase* confirm_ = nullptr;
  ISkinObjResBase* cancel_ = nullptr;
  ISkinObjResBase* left_ = nullptr;
  ISkinObjResBase* right_ = nullptr;
  ISkinObjResBase* search_ = nullptr;
  ISkinObjResBase* searchClose_ = nullptr;
  ISkinObjResBase* leftContent_ = nullptr;
  ISkinObjResBase* topTab_ = nullptr;
  ISkinObjResBase* orgTab_ = nullptr;
  ISkinObjResBase* topPage_ = nullptr;
  ISkinObjResBase* topList_ = nullptr;
  ISkinObjResBase* orgPage_ = nullptr;
  ISkinObjResBase* departments_ = nullptr;
  ISkinObjResBase* members_ = nullptr;
  ISkinObjResBase* selectAll_ = nullptr;
  ISkinObjResBase* searchPage_ = nullptr;
  ISkinObjResBase* searchList_ = nullptr;
  ISkinObjResBase* noMatch_ = nullptr;
  ISkinObjResBase* selectInfo_ = nullptr;
  ISkinObjResBase* contacts_ = nullptr;
  ISkinObjResBase* groupInfo_ = nullptr;
  ISkinObjResBase* subject_ = nullptr;
  ISkinObjResBase* getRight_ = nullptr;
};
