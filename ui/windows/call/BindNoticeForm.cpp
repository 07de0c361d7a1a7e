#include "ui/windows/call/BindNoticeForm.h"

#include "core/log/Logger.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/shell/common/UIDataModule.h"

CBindNoticeForm* CBindNoticeForm::ShowBindNoticeForm(const CString& text) {
  CBindNoticeForm* form = Existing();
  if (!form) {
    form = new CBindNoticeForm;
    form->SetAgentBundle(UIAgentImpl::Instance()->GetAgentBundle());
    if (!form->Create(kTemplateId, nullptr)) {
      Logger::Instance().Log(Logger::kError, u"CBindNoticeForm::ShowBindNoticeForm CreateError");
    }
  }
  form->SetText(text);
  form->SetTimer(kCloseTimer, kCloseAfterMs);
  form->ShowWindow(SW_SHOWNOACTIVATE);
  return form;
}

void CBindNoticeForm::CloseForm(CBindNoticeForm* notice) {
  if (!notice) return;
  if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->UnregisterForm(kFormBindNotice);
  notice->OnCancel();
  delete notice;
}

CBindNoticeForm::CBindNoticeForm()
    : CSkinForm(kFormName, kTemplateId, nullptr), OneOfAKind<CBindNoticeForm>(this) {
  SetStyle(kTopMost | kToolWindow);
  RegisterForm(kFormBindNotice, this);
}

CBindNoticeForm::~CBindNoticeForm() {
  UIAgentImpl* ui = UIAgentImpl::Existing();
  if (ui && ui->GetForm(kFormBindNotice) == this) ui->UnregisterForm(kFormBindNotice);
  KillTimer(kCloseTimer);
  DestroyWindow();
}

int CBindNoticeForm::OnFormCreated() {
  SetFormIcons(GetSafeHwnd());
  return 0;
}

BOOL CBindNoticeForm::OnInitDialog() {
  CDialog::OnInitDialog();
  const RECT work = GetWorkArea();
  const RECT rect = GetWindowRect();
  SetTopMost(true);
  MoveWindow(work.right - 10 - rect.Width(), work.bottom - 10 - rect.Height(), rect.Width(),
             rect.Height(), false);
  return TRUE;
}

void CBindNoticeForm::SetText(const CString& text) { DuiSetText(Element(u"StaContent"), text); }

BOOL CBindNoticeForm::PreTranslateMessage(MSG* msg) {
  // Esc, and Enter as its one button, are the close button: the kit's default would
  // only hide the notice and keep it registered.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN)) {
    CloseForm(this);
    return TRUE;
  }
  return FALSE;
}

void CBindNoticeForm::OnClick(ISkinObjResBase* element) {
  if (element == Element(u"BtnClose")) CloseForm(this);
}

LRESULT CBindNoticeForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TIMER:
      if (wParam == kCloseTimer) CloseForm(this);
      return 0;
    case WM_CLOSE:
      CloseForm(this);
      return 0;
    default:
      return CSkinForm::OnFormMessage(msg, wParam, lParam);
  }
}
