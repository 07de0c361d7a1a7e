/*
 * Shows a schedule's lead time, stored in seconds, as days, hours and minutes, and turns the boxes
 * back into seconds on saving. PreTranslateMessage takes the digit keys and Tab itself: a digit
 * goes through TypeDigit to whichever box is checked, and Tab moves the check. OnInitDialog and
 * Save both read the item from the schedule service, and Save writes it back. Windows are
 * registered by schedule id from construction until CloseForm or destruction, so a second open
 * raises the first window.
 */
#include "ui/dialogs/schedule/CScheduleRemindForm.h"

#include <QSizePolicy>
#include <QWidget>
#include <map>

#include "core/module/ModuleRegistry.h"
#include "core/util/WToI.h"
#include "im/schedule/IScheduleService.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/dialogs/schedule/CTimeForm.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"

namespace {
std::map<CString, CScheduleRemindForm*>& RemindForms() {
  static std::map<CString, CScheduleRemindForm*> forms;
  return forms;
}
int Number(ISkinObjResBase* box) { return WToI(DuiGetText(box).view()); }
}  // namespace

// Keeps typed days within 0 to 3. Typing 2 after 1 makes 12, which is too large, so TypedNumber
// returns 2; typing 7 gives back 7, which is not below 4 either and becomes 3.
int TypedDays(const CString& text, int digit) {
  const int n = TypedNumber(text, digit, 4);
  if (n != digit || digit < 4) return n;
  // n was 4 or more: the last digit when it is below 4, else 3.
  return digit < 4 ? digit : 3;
}

CScheduleRemindForm* CScheduleRemindForm::Find(const CString& id) {
  auto it = RemindForms().find(id);
  return it == RemindForms().end() ? nullptr : it->second;
}

CScheduleRemindForm* CScheduleRemindForm::ShowScheduleRemindForm(const CString& id) {
  CScheduleRemindForm* form = Find(id);
  if (form) {
    RaiseWindow(form);
    return form;
  }
  form = new CScheduleRemindForm(id);
  if (!form->Create(kTemplateId, nullptr)) {
    // The destructor takes out the map entry that the constructor made.
    delete form;
    return nullptr;
  }
  form->ShowWindow(SW_SHOW);
  form->SetForegroundWindow();
  return form;
}

CScheduleRemindForm::CScheduleRemindForm(const CString& id)
    : CSkinForm(kFormName, kTemplateId, nullptr), id_(id) {
  service_ = GetModule<IScheduleService>();
  RemindForms()[id_] = this;
}

CScheduleRemindForm::~CScheduleRemindForm() {
  auto it = RemindForms().find(id_);
  if (it != RemindForms().end() && it->second == this) RemindForms().erase(it);
}

int CScheduleRemindForm::OnFormCreated() {
  SetFormIcons(GetSafeHwnd());
  // The ringing row keeps its room while hidden: ticking "提醒" must not move the
  // advance fields away from under the pointer.
  if (auto* phone = reinterpret_cast<QWidget*>(Element(u"UifPhone"))) {
    // sizePolicy() returns a copy, so the changed policy has to be set back on the widget.
    QSizePolicy policy = phone->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    phone->setSizePolicy(policy);
  }
  day_ = Element(u"RdbDay");
  hour_ = Element(u"RdbHour");
  minute_ = Element(u"RdbMinute");
  return 0;
}

BOOL CScheduleRemindForm::OnInitDialog() {
  ScheduleItem item;
  if (service_) service_->GetSchedule(id_, item);
  // Each remainder feeds the next unit: 93900 seconds give 1 day, the remaining 7500 give 2 hours,
  // and the last 300 give 5 minutes. Seconds beyond a whole minute are not shown.
  const int s = item.RemindBefore;
  DuiSetText(day_, CString::Formatted(u"%d", s / 86400));
  DuiSetText(hour_, CString::Formatted(u"%d", s % 86400 / 3600));
  DuiSetText(minute_, CString::Formatted(u"%d", s % 3600 / 60));
  if (item.RemindType != 0) {
    DuiSetCheckState(Element(u"CkbRemind"), 1);
    Expand(true);
    // Type 1 ticks the ring box alone, type 2 the shake box alone, and other nonzero types tick
    // both.
    DuiSetCheckState(Element(u"CkbRing"), item.RemindType != 2 ? 1 : 0);
    DuiSetCheckState(Element(u"CkbShake"), item.RemindType != 1 ? 1 : 0);
  }
  SetWindowText(DuiGetText(Element(u"StaTitle")));
  CenterWindow(true);
  return TRUE;
}

