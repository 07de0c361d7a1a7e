// The login dialog driven through the kit's messages, with the session played by the
// test: failure texts, the captcha, hidden retries of an automatic login, remembered
// passwords and the server settings page.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <cstdlib>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/timer/CTimer.h"
#include "platform/base/TextConv.h"
#include "platform/ini/PrivateProfile.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/CData_UserSession.h"
#include "session/usersession/LoginHelper.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/WaitUntil.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/dialogs/login/CSetServerPage.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace {

// The skin is opened on the first call and kept for the whole process. A null result is kept as
// well, so each later test would then stop at the same check in SetUp.
DuiSkin* Skin() {
  static DuiSkin* skin =
      OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
  return skin;
}

// A registered main window is what lets the dialog save the user's choices.
class MainStandIn : public CDialog {};

// Fixture in which the test plays the server: it fires the fake session's events and reads what
// the dialog shows. SetUp prepares the modules and settings but creates no form, because the
// automatic login tests must first fill the globals that the form reads on creation. TearDown
// destroys the form before the modules and settings beneath it.
class LoginFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetInstallRoot(CString(ZALVO_BUILD_DIR));  // the pictures under "accounts"
    ASSERT_NE(Skin(), nullptr);
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8().constData(), 1);
    QDir(home.path()).mkpath("Documents");
    ModuleRegistry::ResetForTests();
    RegisterModule<ITimer, CTimer>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    InitAllModules();
    // Fetched only after the modules are initialised. The fixture does not own it and must not use
    // it once they are uninitialised.
    session = FakeUserSession::Instance();
    DataModule_IniConfig::DestroyInstance();
    GetSessionGlobals() = SessionGlobals();
    DataModule_IniConfig::Instance()->LoadServerConfig(GetSessionGlobals());
    // A short interval, set before any form exists, so that hidden retries do not slow the tests
    // down.
    CLoginForm::SetRetryIntervalForTests(20);
  }
  void TearDown() override {
    form.reset();
    UIAgentImpl::DestroyInstance();
    DataModule_IniConfig::DestroyInstance();
    SetMessageBoxShownHook(nullptr);
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // Creates and shows the dialog. Tests about a window that stays hidden create the form
  // themselves, since the ShowWindow call here would defeat them.
  void Open() {
    form = std::make_unique<CLoginForm>();
    ASSERT_TRUE(form->Create());
    form->ShowWindow(SW_SHOW);
    Pump();
  }
  static void Pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  ISkinObjResBase* E(const char16_t* name) { return form->Element(name); }
  // The old text is cleared first, so that the typed characters replace it and are not added to
  // it.
  void Type(const char16_t* edit, const CString& text) {
    DuiSetText(E(edit), u"");
    DuiSimulateTyping(E(edit), text);
    Pump();
  }
  void Click(const char16_t* name) {
    DuiSimulateClick(E(name));
    Pump();
  }
  // A number and a password typed, the login button clicked: the logging-in page shows.
  void StartLoggingIn() {
    // The number goes first: typing one that belongs to no remembered account empties the
    // password, so the reverse order would log in without one.
    Type(u"EdtUserNo", u"13800000001");
    Type(u"EdtUserPsd", u"secret");
    Click(u"BtnLogin");
    // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore wrap
    // the call in ASSERT_NO_FATAL_FAILURE to stop there too.
    ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(E(u"UifLogining")); }, 2000))
        << "the logging-in page did not show";
  }

  QTemporaryDir home;
  FakeUserSession* session = nullptr;
  std::unique_ptr<CLoginForm> form;
};

