#include "ui/shell/mainwindow/CDovraDlg.h"

#include "core/app/IApp.h"
#include "core/module/ModuleRegistry.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/MessageTipForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/settings/StringResource.h"

CDovraDlg::CDovraDlg() : CDialog(kTemplateId) {
  SetClassName(kClassName);
  SetStyle(kAppWindow);
  RegisterForm(kFormMain, this);
}

CDovraDlg::~CDovraDlg() {
  DestroyWindow();
  if (UIAgentImpl* ui = UIAgentImpl::Existing(); ui && ui->GetForm(kFormMain) == this) {
    ui->UnregisterForm(kFormMain);
  }
}

int CDovraDlg::OnCreate() {
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  ISkinObjResBase* back = DuiFindChild(root_, u"UifBack", false);
  ISkinObjResBase* title = DuiFindChild(back, u"UIFTitle", false);
  close_ = DuiFindChild(title, u"BtnClose", false);
  minimize_ = DuiFindChild(title, u"BtnMin", false);
  tip_ = std::make_unique<CMessageTipForm>();
  tip_->Create(CMessageTipForm::kTemplateId, GetSafeHwnd());
  tip_->SetNotifyWindow(GetSafeHwnd());
  return 0;
}

BOOL CDovraDlg::OnInitDialog() {
  SetFormIcons(GetSafeHwnd());
  const CString caption = StringTable::DovraDlg::Caption;
  SetWindowText(caption.IsEmpty() ? CString(u"Zalvo") : caption);
  const RECT area = GetWorkArea();
  const RECT r = GetWindowRect();
  MoveWindow(area.right - r.Width() - 40, area.top + 40, r.Width(), r.Height());
  return TRUE;
}

BOOL CDovraDlg::PreTranslateMessage(MSG* msg) {
  // Return and Esc never close the main window.
  return msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE);
}

void CDovraDlg::AskExit() {
  if (IApp* app = GetModule<IApp>()) {
    app->RequestExit();
  } else {
    EndDialog(IDCANCEL);
  }
}

LRESULT CDovraDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kActivateMessage:
      if (IsIconic()) ShowWindow(SW_RESTORE);
      ShowWindow(SW_SHOW);
      SetForegroundWindow();
      return 0;
    case DUISM_LBUTTONUP: {
      auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
      if (element && element == close_) AskExit();
      if (element && element == minimize_) ShowWindow(SW_MINIMIZE);
      return 0;
    }
    case WM_MESSAGE_TIP:
      if (wParam == kTipOpenRow) delete reinterpret_cast<CString*>(lParam);
      return 0;
    case WM_CLOSE:
      AskExit();
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}

void CDovraDlg::OnDestroy() {
  // The main window closes a box still open over it before it goes.
  if (CMessageBoxForm* box = FindOpenMessageBox(GetSafeHwnd())) box->CloseByOwner();
  if (tip_) tip_->DestroyWindow();
}
