/*
 * Runs the modal dialog that changes the user's password. OnConfirm checks the three fields and
 * hands an accepted pair to the UC agent; the reply comes back through the static
 * OnModifyPwdResult, registered with the UI agent by the constructor, and Answered acts on it for
 * the form in g_passwordForm. The confirm button is disabled from request to refusal, so the
 * dialog has one change under way at a time.
 */
#include "ui/dialogs/password/CPasswordSetForm.h"

#include <QTimer>

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/SessionRecords.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/UCAgentImpl.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/settings/StringResource.h"

namespace {
// Set by the constructor and cleared by the destructor, so an answer that comes after closing
// finds null and is dropped.
CPasswordSetForm* g_passwordForm = nullptr;
void (*g_passwordShownHook)(CPasswordSetForm*) = nullptr;

// Empty when the directory or the own entry is missing; OnConfirm then skips the comparison with
// the mobile number.
CString OwnMobile() {
  auto* org = GetModule<ICtrl_Org>();
  const OrgMember* me = org ? org->GetMyMember() : nullptr;
  return me ? GetContactMobile(*me) : CString();
}
}  // namespace

void CPasswordSetForm::ShowPasswordSetForm(HWND owner) {
  CPasswordSetForm form(owner);
  form.DoModal();
}

CPasswordSetForm* CPasswordSetForm::Existing() { return g_passwordForm; }

void CPasswordSetForm::OnModifyPwdResult(int success, const CString& condition) {
  if (g_passwordForm) g_passwordForm->Answered(success, condition);
}

void CPasswordSetForm::SetShownHook(void (*hook)(CPasswordSetForm*)) { g_passwordShownHook = hook; }

CPasswordSetForm::CPasswordSetForm(HWND owner) : CSkinForm(kFormName, kTemplateId, owner) {
  g_passwordForm = this;
  UIAgentImpl::Instance()->SetPasswordSink(&CPasswordSetForm::OnModifyPwdResult);
}

CPasswordSetForm::~CPasswordSetForm() {
  DestroyWindow();
  // Only the form still registered clears the pointer and the sink; a form replaced by a newer one
  // leaves both alone.
  if (g_passwordForm == this) {
    g_passwordForm = nullptr;
    if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->SetPasswordSink(nullptr);
  }
}

int CPasswordSetForm::OnFormCreated() {
  ISkinObjResBase* back = DuiFindChild(Root(), u"UifBack", false);
  close_ = DuiFindChild(DuiFindChild(back, u"UifTitle", false), u"BtnClose", false);
  ISkinObjResBase* content = DuiFindChild(back, u"UifContent", false);
  old_ = DuiFindChild(content, u"EdtOldPassword", true);
  new_ = DuiFindChild(content, u"EdtNewPassword", true);
  confirm_ = DuiFindChild(content, u"EdtConfirmPassword", true);
  notify_ = DuiFindChild(content, u"StaNotify", true);
  ISkinObjResBase* bottom = DuiFindChild(back, u"UifBottom", false);
  ok_ = DuiFindChild(bottom, u"BtnConfirm", false);
  cancel_ = DuiFindChild(bottom, u"BtnCancel", false);
  // As 确定, which is disabled while a change waits for its answer.
  SetDefaultButton(ok_);
  return 0;
}

BOOL CPasswordSetForm::OnInitDialog() {
  SetIconFromSkin(u"app_icon");
  SetWindowText(DuiGetText(Element(u"StaTitle")));
  CenterWindow();
  if (g_passwordShownHook) {
    const HWND self = GetSafeHwnd();
    // Runs from the event loop, after this method has returned. The handle is captured and not the
    // object, because the dialog may have closed by then.
    QTimer::singleShot(0, [self] {
      if (auto* form = dynamic_cast<CPasswordSetForm*>(CDialog::FromHandle(self));
          form && g_passwordShownHook)
        g_passwordShownHook(form);
    });
  }
  return TRUE;
}

