/*
 * Runs a modal prompt and hands its answer back through g_answer, which outlives the form object.
 * A button stores its answer and ends the dialog; ShowChatCloseForm then deletes the form, reads
 * the answer and resets it.
 */
#include "ui/windows/chat/ChatCloseForm.h"

#include "platform/skin/SkinHelpers.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace {

int g_answer = CChatCloseForm::kNothing;
void (*g_shownHook)(CChatCloseForm*) = nullptr;
constexpr UINT kShownMessage = 0x8000 + 0x107;  // private: the prompt is on screen

}  // namespace

void CChatCloseForm::SetShownHook(void (*hook)(CChatCloseForm*)) { g_shownHook = hook; }

int CChatCloseForm::ShowChatCloseForm(HWND parent) {
  CDialog* owner = CDialog::FromHandle(parent);
  const bool disabled = owner && !owner->IsWindowEnabled();
  int answer = kNothing;
  if (!disabled) {
    auto* form = new CChatCloseForm(parent);
    form->SetAgentBundle(UIAgentImpl::Instance()->GetAgentBundle());
    form->DoModal();
    delete form;
    answer = g_answer;
  }
  g_answer = kNothing;
  return answer;
}

CChatCloseForm::CChatCloseForm(HWND parent) : CSkinForm(kFormName, kTemplateId, parent) {
  // Starts each prompt at kNothing, so ending it without choosing an answer returns 0.
  g_answer = kNothing;
}

int CChatCloseForm::OnFormCreated() {
  back_ = DuiFindChild(Root(), u"UifBack", false);
  title_ = DuiFindChild(back_, u"UifTitle", false);
  content_ = DuiFindChild(back_, u"UifContent", false);
  close_ = DuiFindChild(title_, u"BtnClose", false);
  massage_ = DuiFindChild(content_, u"UifMassage", false);
  closeAll_ = DuiFindChild(massage_, u"BtnCloseAll", false);
  closeNow_ = DuiFindChild(massage_, u"BtnCloseNow", false);
  always_ = DuiFindChild(massage_, u"CkbAlwaysCloseAll", false);
  SetDefaultButton(closeAll_);
  return 0;
}

BOOL CChatCloseForm::OnInitDialog() {
  CDialog::OnInitDialog();
  DuiSetCheckState(always_, GetSessionGlobals().AlwaysCloseAll == 1 ? 1 : 0);
  CenterWindow();
  // Posted, not called directly, so the hook runs from the modal loop after this method has
  // returned.
  if (g_shownHook) (void)PostMessage(kShownMessage);
  return TRUE;
}

// Saves the tick as soon as it changes, whichever button ends the prompt later. Only check state 1
// is stored as 1; other states become 0.
void CChatCloseForm::OnAlwaysCloseAll() {
  SessionGlobals& globals = GetSessionGlobals();
  globals.AlwaysCloseAll = DuiGetCheckState(always_) == 1 ? 1 : 0;
  // The general settings group holds the choice; it is written at once.
  if (auto* store = DataModule_IniConfig::Instance()) store->SaveSettings(3, globals);
}

void CChatCloseForm::OnClick(ISkinObjResBase* element) {
  if (element == close_) {
    // Ends through OnOK like the other buttons, but leaves g_answer at kNothing, so the caller
    // sees 0.
    OnOK();
  } else if (element == closeAll_) {
    g_answer = kCloseAll;
    OnOK();
  } else if (element == closeNow_) {
    g_answer = kCloseCurrent;
    OnOK();
  } else if (element == always_) {
    OnAlwaysCloseAll();
  }
}

LRESULT CChatCloseForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kShownMessage) {
    if (g_shownHook) g_shownHook(this);
    return 0;
  }
  return CSkinForm::OnFormMessage(msg, wParam, lParam);
}