void CScheduleRemindForm::Expand(bool on) {
  // expanded_ mirrors the visibility of the row, so a repeated call with the same state does
  // nothing.
  if (on == expanded_) return;
  expanded_ = on;
  DuiSetVisible(Element(u"UifPhone"), on);
}

// The boxes double as radio buttons, and the checked one receives the digit; with none checked the
// digit is dropped. In the hour box, 2 followed by 3 gives 23, while 2 followed by 5 would be 25
// and leaves 5.
void CScheduleRemindForm::TypeDigit(int digit) {
  if (DuiGetCheckState(day_) == 1) {
    DuiSetText(day_, CString::Formatted(u"%d", TypedDays(DuiGetText(day_), digit)));
  } else if (DuiGetCheckState(hour_) == 1) {
    DuiSetText(hour_, CString::Formatted(u"%d", TypedNumber(DuiGetText(hour_), digit, 24)));
  } else if (DuiGetCheckState(minute_) == 1) {
    DuiSetText(minute_, CString::Formatted(u"%d", TypedNumber(DuiGetText(minute_), digit, 60)));
  }
}

void CScheduleRemindForm::Save() {
  ScheduleItem item;
  // Starts from the stored item so that fields this window does not edit are written back as they
  // were.
  if (service_) service_->GetSchedule(id_, item);
  const bool remind = DuiGetCheckState(Element(u"CkbRemind")) == 1;
  // Calculated in 64 bits before narrowing to the 32-bit field: 3 days, 23 hours and 59 minutes
  // are 345540 seconds. With the reminder unticked the boxes are ignored, and the 0 also clears
  // the type below.
  const long long before = remind ? static_cast<long long>(Number(day_)) * 86400 +
                                        Number(hour_) * 3600LL + Number(minute_) * 60LL
                                  : 0;
  if (remind && before == 0) {
    // Saved as it stands this would be "no reminder", the opposite of what was asked.
    ShowMessageBox(GetSafeHwnd(), u"请设置提前提醒的时间（天、时、分不能都为0）", 0);
    return;
  }
  item.RemindBefore = static_cast<int32_t>(before);
  item.RemindType = before != 0 ? 3 : 0;
  if (service_) service_->UpdateSchedule(id_, item, ResultDelegate(), nullptr);
  // Last, because the object must not be used once CloseForm has passed it to DestroyAndDelete.
  CloseForm();
}

void CScheduleRemindForm::CloseForm() {
  // The flag absorbs a repeated close while the first is under way. Unregistering comes before the
  // teardown, so that an open of the same id in the meantime builds a new window.
  if (closing_) return;
  closing_ = true;
  auto it = RemindForms().find(id_);
  if (it != RemindForms().end() && it->second == this) RemindForms().erase(it);
  OnCancel();
  DestroyAndDelete();
}

BOOL CScheduleRemindForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  const UINT vk = static_cast<UINT>(msg->wParam);
  if (vk == VK_TAB) {
    // Tab runs from days to hours to minutes and back to days, and also starts at days when no box
    // is checked. All three states are written so that exactly one box ends up checked.
    ISkinObjResBase* next = day_;
    if (DuiGetCheckState(day_) == 1)
      next = hour_;
    else if (DuiGetCheckState(hour_) == 1)
      next = minute_;
    for (ISkinObjResBase* box : {day_, hour_, minute_}) DuiSetCheckState(box, box == next ? 1 : 0);
    return TRUE;
  }
  if (vk == VK_RETURN) {
    // Return is consumed even when the button is disabled. Save may have closed the form, so only
    // the return follows it.
    if (DuiIsEnabled(Element(u"BtnConfirm"))) Save();  // as 确定
    return TRUE;
  }
  if (vk == VK_ESCAPE) {
    CloseForm();
    return TRUE;
  }
  const int digit = DigitOfKey(vk);
  if (digit >= 0) {
    TypeDigit(digit);
    return TRUE;
  }
  return FALSE;
}

void CScheduleRemindForm::OnClick(ISkinObjResBase* element) {
  const CString name = DuiGetName(element);
  if (name == u"BtnClose" || name == u"BtnCancel") {
    CloseForm();
  } else if (name == u"BtnConfirm") {
    Save();
  } else if (name == u"CkbRemind") {
    // Follows the box's state instead of flipping expanded_, so the row cannot drift from the
    // tick.
    Expand(DuiGetCheckState(element) == 1);
  }
}

LRESULT CScheduleRemindForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CLOSE:
      // Returning 0 without calling the base class leaves CloseForm as the one way this window
      // closes.
      CloseForm();
      return 0;
    default:
      return CSkinForm::OnFormMessage(msg, wParam, lParam);
  }
}