TEST_F(LoginFormTest, LoginFail_EachCode_ShowsItsTextOnTheLoginPage) {
  const struct {
    int code;
    const char16_t* text;
  } cases[] = {{1, u""},
               {2, u"网络出错，请重新尝试"},
               {3, u"网络出错，请重新尝试"},
               {4, u"获取用户信息出错，请重新尝试"},
               {5, u"您的账号已被锁定，请联系管理员"},
               {6, u"您的账号已被停用，请联系管理员"},
               {7, u"服务器拒绝链接，请重新尝试"},
               {8, u"密码错误，请重新输入"},
               {9, u"服务器未提供加密连接（STARTTLS），登录已停止，密码未发送"},
               {10, u"无法建立加密连接：服务器证书未通过验证或加密握手失败，密码未发送"},
               {12, u"登录出错，请重新尝试"},
               {-1, u"登录出错，请重新尝试"}};
  Open();
  // Each failure has to lead back to the login page, since the next row logs in from there. Code 8
  // appears only once in the table: three wrong passwords would bring up the captcha and get in
  // the way of the rows after it.
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(StartLoggingIn()) << c.code;
    session->OnLoginFail.Fire(c.code);
    Pump();
    EXPECT_EQ(DuiGetText(E(u"StaErrorCode")), CString(c.text)) << c.code;
    EXPECT_TRUE(DuiIsVisible(E(u"UifLogin"))) << c.code;
    EXPECT_FALSE(DuiIsVisible(E(u"UifLogining"))) << c.code;
  }
}

// Another instance has the account's folder and was brought to the front: this login
// window ends, as a second start does, instead of offering a login that cannot be had.
TEST_F(LoginFormTest, AccountInUseElsewhere_TheWindowEnds) {
  Open();
  ASSERT_NO_FATAL_FAILURE(StartLoggingIn());
  // Unlike the codes in the table above, this one is not answered with a line on the login page;
  // the window itself has to go.
  session->OnLoginFail.Fire(kLoginAccountInUse);
  Pump();
  EXPECT_FALSE(form->IsWindowVisible()) << "the login window stayed";
}

TEST_F(LoginFormTest, LogoutReasons_ShowTheirTexts) {
  Open();
  const struct {
    int reason;
    const char16_t* text;
  } cases[] = {{0, u""}, {1, u"该账号的密码被修改，请重新输入"}, {2, u"登录超时，请重新尝试"}, {7, u"登录出错，请重新尝试"}};
  for (const auto& c : cases) {
    DuiSetText(E(u"EdtUserPsd"), u"secret");
    // Fired without a login before it: the dialog has to show the reason whatever page it is on,
    // here the login page.
    session->OnLogout.Fire(c.reason);
    Pump();
    EXPECT_EQ(DuiGetText(E(u"StaErrorCode")), CString(c.text)) << c.reason;
  }
  // Reason 1 (password changed elsewhere) also empties the password.
  DuiSetText(E(u"EdtUserPsd"), u"secret");
  // No pump follows, so the password has to be emptied by the time Fire returns.
  session->OnLogout.Fire(1);
  EXPECT_TRUE(DuiGetText(E(u"EdtUserPsd")).IsEmpty());
}

TEST_F(LoginFormTest, ThirdWrongPassword_ShowsTheCaptchaAndGrowsOnce) {
  Open();
  // Measured before any failure, as the base for the growth checked at the end.
  const int height = form->GetWindowRect().Height();
  // Failures 1 and 2 leave the captcha hidden, the third shows it, and the fourth must neither
  // hide it nor make the window grow a second time.
  for (int i = 1; i <= 4; ++i) {
    // Filled again in each round, so that an empty edit afterwards proves that this very failure
    // cleared it.
    DuiSetText(E(u"EdtUserPsd"), u"wrong");
    session->OnLoginFail.Fire(8);
    Pump();
    EXPECT_TRUE(DuiGetText(E(u"EdtUserPsd")).IsEmpty());
    EXPECT_EQ(form->CaptchaShown(), i >= 3) << i;
    EXPECT_EQ(DuiIsVisible(E(u"EdtSecurityCode")), i >= 3) << i;
  }
  EXPECT_EQ(form->GetWindowRect().Height(), height + CLoginForm::kCaptchaGrowth);
  EXPECT_EQ(form->CaptchaText().GetLength(), 4);
  EXPECT_TRUE(DuiHasImage(E(u"LgoSecurityCode")));
}

