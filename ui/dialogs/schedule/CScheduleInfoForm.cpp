/*
 * Open editors sit in a map from schedule id to window: the constructor enters the form, and
 * CloseForm or the destructor takes it out. ShowScheduleInfoForm raises a registered editor or
 * creates one, lets OnInitDialog fill it, lays any preset text and receivers over that, and then
 * records the content as the baseline for the question on Esc. Changes to the text or the receiver
 * list pass through UpdateConfirm, which decides whether the schedule can be confirmed.
 * CreateSchedule gathers the fields into a ScheduleItem for the schedule service and closes the
 * window.
 */
#include "ui/dialogs/schedule/CScheduleInfoForm.h"

#include <map>
#include <unordered_set>

#include "core/module/ModuleRegistry.h"
#include "im/schedule/IScheduleService.h"
#include "im/schedule/ScheduleTime.h"
#include "org/records/Contact.h"
#include "platform/skin/SkinHelpers.h"
#include "session/proto/ProtoHelpers.h"
#include "session/usersession/IData_UserSession.h"
#include "ui/dialogs/picker/CSelectContactsForm.h"
#include "ui/dialogs/schedule/CTimeForm.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"

namespace {
// The pointers are lookups only and own nothing; a form deletes itself through CloseForm.
std::map<CString, CScheduleInfoForm*>& InfoForms() {
  static std::map<CString, CScheduleInfoForm*> forms;
  return forms;
}
int64_t (*g_infoClock)() = nullptr;
int64_t Now() { return g_infoClock ? g_infoClock() : GetServerNow().timestamp().epochTime(); }
CString InfoMyJid() {
  auto* data = GetModule<IData_UserSession>();
  return data ? data->GetLoginInfo().BareJid : CString();
}
constexpr char16_t kDropEntered[] = u"关闭后，已填写的日程内容和接收人不会保留。确定关闭吗？";
constexpr char16_t kTooOld[] = u"无法创建过时的日程，请确认后创建！";
}  // namespace

