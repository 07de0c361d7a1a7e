/*
 * Edits a conference's subject and start time as plain text in a modeless window. LoadSettings
 * fills the two fields and keeps a copy of the record; OnOK reads the texts back into that copy
 * and writes it over the preparation window's settings, if that window exists. The close and
 * cancel buttons, Escape, WM_CLOSE and logout all end in Close, after which a pointer to the form
 * must not be used.
 */
#include "ui/windows/conf/ConfConfigForm.h"

#include <QDateTime>

#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/AgentHelpers.h"
#include "ui/dialogs/schedule/CTimeForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/windows/conf/ConfPrepareForm.h"

namespace {
bool PickWithTimeForm(HWND parent, int64_t& time) { return CTimeForm::ShowTimeForm(parent, &time); }
bool (*g_timePicker)(HWND, int64_t&) = &PickWithTimeForm;
}  // namespace

void CConfConfigForm::SetTimePicker(bool (*picker)(HWND, int64_t&)) {
  g_timePicker = picker ? picker : &PickWithTimeForm;
}

CConfConfigForm* CConfConfigForm::ShowConfConfigForm() {
  if (RaiseExisting()) return Existing();
  auto* form = new CConfConfigForm;
  if (!form->Create(kTemplateId, nullptr)) {
    Logger::Instance().Log(Logger::kError, u"CConfConfigForm::ShowConfConfigForm CreateError");
    // Without a window no close path could ever run, so the object is deleted here.
    delete form;
    return nullptr;
  }
  form->ShowWindow(SW_SHOW);
  form->SetForegroundWindow();
  return form;
}

CConfConfigForm::CConfConfigForm()
    : CSkinForm(kFormName, kTemplateId, nullptr), OneOfAKind<CConfConfigForm>(this) {
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CConfConfigForm::OnLogout));
}

CConfConfigForm::~CConfConfigForm() {
  // Undoes the constructor's Connect with an equal delegate; otherwise a later logout would call
  // into a destroyed object.
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CConfConfigForm::OnLogout));
  DestroyWindow();
}

BOOL CConfConfigForm::OnInitDialog() {
  CDialog::OnInitDialog();
  SetFormIcons(GetSafeHwnd());
  SetWindowText(u"会议设置");
  CenterWindow(true);
  return TRUE;
}

BOOL CConfConfigForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  // As the buttons: Escape closes, Enter takes the settings (the window stays).
  if (msg->wParam == VK_ESCAPE) {
    // Close may already have deleted the object, so only a constant is returned afterwards.
    Close();
    return TRUE;
  }
  if (msg->wParam == VK_RETURN) {
    OnOK();
    return TRUE;
  }
  return FALSE;
}

void CConfConfigForm::LoadSettings(const ConfBrief& settings, CConfConfigForm* form) {
  if (!form) return;
  // The whole record is kept, so OnOK hands back the fields not shown here unchanged.
  form->settings_ = settings;
  DuiSetText(form->Element(u"EdtSubject"), settings.subject);
  DuiSetCaption(form->Element(u"EdtSubject"), settings.subject);
  DuiSetText(form->Element(u"EdtTime"), settings.timeText);
  DuiSetCaption(form->Element(u"EdtTime"), settings.timeText);
}

void CConfConfigForm::OnLogout(int) { Close(); }

void CConfConfigForm::Close() {
  OnCancel();
  DestroyAndDelete();
}

void CConfConfigForm::OnTime() {
  // The picker is handed the current time, not the one already in the field.
  int64_t time = CurrentTime64();
  const HWND self = GetSafeHwnd();
  // A logout can delete this form while the picker is open. The handle was copied to a local
  // beforehand, so this test touches no member.
  if (!g_timePicker || !g_timePicker(self, time) || !IsWindow(self)) return;
  const QDateTime local = QDateTime::fromSecsSinceEpoch(time);
  // 5 March 2024, 9:07 local time becomes "2024-03-05  09:07", with two spaces between date and
  // time.
  const CString text =
      CString::Formatted(u"%04d-%02d-%02d  %02d:%02d", local.date().year(), local.date().month(),
                         local.date().day(), local.time().hour(), local.time().minute());
  DuiSetText(Element(u"EdtTime"), text);
  DuiSetCaption(Element(u"EdtTime"), text);
}

void CConfConfigForm::OnOK() {
  settings_.subject = DuiGetText(Element(u"EdtSubject"));
  settings_.timeText = DuiGetText(Element(u"EdtTime"));
  if (CConfPrepareForm* prepare = CConfPrepareForm::Existing()) prepare->Settings() = settings_;
}

void CConfConfigForm::OnClick(ISkinObjResBase* element) {
  const CString name = DuiGetName(element);
  if (name == u"BtnClose" || name == u"BtnCancel")
    Close();
  else if (name == u"BtnTime")
    OnTime();
  else if (name == u"BtnOK")
    OnOK();
}

LRESULT CConfConfigForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) {
    Close();
    return 0;
  }
  return CSkinForm::OnFormMessage(msg, wParam, lParam);
}