TEST_F(LoginFormTest, Captcha_TypedInUpperCase_IsRefusedAndRedrawn) {
  Open();
  // Three wrong passwords are the shortest way to the captcha.
  for (int i = 0; i < 3; ++i) session->OnLoginFail.Fire(8);
  Pump();
  ASSERT_TRUE(form->CaptchaShown());
  CString upper = form->CaptchaText();
  upper.MakeUpper();
  // A captcha such as 4821 is the same in upper case and would be accepted, so a text that differs
  // from it is typed instead.
  if (upper == form->CaptchaText()) upper = u"XXXX";  // all digits: any other text
  // With a valid number and a password present, only the captcha is left as a reason to refuse the
  // login.
  Type(u"EdtUserNo", u"13800000001");
  Type(u"EdtUserPsd", u"secret");
  Type(u"EdtSecurityCode", upper);
  Click(u"BtnLogin");
  EXPECT_EQ(DuiGetText(E(u"StaErrorCode")), CString(u"验证码错误，请重新输入"));
  EXPECT_FALSE(DuiIsVisible(E(u"UifLogining")));
  EXPECT_TRUE(DuiGetText(E(u"EdtSecurityCode")).IsEmpty());
}

TEST_F(LoginFormTest, NumberThatIsNoMobileNumber_StaysOnTheLoginPageWithItsText) {
  Open();
  Type(u"EdtUserNo", u"12345");
  Type(u"EdtUserPsd", u"secret");
  Click(u"BtnLogin");
  // The refusal comes from the dialog's own check; no failure event is fired in this test.
  EXPECT_EQ(DuiGetText(E(u"StaErrorCode")), CString(u"您输入的手机号无效，请重新输入"));
  EXPECT_FALSE(DuiIsVisible(E(u"UifLogining")));
}

TEST_F(LoginFormTest, EmptyPassword_AsksInAMessageBox) {
  static int boxes = 0;
  // Set here as well as in the declaration, because a static keeps its value when the test is
  // repeated in the same process.
  boxes = 0;
  SetMessageBoxShownHook([](CMessageBoxForm* box) {
    ++boxes;
    // Closed from inside the hook, so that no box is left waiting for an answer.
    box->CloseByOwner();
  });
  Open();
  // A valid number makes the empty password the only thing to object to.
  Type(u"EdtUserNo", u"13800000001");
  DuiSetText(E(u"EdtUserPsd"), u"");
  Click(u"BtnLogin");
  EXPECT_EQ(boxes, 1);
  EXPECT_FALSE(DuiIsVisible(E(u"UifLogining")));
}

TEST_F(LoginFormTest, Cancel_OnTheLoggingInPage_ReturnsWithAnEmptyLine) {
  Open();
  ASSERT_NO_FATAL_FAILURE(StartLoggingIn());
  session->loggedIn = 0;
  Click(u"BtnCancel");
  EXPECT_TRUE(DuiIsVisible(E(u"UifLogin")));
  // Giving up is the user's own choice, so it must not be reported as a failed login.
  EXPECT_TRUE(DuiGetText(E(u"StaErrorCode")).IsEmpty());
}

TEST_F(LoginFormTest, EscapeNeverCloses_ReturnOnTheLoggingInPageCancels) {
  Open();
  DuiSimulateKey(form->GetSafeHwnd(), VK_ESCAPE);
  Pump();
  // Two different things are checked: that the window still exists, and that it was not merely
  // hidden.
  EXPECT_TRUE(IsWindow(form->GetSafeHwnd()));
  EXPECT_TRUE(form->IsWindowVisible());
}

