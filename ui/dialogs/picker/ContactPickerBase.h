#pragma once
// What the contact pickers share. The parts every picker has, the conference member
// picker's included: the search box, the chosen list's delete button on the row under
// the pointer, a department's members with its sub-departments' and the pages of a list
// that scrolls to its end. CContactPickerBase, the contact picker's and the
// file-forwarding dialog's base, adds the organisation tree with its member pages and
// "select all", the search page and the chosen list; those dialogs differ in which ids
// they list, which ones are fixed, how a line is filled and what a search finds.
// UI thread.

#include <functional>
#include <vector>

#include "platform/skin/SkinForm.h"

struct DUINotify;

// The members of a department and of its sub-departments, depth first (a department's
// own before its sub-departments'), those `listed` lets through (all without it); a
// tree deeper than 256 levels (a cycle) is cut there.
std::vector<CString> DepartmentSubtreeMembers(
    const CString& id, const std::function<bool(const CString&)>& listed = {});

// Whether the list is scrolled to its end: its next page is due.
bool ScrolledToEnd(ISkinObjResBase* list);

// A picker's search box: the search runs 300 ms after the last change; the hint goes
// while the box has the focus and comes back when the box loses it empty; the close
// button shows while the box holds text.
class PickerSearchBox {
 public:
  static constexpr UINT_PTR kTimer = 20001;
  static constexpr int kDelayMs = 300;

  PickerSearchBox(CDialog* window, const CString& hint) : window_(window), hint_(hint) {}
  void Bind(ISkinObjResBase* edit, ISkinObjResBase* close);
  ISkinObjResBase* Edit() const { return edit_; }
  ISkinObjResBase* CloseButton() const { return close_; }
  const CString& Hint() const { return hint_; }
  // The box's messages and its timer's: `search` runs when the delay is over, `leftEmpty`
  // when the box lost the focus without text. False for any other message.
  bool OnMessage(UINT msg, WPARAM wParam, const std::function<void()>& search,
                 const std::function<void()>& leftEmpty = {});
  // The box emptied, its close button hidden, a waiting search dropped.
  void Clear();

 private:
  CDialog* window_;
  CString hint_;
  ISkinObjResBase* edit_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
};

// The chosen list's delete button ("BtnDel"), shown on the row under the pointer until
// the pointer leaves that row (polled every 100 ms).
class ChosenRowHover {
 public:
  static constexpr UINT_PTR kTimer = 20002;
  static constexpr int kPollMs = 100;

  explicit ChosenRowHover(CDialog* window) : window_(window) {}
  void Enter(ISkinObjResBase* row);
  // The button hidden, the polling stopped; also before the row is removed.
  void Hide();
  ISkinObjResBase* Row() const { return row_; }
  // The polling timer's message; false for another timer.
  bool OnTimer(UINT_PTR id);

 private:
  CDialog* window_;
  ISkinObjResBase* row_ = nullptr;
};

class CContactPickerBase : public CSkinForm {
 public:
  static constexpr UINT_PTR kSearchTimer = PickerSearchBox::kTimer;
  static constexpr UINT_PTR kHoverTimer = ChosenRowHover::kTimer;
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
  CContactPickerBase(const CString& formName, UINT templateId, HWND parent)
      : CSkinForm(formName, templateId, parent), searchBox_(this, u"搜索"), hover_(this) {}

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
  virtual std::vector<ISkinObjResBase*> CheckLists() const {
    return {topList_, members_, searchList_};
  }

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
  void OnEditChange(ISkinObjResBase* edit) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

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
  int SelectDepartment(const CString& id, int depth = 0);
  void DeselectDepartment(const CString& id, int depth = 0);
  int AllMembersSelected(const CString& id, int depth = 0) const;
  void RemoveSelected(const CString& id);
  void SetMemberChecks(const CString& id, bool checked);
  void UpdateSearch();

  PickerSearchBox searchBox_;
  ChosenRowHover hover_;
  int itemCounter_ = 0;
};