void CPasswordSetForm::Notify(const CString& text) {
  DuiSetText(notify_, text);
  SetTimer(kNotifyTimer, 3000);
}

void CPasswordSetForm::OnConfirm() {
  const CString oldText = DuiGetText(old_);
  const CString newText = DuiGetText(new_);
  const CString confirmText = DuiGetText(confirm_);
  const CString mobile = OwnMobile();
  // The first failing test decides the message: with the right old password, a new "abc" and a
  // confirmation "abd" report the length, not the mismatch. The old password is compared with the
  // one of the current login, so a wrong one sends no request.
  if (oldText != CurrentLoginInfo().Password) {
    Notify(u"原密码有误，请确认后修改");
  } else if (newText.IsEmpty()) {
    Notify(u"新密码不能为空");
  } else if (newText.GetLength() < 6) {
    Notify(u"密码长度不能小于6个字符");
  } else if (newText.Find(u' ') >= 0) {
    Notify(u"密码不能包含空格");
  } else if (confirmText != newText) {
    Notify(u"新密码输入不匹配");
  } else if (newText == oldText) {
    Notify(u"新密码不能和原密码相同");
  } else if (!mobile.IsEmpty() && newText == mobile) {
    Notify(u"密码不能和手机号相同");
  } else {
    AgentBundle* bundle = AgentBundle::Existing();
    if (bundle && bundle->ucAgent) {
      bundle->ucAgent->ChangePswd(oldText, newText);
      // Disabled only once a request has gone out; without an agent the button stays usable.
      DuiSetEnabled(ok_, false);
    }
  }
}

void CPasswordSetForm::Answered(int success, const CString& condition) {
  if (success) {
    // The session ends first, then the dialog closes; the return keeps the notice and button below
    // for refusals.
    if (auto* session = GetModule<ICtrl_UserSession>()) session->Logout(0);
    OnCancel();
    return;
  }
  // The conditions are XMPP error names; an unlisted one gets the general text.
  CString text;
  if (condition == u"item-not-found") {
    text = u"系统未找到您的用户信息，请确认后修改！";
  } else if (condition == u"not-allowed") {
    text = u"您没有权限修改密码，如果想修改密码请联系管理员！";
  } else if (condition == u"not-authorized") {
    text = StringTable::Set_PasswordForm::OriginalPsdNotCorrect;
  } else if (condition == u"internal-server-error") {
    text = u"服务器内部出错，请稍后修改！";
  } else {
    text = StringTable::QuitNoticeForm::NOticeModifyPsdError;
  }
  Notify(text);
  DuiSetEnabled(ok_, true);
}

BOOL CPasswordSetForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_TAB) {
    ISkinObjResBase* order[] = {old_, new_, confirm_};
    for (int i = 0; i < 3; ++i) {
      if (DuiHasFocus(order[i])) {
        // From the third field (2 + 1) % 3 gives 0, back to the old password. With the focus
        // elsewhere the key is left to the default handling.
        DuiSetFocus(order[(i + 1) % 3]);
        return TRUE;
      }
    }
  }
  return FALSE;
}

void CPasswordSetForm::OnClick(ISkinObjResBase* element) {
  if (element == close_ || element == cancel_) OnCancel();
  if (element == ok_) OnConfirm();
}

LRESULT CPasswordSetForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case DUISM_EDITSETFOCUS:
      // The rule is shown only while the field is empty.
      if (reinterpret_cast<ISkinObjResBase*>(wParam) == new_ && DuiGetText(new_).IsEmpty())
        Notify(u"密码由6-15字符组成，区分大小写（不能包含空格）");
      return 0;
    case WM_TIMER:
      if (wParam == kNotifyTimer) {
        KillTimer(kNotifyTimer);
        DuiSetText(notify_, u"");
      }
      return 0;
    default:
      return CSkinForm::OnFormMessage(msg, wParam, lParam);
  }
}
