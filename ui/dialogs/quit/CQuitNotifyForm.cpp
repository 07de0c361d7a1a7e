/*
 * Shows a modal dialog that asks what closing the main window should do, and stores the answer in
 * the session globals and the settings store. Nothing is stored unless the user confirms.
 */
#include "ui/dialogs/quit/CQuitNotifyForm.h"

#include <QTimer>

#include "platform/skin/SkinHelpers.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/shell/settings/DataModule_IniConfig.h"
#include "ui/shell/tray/TrayIcon.h"

namespace {
CQuitNotifyForm* g_quitRunning = nullptr;
void (*g_quitShownHook)(CQuitNotifyForm*) = nullptr;
}  // namespace

// The form lives on the stack for the length of DoModal, so a pointer from Running() must not be
// kept beyond it.
int CQuitNotifyForm::ShowQuitNotifyForm(HWND owner) {
  CQuitNotifyForm form(owner);
  if (UIAgentImpl* ui = UIAgentImpl::Existing()) form.SetAgentBundle(ui->GetAgentBundle());
  return form.DoModal();
}

CQuitNotifyForm* CQuitNotifyForm::Running() { return g_quitRunning; }
void CQuitNotifyForm::SetShownHook(void (*hook)(CQuitNotifyForm*)) { g_quitShownHook = hook; }

CQuitNotifyForm::CQuitNotifyForm(HWND owner) : CSkinForm(kFormName, kTemplateId, owner) {
  SetStyle(kTopMost);
  g_quitRunning = this;
}

CQuitNotifyForm::~CQuitNotifyForm() {
  DestroyWindow();
  if (g_quitRunning == this) g_quitRunning = nullptr;
}

int CQuitNotifyForm::OnFormCreated() {
  ISkinObjResBase* back = DuiFindChild(Root(), u"UifBack", false);
  ISkinObjResBase* title = DuiFindChild(back, u"UifTitle", false);
  title_ = DuiFindChild(title, u"StaTitle", false);
  close_ = DuiFindChild(title, u"BtnClose", false);
  ISkinObjResBase* content = DuiFindChild(back, u"UifContent", false);
  tray_ = DuiFindChild(content, u"RdbTray", false);
  quit_ = DuiFindChild(content, u"RdbQuit", false);
  noNotify_ = DuiFindChild(content, u"CkbNoNotify", false);
  ISkinObjResBase* bottom = DuiFindChild(back, u"UifBottom", false);
  confirm_ = DuiFindChild(bottom, u"BtnConfirm", false);
  cancel_ = DuiFindChild(bottom, u"BtnCancel", false);
  SetDefaultButton(confirm_);
  return 0;
}

BOOL CQuitNotifyForm::OnInitDialog() {
  // Without a tray the window is minimised instead of hidden there.
  if (!TrayIcon::Available()) DuiSetText(tray_, u"最小化窗口，不退出程序");
  // The tray choice is preselected, so confirming without a change stores CloseAction 0.
  DuiSetCheckState(tray_, 1);
  SetIconFromSkin(u"app_icon");
  SetWindowText(DuiGetText(title_));
  CenterWindow(true);
  if (g_quitShownHook) {
    // The hook runs from the event loop, after this method has returned. The handle is captured
    // instead of the form, which may be gone by then; the lookup and cast confirm it still exists,
    // and the hook is tested again because it may have been reset.
    const HWND self = GetSafeHwnd();
    QTimer::singleShot(0, [self] {
      if (auto* form = dynamic_cast<CQuitNotifyForm*>(CDialog::FromHandle(self));
          form && g_quitShownHook) {
        g_quitShownHook(form);
      }
    });
  }
  return TRUE;
}

void CQuitNotifyForm::OnConfirm() {
  SessionGlobals& g = GetSessionGlobals();
  // CloseTips is the inverse of the box: quit chosen and "do not notify" ticked gives CloseTips 0
  // and CloseAction 1.
  g.CloseTips = DuiGetCheckState(noNotify_) == 1 ? 0 : 1;
  g.CloseAction = DuiGetCheckState(quit_) == 1 ? 1 : 0;
  // Saved before OnOK ends the dialog, so the caller finds the choice in place. Without a store it
  // remains in the session globals.
  if (DataModule_IniConfig* store = DataModule_IniConfig::Instance()) store->SaveSettings(3, g);
  OnOK();
}

void CQuitNotifyForm::OnClick(ISkinObjResBase* element) {
  if (element == close_ || element == cancel_) OnCancel();
  if (element == confirm_) OnConfirm();
}
