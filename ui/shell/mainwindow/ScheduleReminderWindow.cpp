/*
 * Shows a reminder in a self-owned modeless dialog built on the message box form. Show makes the
 * window, creation loads the form, and OnInitDialog fills in the texts and leaves one button. The
 * button, the keys and the close command end in Close, which destroys and deletes the object. The
 * constructor and destructor keep the shared list of windows current.
 */
#include "ui/shell/mainwindow/ScheduleReminderWindow.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>

#include "platform/skin/SkinHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"

namespace {
std::vector<ScheduleReminderWindow*>& Windows() {
  static auto* windows = new std::vector<ScheduleReminderWindow*>;  // never destroyed
  return *windows;
}
}  // namespace

bool ScheduleReminderWindow::Show(const CString& title, const CString& text) {
  auto* window = new ScheduleReminderWindow(title, text);
  // The constructor has already listed the window, so a failed creation must delete it here; the
  // destructor then takes it off the list.
  if (!window->Create()) {
    delete window;
    return false;
  }
  window->ShowWindow(SW_SHOW);
  return true;
}

const std::vector<ScheduleReminderWindow*>& ScheduleReminderWindow::Open() { return Windows(); }

ScheduleReminderWindow::ScheduleReminderWindow(const CString& title, const CString& text)
    : CDialog(CMessageBoxForm::kTemplateId, nullptr), title_(title), text_(text) {
  SetStyle(kTopMost);
  Windows().push_back(this);
}

ScheduleReminderWindow::~ScheduleReminderWindow() {
  auto& all = Windows();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

int ScheduleReminderWindow::OnCreate() {
  root_ = DuiCreateForm(CMessageBoxForm::kFormName, GetSafeHwnd(), CurrentSkin());
  return root_ ? 0 : -1;
}

BOOL ScheduleReminderWindow::OnInitDialog() {
  DuiSetText(Element(u"StaTitle"), title_);
  DuiSetText(Element(u"StaContent"), text_);
  SetWindowText(title_);
  // One button, as the one-button message box has it.
  ISkinObjResBase* ok = Element(u"BtnOK");
  // BtnCancel stays as the single button and takes the caption of BtnOK before that one is hidden,
  // so the click test in WindowProc looks for BtnCancel.
  DuiSetText(Element(u"BtnCancel"), DuiGetText(ok));
  DuiSetVisible(ok, false);
  CenterWindow(true);
  return TRUE;
}

ISkinObjResBase* ScheduleReminderWindow::Element(const CString& name) const {
  return DuiFindChild(root_, name, true);
}

void ScheduleReminderWindow::Close() {
  if (closing_) return;
  // Set before the destruction starts, so a further close request arriving during it returns at
  // once. Callers must not touch members after Close.
  closing_ = true;
  DestroyAndDelete();
}

BOOL ScheduleReminderWindow::PreTranslateMessage(MSG* msg) {
  // Esc, and Enter as its only button: the window goes (the kit's default would only
  // hide it and keep it listed as open).
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN)) {
    Close();
    return TRUE;
  }
  return FALSE;
}

LRESULT ScheduleReminderWindow::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == DUISM_LBUTTONUP && wParam) {
    if (reinterpret_cast<ISkinObjResBase*>(wParam) == Element(u"BtnCancel")) Close();
    return 0;
  }
  if (msg == WM_CLOSE) {
    Close();
    return 0;
  }
  return CDialog::WindowProc(msg, wParam, lParam);
}
