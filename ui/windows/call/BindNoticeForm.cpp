#include "ui/windows/call/BindNoticeForm.h"

#include "core/log/Logger.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/shell/common/UIDataModule.h"

namespace {
CBindNoticeForm* g_notice = nullptr;
}  // namespace

CBindNoticeForm* CBindNoticeForm::Existing() { return g_notice; }

CBindNoticeForm* CBindNoticeForm::ShowBindNoticeForm(const CString& text) {
  CBindNoticeForm* form = g_notice;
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

CBindNoticeForm::CBindNoticeForm() : CDialog(kTemplateId, nullptr) {
  g_notice = this;
  SetStyle(kTopMost | kToolWindow);
  RegisterForm(kFormBindNotice, this);
}

CBindNoticeForm::~CBindNoticeForm() {
  if (g_notice == this) g_notice = nullptr;
  UIAgentImpl* ui = UIAgentImpl::Existing();
  if (ui && ui->GetForm(kFormBindNotice) == this) ui->UnregisterForm(kFormBindNotice);
  KillTimer(kCloseTimer);
  DestroyWindow();
}

ISkinObjResBase* CBindNoticeForm::Element(const CString& name) const {
  return DuiFindChild(root_, name, true);
}

int CBindNoticeForm::OnCreate() {
  SetFormIcons(GetSafeHwnd());
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  return root_ ? 0 : -1;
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
  // The notice goes by its time-out or its close button only.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN))
    return TRUE;
  return FALSE;
}

LRESULT CBindNoticeForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case DUISM_LBUTTONUP:
      if (reinterpret_cast<ISkinObjResBase*>(wParam) == Element(u"BtnClose")) CloseForm(this);
      return 0;
    case WM_TIMER:
      if (wParam == kCloseTimer) CloseForm(this);
      return 0;
    case WM_CLOSE:
      CloseForm(this);
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}
