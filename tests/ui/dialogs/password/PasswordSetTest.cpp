// The password change driven through the kit's messages: the local checks in their
// order (nothing sent when one fails), the request through the UC agent, and the
// answers: success logs out and closes, a refusal is shown and the button comes back.
#include "ui/dialogs/password/CPasswordSetForm.h"

#include <functional>

#include "telephony/agent/UCAgentImpl.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/ui/dialogs/contact/DirectoryFixture.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/UIAgentImpl.h"

namespace {

// Kept outside the fixture because the shown hook captures nothing and still has to reach the
// test's closure. Each test fills it before opening the dialog; TearDown empties it, since the
// closures refer to locals of the finished test.
std::function<void(CPasswordSetForm*)>& Script() {
  static std::function<void(CPasswordSetForm*)> script;
  return script;
}

class PasswordSetTest : public DirectoryFixture {
 protected:
  // The base class goes first because it prepares the modules that the following lines extend and
  // read. The password stored in the session is the one the form compares the typed old password
  // with, so the scripts use "old-secret" wherever that check has to pass.
  void SetUp() override {
    DirectoryFixture::SetUp();
    RegisterModule<IRuvClient, FakeRuvClient>();
    FakeRuvClient::Instance()->connected = 1;
    GetModule<IData_UserSession>()->GetLoginInfo().Password = u"old-secret";
    AgentBundle::Instance()->ucAgent = &agent;
    // Runs the script while the dialog is open, then presses cancel if the script left it open, so
    // that ShowPasswordSetForm can return. The Existing() test matters after a successful change:
    // the form may be gone by then and its pointer must not be used.
    CPasswordSetForm::SetShownHook([](CPasswordSetForm* form) {
      if (Script()) Script()(form);
      if (CPasswordSetForm::Existing()) DuiSimulateClick(form->Element(u"BtnCancel"));
    });
  }
  // Hook and script go before the agents, so no script can run against a destroyed singleton. The
  // bundle holds the address of the agent member, which is still alive here because members are
  // destroyed after TearDown.
  void TearDown() override {
    CPasswordSetForm::SetShownHook(nullptr);
    Script() = nullptr;
    AgentBundle::DestroyInstance();
    UIAgentImpl::DestroyInstance();
    DirectoryFixture::TearDown();
  }
  // Overwrites all three fields, so nothing typed for an earlier case remains. It does not
  // confirm; the caller chooses between the button and the Return key.
  static void Enter(CPasswordSetForm* form, const CString& old, const CString& fresh,
                    const CString& again) {
    DuiSetText(form->Element(u"EdtOldPassword"), old);
    DuiSetText(form->Element(u"EdtNewPassword"), fresh);
    DuiSetText(form->Element(u"EdtConfirmPassword"), again);
  }
  static std::string Notice(CPasswordSetForm* form) { return U(DuiGetText(form->Element(u"StaNotify"))); }
  size_t Requests() { return FakeRuvClient::Instance()->iqs.size(); }

  UCAgentImpl agent;
};

// Each row passes the checks before the one it is meant to fail. An empty password is also shorter
// than six characters, so the second row proves that emptiness is tested before length. The last
// row needs its number to be the phone number the form compares with.
TEST_F(PasswordSetTest, Checks_RefuseLocallyInOrderAndSendNothing) {
  struct Case {
    const char16_t* old;
    const char16_t* fresh;
    const char16_t* again;
    const char* text;
  } cases[] = {
      {u"wrong", u"abcdef1", u"abcdef1", "原密码有误，请确认后修改"},
      {u"old-secret", u"", u"", "新密码不能为空"},
      {u"old-secret", u"abcde", u"abcde", "密码长度不能小于6个字符"},
      {u"old-secret", u"abc def", u"abc def", "密码不能包含空格"},
      {u"old-secret", u"abcdef1", u"abcdef2", "新密码输入不匹配"},
      {u"old-secret", u"old-secret", u"old-secret", "新密码不能和原密码相同"},
      {u"old-secret", u"13800000001", u"13800000001", "密码不能和手机号相同"},
  };
  std::vector<std::string> shown;
  // All cases run in one dialog, which also shows that a local refusal leaves the form open and
  // the button usable for the next attempt.
  Script() = [&](CPasswordSetForm* form) {
    for (const Case& c : cases) {
      Enter(form, c.old, c.fresh, c.again);
      DuiSimulateClick(form->Element(u"BtnConfirm"));
      Pump();
      shown.push_back(Notice(form));
    }
  };
  CPasswordSetForm::ShowPasswordSetForm(nullptr);
  // Stops before the loop if the script did not run to its end; otherwise an empty list would pass
  // without comparing a text.
  ASSERT_EQ(shown.size(), std::size(cases));
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], cases[i].text);
  EXPECT_EQ(Requests(), 0u);
}