CString FormatScheduleTime(int64_t t) {
  LocalDate d;
  if (!BreakDownLocal(t, d)) return CString();
  return CString::Formatted(u"%04d-%02d-%02d %02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute);
}

void CScheduleInfoForm::SetClockForTests(int64_t (*clock)()) { g_infoClock = clock; }

CScheduleInfoForm* CScheduleInfoForm::Find(const CString& id) {
  auto it = InfoForms().find(id);
  return it == InfoForms().end() ? nullptr : it->second;
}

CScheduleInfoForm* CScheduleInfoForm::ShowScheduleInfoForm(const CString& id, int64_t start,
                                                           const CString& text,
                                                           const std::vector<CString>* receivers) {
  CScheduleInfoForm* form = Find(id);
  if (form) {
    RaiseWindow(form);
    return form;
  }
  // The constructor has already registered the form, so the delete after a failed Create also
  // removes the map entry through the destructor.
  form = new CScheduleInfoForm(id, start);
  if (!form->Create(kTemplateId, nullptr)) {
    delete form;
    return nullptr;
  }
  if (!text.IsEmpty()) {
    DuiSetText(form->content_, text);
    form->UpdateConfirm();
  }
  // Passing true replaces the user's own id, which OnInitDialog put in the list. An empty vector
  // therefore leaves no receivers, and confirming stays disabled.
  if (receivers) form->FillReceivers(*receivers, true);
  // Taken after the presets are in, so that text or receivers supplied by the caller do not count
  // as the user's changes.
  form->shown_ = form->Entered();
  form->ShowWindow(SW_SHOW);
  form->SetForegroundWindow();
  return form;
}

// Division truncates toward zero, so 125 becomes 120 but -90 becomes -60; the correction below
// then takes off another minute and gives -120, while an exact -120 has no remainder and stays.
CScheduleInfoForm::CScheduleInfoForm(const CString& id, int64_t start)
    : CSkinForm(kFormName, kTemplateId, nullptr), id_(id), start_(start / 60 * 60) {
  // Negative times round down too.
  if (start % 60 < 0) start_ -= 60;
  service_ = GetModule<IScheduleService>();
  InfoForms()[id_] = this;
}

// The pointer comparison leaves the entry alone when CloseForm has already removed this form and
// another editor has since registered under the same id.
CScheduleInfoForm::~CScheduleInfoForm() {
  auto it = InfoForms().find(id_);
  if (it != InfoForms().end() && it->second == this) InfoForms().erase(it);
}

int CScheduleInfoForm::OnFormCreated() {
  SetFormIcons(GetSafeHwnd());
  content_ = Element(u"EdtContent");
  list_ = Element(u"LisReciver");
  confirm_ = Element(u"BtnConfirm");
  // Return is 确定 while the form creates a schedule and that button is enabled (text and
  // a receiver given), not from the content, which is multi-line; a schedule only viewed
  // has none.
  SetDefaultButton(confirm_);
  return 0;
}

BOOL CScheduleInfoForm::OnInitDialog() {
  if (!id_.IsEmpty()) {
    DuiSetText(Element(u"StaTitle"), u"查看日程");
    DuiSetText(Element(u"BtnCancel"), u"关闭");
    DuiSetVisible(confirm_, false);
    DuiSetVisible(Element(u"BtnAddUser"), false);
    DuiSetVisible(Element(u"BtnTime"), false);
    DuiSetReadOnly(content_, true);
    ScheduleItem item;
    if (service_) {
      service_->GetSchedule(id_, item);
      if (item.Detail == 0) service_->FetchSchedule(id_);
      service_->MarkRead(id_);
    }
    DuiSetText(content_, item.Content);
    // The stored time replaces the start given to the constructor and is not rounded to the
    // minute. It has to be set before ShowTime, which reads start_.
    start_ = item.Time;
    ShowTime();
    FillReceivers(item.Receivers, true);
  } else {
    ShowTime();
    // A new schedule starts with the user as its receiver. Without session data the id is empty,
    // FillReceivers skips it and the list stays empty.
    FillReceivers({InfoMyJid()}, true);
  }
  UpdateConfirm();
  // Read back from the title element, so it must follow the switch to the viewing title above.
  SetWindowText(DuiGetText(Element(u"StaTitle")));
  CenterWindow(true);
  return TRUE;
}

void CScheduleInfoForm::ShowTime() { DuiSetText(Element(u"StaTime"), FormatScheduleTime(start_)); }

void CScheduleInfoForm::FillReceivers(const std::vector<CString>& jids, bool clear) {
  // Drawing is off until the loop ends; leaving the function in between would keep the list
  // frozen, which is why the loop skips entries with continue.
  DuiSetRedraw(list_, false);
  if (clear) DuiRemoveAllItems(list_);
  // A pushed schedule may list any number of receivers: the rows already shown are
  // looked up in a set, not in the list one by one for each new receiver.
  std::unordered_set<CString> shown;
  for (int i = 0; i < DuiGetCount(list_); ++i) shown.insert(DuiGetItemName(DuiGetItem(list_, i)));
  for (const CString& jid : jids) {
    // The insert both tests and records the id, so repeats within jids are dropped as well as rows
    // already shown: with row a present, the input a, b, b adds b once.
    if (jid.IsEmpty() || !shown.insert(jid).second) continue;
    ISkinObjResBase* item = DuiGetItem(list_, DuiInsertItem(list_, 0, jid));
    if (!item) continue;
    DuiSetItemTag(item, 0);
    // The label falls back from the full name to the nickname, then to the part of the id before
    // the @ (li@corp shows li), then to the whole id. The row itself keeps the full id as its
    // name, which is what gets saved.
    const OrgMember* member = OrgAgent::Instance()->GetMember(jid);
    CString name = member ? member->WorkInfo->FullName : CString();
    if (name.IsEmpty() && member) name = member->NickName();
    if (name.IsEmpty()) {
      const int at = jid.Find(u"@");
      name = at < 0 ? jid : jid.Left(at);
    }
    DuiSetText(DuiFindChild(item, u"StaName", true), name);
    if (!id_.IsEmpty()) DuiSetVisible(DuiFindChild(item, u"BtnDel", true), false);
  }
  DuiSetRedraw(list_, true);
  DuiRelayout(list_);
  UpdateConfirm();
}

void CScheduleInfoForm::UpdateConfirm() {
  DuiSetEnabled(confirm_, !DuiGetText(content_).IsEmpty() && DuiGetCount(list_) > 0);
}

void CScheduleInfoForm::CreateSchedule() {
  // Checked at confirmation, since time passes while the editor is open. With a clock of 1000000
  // the limit is 395200: that start is accepted and 395199 is refused, leaving the editor open for
  // a new time.
  if (start_ < Now() - kMaxAge) {
    ShowMessageBox(GetSafeHwnd(), kTooOld, 0);
    return;
  }
  ScheduleItem item;
  item.Content = DuiGetText(content_);
  item.Time = start_;
  item.Creator = InfoMyJid();
  for (int i = 0; i < DuiGetCount(list_); ++i)
    item.Receivers.push_back(DuiGetItemName(DuiGetItem(list_, i)));
  if (service_) service_->AddSchedule(item, ResultDelegate(), nullptr);
  // Must stay last: CloseForm ends in DestroyAndDelete, so no member may be used after it.
  CloseForm();
}

void CScheduleInfoForm::AddReceivers() {
  std::vector<CString> current;
  for (int i = 0; i < DuiGetCount(list_); ++i)
    current.push_back(DuiGetItemName(DuiGetItem(list_, i)));
  std::vector<CString> result;
  SelectContactsParam param;
  param.result = &result;
  // The current rows are passed both as preselected and as fixed, and the minimum is one above
  // their number, so two rows ask for at least three. The picker's result may repeat them, because
  // FillReceivers skips ids it already shows.
  param.preselected = &current;
  param.fixedMembers = &current;
  param.minCount = static_cast<int>(current.size()) + 1;
  param.noGroupInfo = 1;
  const HWND self = GetSafeHwnd();
  if (!CSelectContactsForm::ShowSelectContactsForm(self, param)) return;
  // The picker is modal and this editor can be closed while it runs. The handle was copied to a
  // local beforehand so that this test touches no member.
  if (!IsWindow(self)) return;
  FillReceivers(result, false);
}

void CScheduleInfoForm::OnClick(ISkinObjResBase* element) {
  const CString name = DuiGetName(element);
  if (name == u"BtnClose" || name == u"BtnCancel") {
    CloseForm();
  } else if (name == u"BtnConfirm") {
    CreateSchedule();
  } else if (name == u"BtnTime") {
    const HWND self = GetSafeHwnd();
    // The picker writes into a local, so start_ changes only after OK and only if this window
    // still exists.
    int64_t picked = start_;
    if (CTimeForm::ShowTimeForm(self, &picked) && IsWindow(self)) {
      start_ = picked;
      ShowTime();
    }
  } else if (name == u"BtnAddUser") {
    AddReceivers();
  }
}

void CScheduleInfoForm::CloseForm() {
  // Stops a second pass if OnCancel or the destruction leads back here. The map entry goes first,
  // so Find no longer returns an editor that is being torn down.
  if (closing_) return;
  closing_ = true;
  auto it = InfoForms().find(id_);
  if (it != InfoForms().end() && it->second == this) InfoForms().erase(it);
  OnCancel();
  DestroyAndDelete();
}

BOOL CScheduleInfoForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_ESCAPE) {
    // A new schedule's text or receivers go only once the user agrees.
    const HWND self = GetSafeHwnd();
    // The tests run left to right, so a viewed schedule or an unchanged new one closes without a
    // question. The window is tested again afterwards because it may have gone while the message
    // box was up.
    if (id_.IsEmpty() && Entered() != shown_ && ShowMessageBox(self, kDropEntered, 1, 1) != IDOK)
      return TRUE;
    if (IsWindow(self)) CloseForm();
    return TRUE;
  }
  return FALSE;  // Return goes on to the default button
}