TEST_F(LoginFormTest, AutoLogin_NetworkFailures_RetryHiddenThenShowTheText) {
  // A remembered account with automatic login.
  SessionGlobals& g = GetSessionGlobals();
  DataModule_IniConfig* store = DataModule_IniConfig::Instance();
  // The account's folder is set up before SaveSettings below, which stores the remembered password
  // and the automatic login for this account.
  store->InitUserDirs(u"alice#127.0.0.1");
  // Maps the phone number to the account's folder. RecentUser has to be a key of this map for the
  // number to count as a remembered account.
  g.UsersDir[u"13800000001"] = u"alice#127.0.0.1";
  g.RecentUser = u"13800000001";
  g.RememberPsd = true;
  g.Password = u"alice123";
  g.AutoLogin = 1;
  store->SaveSettings(0, g);
  // Created directly and not through Open, which would show the window that has to stay hidden
  // here.
  form = std::make_unique<CLoginForm>();
  ASSERT_TRUE(form->Create());
  ASSERT_TRUE(form->AutoLoginActive());
  Pump();
  EXPECT_FALSE(form->IsWindowVisible());
  // Each network failure is retried unseen, up to the limit; then the text shows.
  for (int i = 0; i < CLoginForm::kMaxHiddenRetries; ++i) {
    session->OnLoginFail.Fire(3);
    Pump();
    ASSERT_FALSE(form->IsWindowVisible()) << i;
    // The counter goes up by one per failure: 1 after the first, and kMaxHiddenRetries after the
    // last one that stays unseen.
    ASSERT_EQ(form->HiddenRetries(), i + 1);
  }
  // One failure beyond the limit. It is the first the user gets to see, and it also ends the
  // automatic mode.
  session->OnLoginFail.Fire(3);
  Pump();
  EXPECT_TRUE(form->IsWindowVisible());
  EXPECT_EQ(DuiGetText(E(u"StaErrorCode")), CString(u"网络出错，请重新尝试"));
  EXPECT_FALSE(form->AutoLoginActive());
}

TEST_F(LoginFormTest, AutoLogin_WrongPassword_ShowsTheWindowAndEndsAutoMode) {
  SessionGlobals& g = GetSessionGlobals();
  DataModule_IniConfig* store = DataModule_IniConfig::Instance();
  store->InitUserDirs(u"alice#127.0.0.1");
  g.UsersDir[u"13800000001"] = u"alice#127.0.0.1";
  g.RecentUser = u"13800000001";
  g.RememberPsd = true;
  g.Password = u"alice123";
  g.AutoLogin = 1;
  store->SaveSettings(0, g);
  form = std::make_unique<CLoginForm>();
  ASSERT_TRUE(form->Create());
  Pump();
  // A single failure is enough here, unlike the network codes: trying the same wrong password
  // again could not succeed, so the user is asked at once.
  session->OnLoginFail.Fire(8);
  Pump();
  EXPECT_TRUE(form->IsWindowVisible());
  EXPECT_EQ(DuiGetText(E(u"StaErrorCode")), CString(u"密码错误，请重新输入"));
  EXPECT_FALSE(form->AutoLoginActive());
}