TEST_F(PasswordSetTest, Refusal_IsShownAndConfirmComesBack) {
  std::string text;
  bool disabledWhileWaiting = false;
  Script() = [&](CPasswordSetForm* form) {
    Enter(form, u"old-secret", u"new-secret", u"new-secret");
    // Return takes the same path as the confirm button, so this one test covers the key as well as
    // the request.
    DuiSimulateKey(form->GetSafeHwnd(), VK_RETURN);
    Pump();
    disabledWhileWaiting = !DuiIsEnabled(form->Element(u"BtnConfirm"));
    // Return again while 确定 is disabled asks nothing more.
    DuiSimulateKey(form->GetSafeHwnd(), VK_RETURN);
    Pump();
    // The answer is delivered by hand, as no server is behind the fake client. Until this call the
    // form stays in its waiting state.
    UIAgentImpl::Instance()->OnPasswordResult(0, u"not-allowed");
    text = Notice(form);
    EXPECT_TRUE(DuiIsEnabled(form->Element(u"BtnConfirm")));
  };
  CPasswordSetForm::ShowPasswordSetForm(nullptr);
  // Return was pressed twice, yet one request went out: the second press met the disabled button.
  EXPECT_EQ(Requests(), 1u);
  EXPECT_TRUE(disabledWhileWaiting);
  EXPECT_EQ(text, "您没有权限修改密码，如果想修改密码请联系管理员！");
  EXPECT_TRUE(FakeUserSession::Instance()->logouts.empty());
}

TEST_F(PasswordSetTest, Success_LogsOutAndCloses) {
  Script() = [&](CPasswordSetForm* form) {
    Enter(form, u"old-secret", u"new-secret", u"new-secret");
    DuiSimulateClick(form->Element(u"BtnConfirm"));
    Pump();
    UIAgentImpl::Instance()->OnPasswordResult(1, u"");
  };
  CPasswordSetForm::ShowPasswordSetForm(nullptr);
  // Exactly one logout with argument 0; a second call or another argument would change the vector.
  EXPECT_EQ(FakeUserSession::Instance()->logouts, (std::vector<int>{0}));
  EXPECT_EQ(CPasswordSetForm::Existing(), nullptr);
  // A late answer finds no dialog.
  UIAgentImpl::Instance()->OnPasswordResult(0, u"not-allowed");
}

TEST_F(PasswordSetTest, RuleHint_OnEnteringTheEmptyNewPasswordThenGone) {
  std::string hint, later;
  Script() = [&](CPasswordSetForm* form) {
    DuiSimulateFocus(form->Element(u"EdtNewPassword"), true);
    Pump();
    hint = Notice(form);
    // Sends the timer message directly instead of waiting for the real timer. SendMessage returns
    // after the handler has run, so the notice can be read at once without Pump.
    form->SendMessage(WM_TIMER, CPasswordSetForm::kNotifyTimer);
    later = Notice(form);
  };
  CPasswordSetForm::ShowPasswordSetForm(nullptr);
  EXPECT_EQ(hint, "密码由6-15字符组成，区分大小写（不能包含空格）");
  EXPECT_EQ(later, "");
}

TEST_F(PasswordSetTest, Screenshot_PasswordChange) {
  std::string path = Shot("password_change");
  bool saved = false;
  Script() = [&](CPasswordSetForm* form) {
    // Three characters fail the length check, so the saved picture includes a notice and no
    // request is made.
    Enter(form, u"old-secret", u"abc", u"abc");
    DuiSimulateClick(form->Element(u"BtnConfirm"));
    Pump(20);
    saved = DuiSaveWindowPicture(form->GetSafeHwnd(), Utf8ToCString(path));
  };
  CPasswordSetForm::ShowPasswordSetForm(nullptr);
  // Must hold before Colours reads the file. The colour count then rejects a picture that is blank
  // or nearly so.
  ASSERT_TRUE(saved);
  EXPECT_GT(Colours(path), 8u);
}

}  // namespace
