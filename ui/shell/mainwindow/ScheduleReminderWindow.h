#pragma once
// A schedule reminder in a window of the program, for a desktop without a
// notification service: the message box's form, modeless, on top, closed by its
// button, Esc or the close command, after which it deletes itself. UI thread.

#include <vector>

#include "platform/skin/Dialog.h"
#include "platform/skin/SkinTypes.h"

class ScheduleReminderWindow : public CDialog {
 public:
  // Shows a new window with the title and text; false when it could not be made.
  static bool Show(const CString& title, const CString& text);
  // The windows open now, oldest first.
  static const std::vector<ScheduleReminderWindow*>& Open();

  ~ScheduleReminderWindow() override;
  ISkinObjResBase* Element(const CString& name) const;

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  ScheduleReminderWindow(const CString& title, const CString& text);
  void Close();

  CString title_;
  CString text_;
  ISkinObjResBase* root_ = nullptr;
  bool closing_ = false;
};