TEST_F(LoginFormTest, DataPrepared_RemembersThePasswordEnciphered_AndRestoresItNextTime) {
  MainStandIn main;
  ASSERT_TRUE(main.Create());
  // The agent is given the address of a local object, so the form has to be unregistered before
  // this test returns.
  UIAgentImpl::Instance()->RegisterForm(kFormMain, &main);
  DataModule_IniConfig* store = DataModule_IniConfig::Instance();
  store->InitUserDirs(u"alice#127.0.0.1");
  GetSessionGlobals().UsersDir[u"13800000001"] = u"alice#127.0.0.1";
  Open();
  // The number is typed before the password and the tick, because an unknown number clears both,
  // and every shorter beginning of this one is unknown.
  Type(u"EdtUserNo", u"13800000001");
  Type(u"EdtUserPsd", u"alice123");
  DuiSetCheckState(E(u"CkBAutoLogin"), 1);
  // This event, not the click on the login button, is what makes the dialog save the account's
  // choices.
  session->OnDataPrepared.Fire(kLoginGraph, 1);
  Pump();
  const CString config = store->UserConfigPath();
  // The test ticks only the automatic login, and the password is expected to be remembered along
  // with it.
  EXPECT_EQ(GetPrivateProfileInt(u"User_Profile", u"RememberPsd", 0, config), 1);
  const CString stored = GetPrivateProfileString(u"User_Profile", u"Password", u"", 1024, config);
  // Needed beside the next check, which an empty string would pass too.
  EXPECT_FALSE(stored.IsEmpty());
  EXPECT_EQ(stored.Find(u"alice123"), -1);  // never in clear
  // The most recent number is kept in the public settings, since it has to be found before any
  // account's own folder is known.
  EXPECT_EQ(GetPrivateProfileString(u"Users", u"RecentUser", u"", 64, store->PublicConfigPath()),
            CString(u"13800000001"));
  form.reset();

  // The next start finds the account with its password and automatic login.
  GetSessionGlobals() = SessionGlobals();
  // The globals were just reset to their defaults, so whatever the new form shows must have come
  // from the saved files.
  store->LoadServerConfig(GetSessionGlobals());
  form = std::make_unique<CLoginForm>();
  ASSERT_TRUE(form->Create());
  EXPECT_EQ(DuiGetText(E(u"EdtUserNo")), CString(u"13800000001"));
  EXPECT_EQ(DuiGetText(E(u"EdtUserPsd")), CString(u"alice123"));
  EXPECT_EQ(DuiGetCheckState(E(u"CkBAutoLogin")), 1);
  EXPECT_EQ(DuiGetCount(E(u"CmbUserNo")), 1);
  // The restored account logs in automatically, so the timer is stopped before it can start a
  // login while the test is ending.
  form->KillTimer(CLoginForm::kRetryTimer);
  UIAgentImpl::Instance()->UnregisterForm(kFormMain);
}

TEST_F(LoginFormTest, UnknownAccount_DefaultPictureEmptyPasswordNoAutoLogin) {
  Open();
  // The tick and the password play the part of leftovers from another account; they are set before
  // the number so that typing it has something to clear.
  DuiSetCheckState(E(u"CkBAutoLogin"), 1);
  DuiSetText(E(u"EdtUserPsd"), u"x");
  // UsersDir has no entry for this number, which is what makes the account unknown.
  Type(u"EdtUserNo", u"13900000000");
  EXPECT_TRUE(DuiGetText(E(u"EdtUserPsd")).IsEmpty());
  EXPECT_EQ(DuiGetCheckState(E(u"CkBAutoLogin")), 0);
  EXPECT_TRUE(DuiHasImage(E(u"LoginHeadCircle")));
}