// Joins the text and the row ids with line breaks, such as Hi, a@x and b@x on three lines. Row
// order is part of the result, so the same receivers in another order count as a change.
CString CScheduleInfoForm::Entered() const {
  CString entered = DuiGetText(content_);
  for (int i = 0; i < DuiGetCount(list_); ++i) {
    entered += u'\n';
    entered += DuiGetItemName(DuiGetItem(list_, i));
  }
  return entered;
}

void CScheduleInfoForm::OnListNotify(const DUINotify* notify) {
  // Rows can be removed only while creating; this test backs up the hidden delete buttons of a
  // viewed schedule.
  if (notify->pList != list_ || notify->eDuiMsgId != DUILIST_CHILDCLICK ||
      notify->childName != u"BtnDel" || !id_.IsEmpty())
    return;
  ISkinObjResBase* item = notify->pItem ? notify->pItem : DuiGetItem(list_, notify->iItem);
  DuiSetRedraw(list_, false);
  DuiRemoveItem(item);
  DuiSetRedraw(list_, true);
  DuiRelayout(list_);
  UpdateConfirm();
}

void CScheduleInfoForm::OnEditChange(ISkinObjResBase* edit) {
  if (edit == content_) UpdateConfirm();
}

LRESULT CScheduleInfoForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Handled here so that closing by the system takes the same route as the buttons, including
  // removal from the map.
  if (msg == WM_CLOSE) {
    CloseForm();
    return 0;
  }
  return CSkinForm::OnFormMessage(msg, wParam, lParam);
}
