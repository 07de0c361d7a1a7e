#pragma once
// What the contact picker and the file-forwarding dialog share: the organisation tree
// with its member pages and "select all", the search page, and the chosen list on the
// right with its delete button on hover. The dialogs differ in which ids they list,
// which ones are fixed, how a line is filled and what a search finds. UI thread.

#include <vector>

#include "platform/skin/Dialog.h"

struct DUINotify;

class CContactPickerBase : public CDialog {
 public:
  static constexpr UINT_PTR kSearchTimer = 20001;
  static constexpr UINT_PTR kHoverTimer = 20002;
  static constexpr int kPageSize = 20;

  // Item children of the member and chosen lists.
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

  const std::vector<CString>& Chosen() const { return chosen_; }
  const CString& CurrentDepartment() const { return currentDepartment_; }

 protected:
  CContactPickerBase(UINT templateId, HWND parent) : CDialog(templateId, parent) {}

  // Finds the shared elements below the form's "UifContent".
  void FindPickerElements(ISkinObjResBase* content);

  // --- what differs ---
  // Shown with its box hidden and always counted as chosen.
  virtual bool IsFixed(const CString&) const { return false; }
  // Whether a department member is offered at all.
  virtual bool IsListed(const CString&) const { return true; }
  virtual bool IsFull() const = 0;
  // Adds the member's line to a member list unless it is there.
  virtual void AppendMember(ISkinObjResBase* list, const CString& id) = 0;
  virtual void FillSelectedItem(ISkinObjResBase* item, const CString& id) = 0;
  // Fills the search page's list.
  virtual void RunSearch(const CString& text) = 0;
  // The counters, the select-all box and whatever else follows the choice.
  virtual void OnChoiceChanged() = 0;
  // Every list whose lines carry a select box.
  virtual std::vector<ISkinObjResBase*> CheckLists() const { return {topList_, members_, searchList_}; }

  // --- the organisation tree ---
  void BuildDepartmentTree();
  void ShowCurrentDepartment();
  void FillMembersPage();
  void UpdateSelectAll();

  // --- choosing ---
  bool IsSelected(const CString& id) const;
  void ShowLimitMessage();
  // 1 when the choice changed.
  int SelectMember(const CString& id);
  int DeselectMember(const CString& id);
  void AddSelected(const CString& id);
  void FillSelectedPage(int n);
  // A chosen colleague's line: name, department and head picture.
  void FillSelectedMember(ISkinObjResBase* item, const CString& id);
  void OnSelectAll();
  // A click on a line's select box; false when the dialog went meanwhile.
  bool ToggleMemberLine(ISkinObjResBase* item);

  // --- search and hover ---
  void CloseSearch();
  void HideDeleteButton();
  // The notifications of the tree, the member list's paging and the chosen list.
  void OnPickerListNotify(const DUINotify* notify);
  // The search box's and the timers' messages; false when the message is not one of them.
  bool OnPickerMessage(UINT msg, WPARAM wParam);

  std::vector<CString> chosen_;
  std::vector<CString> departmentMembers_;
  CString currentDepartment_;

  ISkinObjResBase* search_ = nullptr;
  ISkinObjResBase* searchClose_ = nullptr;
  ISkinObjResBase* leftContent_ = nullptr;
  ISkinObjResBase* tab_ = nullptr;
  ISkinObjResBase* pages_ = nullptr;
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

 private:
  void AddDepartmentItem(const CString& id, ISkinObjResBase* parentItem, int depth);
  void CollectDepartmentMembers(const CString& id, int depth = 0);
  int SelectDepartment(const CString& id, int depth = 0);
  void DeselectDepartment(const CString& id, int depth = 0);
  int AllMembersSelected(const CString& id, int depth = 0) const;
  void RemoveSelected(const CString& id);
  void SetMemberChecks(const CString& id, bool checked);
  void UpdateSearch();

  int itemCounter_ = 0;
  ISkinObjResBase* hovered_ = nullptr;
};