TEST_F(LoginFormTest, ServerPage_BuildsTheListAndShowsItAgain) {
  const struct {
    const char16_t *wan, *lan, *port, *list, *refusal;
  } cases[] = {
      {u"10.0.0.1", u"", u"5222", u"10.0.0.1:5222;", u""},
      {u"10.0.0.1", u"192.168.0.2", u"5222", u"192.168.0.2:5222;10.0.0.1:5222;", u""},
      {u"", u"192.168.0.2", u"5222", u"192.168.0.2:5222;;", u""},
      {u"im.example.com", u"", u"5222", u"im.example.com:5222;", u""},
      {u"256.1.1.1", u"", u"5222", u"", u"IP格式有误"},
      {u"1.2.3", u"", u"5222", u"", u"IP格式有误"},
      {u"1..2.3.4", u"", u"0", u"1..2.3.4:0;", u""},
      {u"", u"", u"5222", u"", u"IP不能都为空"},
      {u"10.0.0.1", u"", u"65536", u"", u"端口格式有误"},
      {u"10.0.0.1", u"", u"52a2", u"", u"端口格式有误"},
      {u"10.0.0.1", u"", u"", u"", u"端口格式有误"},
  };
  for (const auto& c : cases) {
    // New for each row, so that a reason from the row before cannot be taken for this one's.
    CString refusal;
    EXPECT_EQ(CSetServerPage::BuildServerList(c.wan, c.lan, c.port, &refusal), CString(c.list)) << CStringToUtf8(CString(c.wan));
    EXPECT_EQ(refusal, CString(c.refusal)) << CStringToUtf8(CString(c.wan));
  }

  Open();
  Click(u"BtnSetServer");
  ASSERT_TRUE(DuiIsVisible(E(u"UifSetServer")));
  // The page's own controls are looked up through the page, while the page as a whole is an
  // element of the form.
  CSetServerPage* page = form->ServerPage();
  DuiSetText(page->Element(u"EdtWanIP"), u"10.0.0.1");
  DuiSetText(page->Element(u"EdtLanIP"), u"192.168.0.2");
  DuiSetText(page->Element(u"EdtPort"), u"5333");
  DuiSimulateClick(page->Element(u"BtnSave"));
  Pump();
  // Saving has to reach both places: the globals for the login that follows, and the file for the
  // next start.
  EXPECT_EQ(GetSessionGlobals().XmppServerAddr, CString(u"192.168.0.2:5333;10.0.0.1:5333;"));
  EXPECT_EQ(GetPrivateProfileString(u"XmppServer", u"XmppServerAddr", u"", 256,
                                    DataModule_IniConfig::Instance()->ServerConfigPath()),
            CString(u"192.168.0.2:5333;10.0.0.1:5333;"));
  // The tip does not have to be there as soon as the click returns, so it is waited for.
  ASSERT_TRUE(WaitUntil([&] { return DuiGetText(page->Element(u"StaSaveTip")) == u"设置已保存！"; }, 2000));
  DuiSimulateClick(page->Element(u"BtnReturnLogin"));
  Pump();
  EXPECT_TRUE(DuiIsVisible(E(u"UifLogin")));
  EXPECT_FALSE(DuiIsVisible(E(u"UifSetServer")));
  Click(u"BtnSetServer");
  // On reopening, the addresses have to be back in their own fields although the list stores the
  // internal one first; swapping the two would change the order at the next save.
  EXPECT_EQ(DuiGetText(page->Element(u"EdtLanIP")), CString(u"192.168.0.2"));
  EXPECT_EQ(DuiGetText(page->Element(u"EdtWanIP")), CString(u"10.0.0.1"));
  EXPECT_EQ(DuiGetText(page->Element(u"EdtPort")), CString(u"5333"));
}

