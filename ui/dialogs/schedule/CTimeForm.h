#pragma once
// The date-time picker: a modal dialog with a six-week month calendar (weeks start on
// Sunday) and hour and minute boxes; on OK the caller's 64-bit local time is set to
// the picked day at the typed hour and minute, second 0. Days and months are stepped
// on the calendar (ScheduleTime.h), so every day of 1970-2100 shows once whatever
// the daylight-saving changes, and day times are kept whole (64 bits). UI thread.

#include <cstdint>

#include "platform/skin/SkinForm.h"

class CTimeForm : public CSkinForm {
 public:
  static constexpr UINT kTemplateId = 182;
  static constexpr char16_t kFormName[] = u"DuiTime";
  static constexpr int kDays = 42;

  // Runs the picker modally over the parent; true with OK (the time then holds the
  // picked value), false otherwise (the time is unchanged).
  static bool ShowTimeForm(HWND parent, int64_t* time);
  // Called once the picker is shown (tests and screenshots drive it from here).
  static void SetShownHook(void (*hook)(CTimeForm* form));
  // The clock of "today" (tests set it; null: the server's time).
  static void SetClockForTests(int64_t (*clock)());

  CTimeForm(HWND parent, int64_t* time);

  ISkinObjResBase* DayRadio(int index) const;
  int64_t SelectedDate() const { return selected_; }
  int64_t DayTime(int index) const;

  void SelectDate(int64_t t);
  void TypeDigit(int digit);

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnClick(ISkinObjResBase* element) override;
  void OnListNotify(const DUINotify* notify) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnOK() override;

 private:
  void BuildMonth(int64_t t);
  void StepMonth(int delta);
  void CheckSelectedDay();

  int64_t* time_ = nullptr;
  int64_t selected_ = 0;
  int64_t days_[kDays] = {};
  ISkinObjResBase* list_ = nullptr;
  ISkinObjResBase* hour_ = nullptr;
  ISkinObjResBase* minute_ = nullptr;
};

// Typing digit d into a number box that shows `text`: the text followed by d, read as
// a number n, when n is below `limit`; otherwise d alone.
int TypedNumber(const CString& text, int digit, int limit);
// The digit of a key (main keys or the number pad), or -1.
int DigitOfKey(UINT vk);
