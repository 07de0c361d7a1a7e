#include "ui/dialogs/export/CExportForm.h"

#include <QTimer>

#include "core/module/ModuleRegistry.h"
#include "im/ctrl/ICtrl_Im.h"
#include "platform/skin/SkinHelpers.h"

namespace {
CExportForm* g_openExport = nullptr;
void (*g_exportShownHook)(CExportForm*) = nullptr;
}  // namespace

int CExportForm::RunExportDialog(HWND parent) {
  CExportForm form(parent);
  if (UIAgentImpl* ui = UIAgentImpl::Existing()) form.SetAgentBundle(ui->GetAgentBundle());
  return form.DoModal();
}

void CExportForm::OnExportDone() {
  // A completion after the dialog has gone finds no dialog and does nothing.
  if (g_openExport && IsWindow(g_openExport->GetSafeHwnd())) g_openExport->EndDialog(IDOK);
}

CExportForm* CExportForm::Open() { return g_openExport; }
void CExportForm::SetShownHook(void (*hook)(CExportForm*)) { g_exportShownHook = hook; }

CExportForm::CExportForm(HWND parent) : CSkinForm(kFormName, kTemplateId, parent) {
  g_openExport = this;
}

CExportForm::~CExportForm() {
  DestroyWindow();
  if (g_openExport == this) g_openExport = nullptr;
}

int CExportForm::OnFormCreated() {
  ISkinObjResBase* back = DuiFindChild(Root(), u"UifBack", false);
  ISkinObjResBase* title = DuiFindChild(back, u"UifTitle", false);
  close_ = DuiFindChild(title, u"BtnClose", false);
  return 0;
}

BOOL CExportForm::OnInitDialog() {
  SetIconFromSkin(u"app_icon");
  SetWindowText(u"导出聊天记录");
  CenterWindow(false);
  if (g_exportShownHook) {
    const HWND self = GetSafeHwnd();
    QTimer::singleShot(0, [self] {
      if (auto* form = dynamic_cast<CExportForm*>(CDialog::FromHandle(self));
          form && g_exportShownHook) {
        g_exportShownHook(form);
      }
    });
  }
  return TRUE;
}

// The dialog lasts as long as the export: Esc asks for the cancel as the close button
// does, and Enter has nothing to confirm (closing it would leave the export running
// with nothing on screen).
BOOL CExportForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_ESCAPE) {
    if (auto* im = GetModule<ICtrl_Im>()) im->CancelExport();
    return TRUE;
  }
  return msg->wParam == VK_RETURN;
}

void CExportForm::OnClick(ISkinObjResBase* element) {
  if (element != close_) return;
  if (auto* im = GetModule<ICtrl_Im>()) im->CancelExport();
}

LRESULT CExportForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) {
    if (g_openExport && IsWindow(g_openExport->GetSafeHwnd())) g_openExport->EndDialog(IDOK);
    return 0;
  }
  return CSkinForm::OnFormMessage(msg, wParam, lParam);
}