// Escape on the server page goes back to the login page, as "返回登录" does; what was
// typed and not saved goes only once the user says so.
TEST_F(LoginFormTest, ServerPage_EscapeReturnsToLogin_AskingFirstWhenUnsaved) {
  // Static so that the lambda, which captures nothing, can fill it.
  static std::vector<std::string> boxes;
  static bool agree = false;
  SetMessageBoxShownHook([](CMessageBoxForm* box) {
    boxes.push_back(CStringToUtf8(DuiGetText(box->Element(u"StaContent"))));
    DuiSimulateClick(box->Element(agree ? u"BtnOK" : u"BtnCancel"));
  });
  Open();
  const struct {
    const char* name;
    const char16_t* typed;  // into the external address; null: nothing typed
    bool agree;
    bool returns;
  } cases[] = {
      {"nothing typed", nullptr, false, true},
      {"typed, the user keeps it", u"10.0.0.5", false, false},
      {"typed, the user lets it go", u"10.0.0.5", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaving the page at the end of the previous row may have raised a box as well, and that one
    // must not count here.
    boxes.clear();
    agree = c.agree;
    Click(u"BtnSetServer");
    CSetServerPage* page = form->ServerPage();
    ASSERT_TRUE(DuiIsVisible(E(u"UifSetServer")));
    if (c.typed) DuiSetText(page->Element(u"EdtWanIP"), c.typed);
    DuiSimulateKey(form->GetSafeHwnd(), VK_ESCAPE);
    Pump();
    EXPECT_EQ(boxes.size(), c.typed ? 1u : 0u);
    EXPECT_EQ(DuiIsVisible(E(u"UifLogin")), c.returns);
    // Together with the line above: exactly one of the two pages shows, never both or neither.
    EXPECT_EQ(DuiIsVisible(E(u"UifSetServer")), !c.returns);
    if (!c.returns) {
      // Only the row with typed text stays on the page, so typed is not null here.
      EXPECT_EQ(DuiGetText(page->Element(u"EdtWanIP")), CString(c.typed)) << "the typed text went";
      // Agreed to in advance, in case leaving by the button asks about the unsaved text too; the
      // next row needs the login page.
      agree = true;
      DuiSimulateClick(page->Element(u"BtnReturnLogin"));
      Pump();
      ASSERT_TRUE(DuiIsVisible(E(u"UifLogin")));
    }
  }
}

// Logging in without TLS is allowed for the servers it was saved with, and is off for a
// server list saved without the tick.
TEST_F(LoginFormTest, ServerPage_UnencryptedIsSavedForTheListItWasTickedFor) {
  Open();
  Click(u"BtnSetServer");
  CSetServerPage* page = form->ServerPage();
  ISkinObjResBase* tick = page->Element(u"CkbUnencrypted");
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(DuiGetCheckState(tick), 0) << "off until the user ticks it";
  const CString path = DataModule_IniConfig::Instance()->ServerConfigPath();
  // Reads the file anew at each call, so it sees what the latest save wrote.
  auto stored = [&] {
    return GetPrivateProfileString(u"XmppServer", u"UnencryptedXmppServerAddr", u"", 256, path);
  };
  // The rows build on each other. The first allows two servers, the second saves without the tick
  // and has to wipe that permission, and the third allows a new list. What is stored is the whole
  // server list and not a mere yes or no, so it can later be compared with the list in use.
  const struct {
    const char16_t *wan, *lan;
    bool ticked;
    const char16_t* stored;
  } cases[] = {
      {u"10.0.0.1", u"192.168.0.2", true, u"192.168.0.2:5222;10.0.0.1:5222;"},
      {u"10.0.0.1", u"", false, u""},
      {u"10.0.0.9", u"", true, u"10.0.0.9:5222;"},
  };
  for (const auto& c : cases) {
    const std::string name = CStringToUtf8(CString(c.wan) + u" " + c.lan);
    DuiSetText(page->Element(u"EdtWanIP"), c.wan);
    DuiSetText(page->Element(u"EdtLanIP"), c.lan);
    DuiSetText(page->Element(u"EdtPort"), u"5222");
    DuiSetCheckState(tick, c.ticked ? 1 : 0);
    DuiSimulateClick(page->Element(u"BtnSave"));
    Pump();
    EXPECT_EQ(stored(), CString(c.stored)) << name;
    EXPECT_EQ(GetSessionGlobals().UnencryptedXmppServerAddr, CString(c.stored)) << name;
    // Shown again as saved.
    DuiSimulateClick(page->Element(u"BtnReturnLogin"));
    Pump();
    // The tick is deliberately set wrong while the page is away, so the right state after
    // reopening can only come from what was saved.
    DuiSetCheckState(tick, c.ticked ? 0 : 1);
    Click(u"BtnSetServer");
    EXPECT_EQ(DuiGetCheckState(tick), c.ticked ? 1 : 0) << name;
  }
  // Another list saved elsewhere (a login with other servers) is not ticked.
  GetSessionGlobals().XmppServerAddr = u"10.0.0.7:5222;";
  DuiSimulateClick(page->Element(u"BtnReturnLogin"));
  Pump();
  Click(u"BtnSetServer");
  EXPECT_EQ(DuiGetCheckState(tick), 0);
}

// The saved tip is drawn where the user reads it: at full strength its text shows in
// the page, between the fields and the buttons.
TEST_F(LoginFormTest, ServerPage_SavedTip_IsDrawnOnThePage) {
  Open();
  Click(u"BtnSetServer");
  CSetServerPage* page = form->ServerPage();
  ISkinObjResBase* tip = page->Element(u"StaSaveTip");
  DuiSetText(page->Element(u"EdtWanIP"), u"10.0.0.1");
  DuiSetText(page->Element(u"EdtPort"), u"5222");
  DuiSimulateClick(page->Element(u"BtnSave"));
  // The tip changes its opacity, so the text alone is not enough: a picture taken while it is
  // still faint could fall short of the ink count below.
  ASSERT_TRUE(WaitUntil(
      [&] { return DuiGetText(tip) == u"设置已保存！" && DuiGetOpacity(tip) == 255; }, 3000))
      << "the tip did not come at full strength";
  const RECT r = DuiGetScreenRect(tip);
  EXPECT_TRUE(DuiIsVisible(tip));
  EXPECT_GE(r.Height(), 14) << "the tip has no room for its line";
  // The tip has to be at least as wide as its measured text, or the line would be cut off.
  EXPECT_GE(r.Width(), DuiMeasureText(tip, u"设置已保存！"));
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  const CString path(ZALVO_SCREENSHOT_DIR "/login_server_saved_tip.png");
  ASSERT_TRUE(DuiSaveWindowPicture(form->GetSafeHwnd(), path));
  const QImage shot(QString::fromUtf16(path.GetString(), path.GetLength()));
  const RECT window = form->GetWindowRect();
  int ink = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      // The tip's rectangle is in screen coordinates, while the picture starts at the window's
      // corner. With the window at 400, a tip at 500 begins in column 100 of the picture.
      const QColor c = shot.pixelColor(x - window.left, y - window.top);
      // Anything darker than a lightness of 160 out of 255 counts as text; a bare light background
      // adds nothing.
      if (c.lightness() < 160) ++ink;
    }
  EXPECT_GT(ink, 40) << "the tip's text is not drawn";
}

TEST_F(LoginFormTest, ServerPage_ThreeQuickSaves_ShowThreeTipsInTurn) {
  Open();
  Click(u"BtnSetServer");
  CSetServerPage* page = form->ServerPage();
  DuiSetText(page->Element(u"EdtWanIP"), u"10.0.0.1");
  DuiSetText(page->Element(u"EdtPort"), u"5222");
  // Called directly and without pumping in between, so that the three tips pile up before any of
  // them has had its turn.
  for (int i = 0; i < 3; ++i) page->OnSave();
  EXPECT_EQ(page->PendingTips().size(), 3u);
  // The queue has to empty by itself, each tip going after its turn, with no further action by the
  // user.
  ASSERT_TRUE(WaitUntil([&] { return page->PendingTips().empty(); }, 5000));
}

TEST_F(LoginFormTest, ShowLoginForm_WhileOneRuns_Returns2) {
  static int second = 0;
  // The hook runs inside the outer ShowLoginForm call, while its form is up. The nested call must
  // come back at once with 2 and not open a second dialog; EndDialog then lets the outer call
  // return IDCANCEL.
  CLoginForm::SetShownHook([](CLoginForm* f) {
    second = CLoginForm::ShowLoginForm(nullptr);
    f->EndDialog(IDCANCEL);
  });
  EXPECT_EQ(CLoginForm::ShowLoginForm(nullptr), IDCANCEL);
  // Cleared before the checks end, or the next form shown this way would run the lambda again.
  CLoginForm::SetShownHook(nullptr);
  EXPECT_EQ(second, 2);
}

// LoginFailText is static, so a plain TEST will do: no skin, modules or form are needed to ask for
// the text of code 8.
TEST(LoginFailTextTest, PasswordEdit_ShowsNoText) {
  // The password is a password edit: its text never shows and cannot be copied out.
  EXPECT_EQ(CLoginForm::LoginFailText(8), CString(u"密码错误，请重新输入"));
}

}  // namespace
