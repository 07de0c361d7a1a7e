// The login dialog's registration and password-reset pages against a live development
// server: codes are read from the server's control channel as a person reads the text
// message; the countdown, the voice-call resend, a wrong and an expired code; a new
// number registers and ends in the main window. Screenshots of every step land in
// build/screenshots/ (meaningful under xvfb-run with QT_QPA_PLATFORM=xcb).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>

#include "core/app/ProcessGlobals.h"
#include "core/config/IConfig.h"
#include "core/module/ModuleRegistry.h"
#include "filetransfer/data/TransferCodes.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/update/IUpdate.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/DevServer.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/SettledPicture.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WindowedClient.h"
#include "ui/dialogs/login/CAccountPages.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/dialogs/login/WebPages.h"
#include "ui/dialogs/tenement/CCreateTenementForm.h"
#include "ui/dialogs/update/CUpdateForm.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/UIAgent_FileTransfer.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/SettingsHooks.h"

namespace {

DevServer* g_server = nullptr;
std::function<void(CLoginForm*)> g_drive;

CString Shot(const char* name) {
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  return CString(std::string(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
}

void Pump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

std::string CodeFor(const std::string& phone) {
  const Json::Value codes = g_server->Control("GET", "auth-codes")["codes"];
  return codes.isMember(phone) ? codes[phone]["code"].asString() : std::string();
}
std::string ChannelOf(const std::string& phone) {
  const Json::Value codes = g_server->Control("GET", "auth-codes")["codes"];
  return codes.isMember(phone) ? codes[phone]["channel"].asString() : std::string();
}

ISkinObjResBase* In(CAccountPage* page, const char16_t* step, const char16_t* name) {
  return page->Element(step, name);
}

class AccountPagesE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions o;
    o.users = {{"alice", "alice123", "13800000001", "", "Alice 王"}, {"bob", "bob123", "13800000002", "", "Bob 李"}};
    o.nsBase = CStringToUtf8(kNamespaceBase);
    g_server = new DevServer(o);
  }
  static void TearDownTestSuite() {
    delete g_server;
    g_server = nullptr;
  }
  static void OnShown(CLoginForm* form) {
    if (g_drive) g_drive(form);
  }
  void SetUp() override {
    g_server->Reset();
    ASSERT_TRUE(home.isValid());
    UseTestHome(home);
    ASSERT_TRUE(StartProgramModules(*g_server));
    UseServer(*g_server);
    // The account look-ups before any login go to the configured server too.
    GetModule<IConfig>()->GetServerConfig()->SetString(u"XmppServer.XmppServerAddr",
                                                       GetSessionGlobals().XmppServerAddr);
    StartUiSingletons();
    CLoginForm::SetShownHook(&OnShown);
  }
  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    g_drive = nullptr;
    form.reset();
    if (main) {
      if (auto* session = GetModule<ICtrl_UserSession>(); session && session->IsLogin()) {
        session->Logout(3);
        WaitUntil([&] { return !session->IsConnected(); }, 5000);
      }
      delete main;
      main = nullptr;
    }
    Pump();
    StopProgramModules();
  }
  // A login dialog of its own, not modal: the pages are driven step by step.
  CLoginForm* OpenForm() {
    form = std::make_unique<CLoginForm>();
    if (!form->Create()) return nullptr;
    form->ShowWindow(SW_SHOW);
    Pump();
    return form.get();
  }
  static void Click(ISkinObjResBase* e) {
    DuiSimulateClick(e);
    Pump();
  }
  static void Type(ISkinObjResBase* edit, const CString& text) {
    DuiSetText(edit, u"");
    DuiSimulateTyping(edit, text);
    Pump();
  }

  QTemporaryDir home;
  std::unique_ptr<CLoginForm> form;
  CDovraDlg* main = nullptr;
};

TEST_F(AccountPagesE2eTest, Reset_CountdownVoiceResendWrongAndExpiredCode_ThenNewPassword) {
  CLoginForm* f = OpenForm();
  ASSERT_NE(f, nullptr);
  Click(f->Element(u"BtnResetPsd"));
  CResetPsdPage* page = f->ResetPage();
  ASSERT_TRUE(DuiIsVisible(page->Step(u"UifUserInput")));
  DuiSaveWindowPicture(f->GetSafeHwnd(), Shot("reset_phone"));

  // A number nobody registered stays on the phone step.
  Type(In(page, u"UifUserInput", u"EdtPhoneNo"), u"13700000000");
  Click(In(page, u"UifUserInput", u"BtnNext"));
  ASSERT_TRUE(WaitUntil([&] {
    return DuiGetText(In(page, u"UifUserInput", u"StaError")) == CString(u"手机号码没有被注册，请重新输入");
  }, 10000));
  EXPECT_TRUE(DuiIsVisible(page->Step(u"UifUserInput")));

  // bob's number: a text message, the countdown running, the resend button disabled.
  Type(In(page, u"UifUserInput", u"EdtPhoneNo"), u"13800000002");
  Click(In(page, u"UifUserInput", u"BtnNext"));
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(page->Step(u"UifUserSecurity")); }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return !CodeFor("13800000002").empty(); }, 10000));
  EXPECT_EQ(ChannelOf("13800000002"), "text");
  ISkinObjResBase* resend = In(page, u"UifUserSecurity", u"BtnResend");
  EXPECT_EQ(page->Countdown(), 60);
  EXPECT_EQ(DuiGetText(resend), CString(u"60秒后重新发送"));
  EXPECT_FALSE(DuiIsEnabled(resend));
  EXPECT_EQ(DuiGetText(In(page, u"UifUserSecurity", u"StaDescribe")),
            CString(u"验证码已发送到手机：13800000002，60秒后点击“重新发送”可发送语音验证码。"));
  DuiSaveWindowPicture(f->GetSafeHwnd(), Shot("reset_code"));
  // The dialog's timer ticks (posted here instead of waiting a minute).
  for (int i = 0; i < 59; ++i) f->SendMessage(WM_TIMER, CResetPsdPage::kTimer, 0);
  EXPECT_EQ(DuiGetText(resend), CString(u"1秒后重新发送"));
  EXPECT_FALSE(DuiIsEnabled(resend));
  f->SendMessage(WM_TIMER, CResetPsdPage::kTimer, 0);
  EXPECT_EQ(DuiGetText(resend), CString(u"重新发送"));
  EXPECT_TRUE(DuiIsEnabled(resend));
  const std::string first = CodeFor("13800000002");
  Click(resend);
  EXPECT_EQ(DuiGetText(In(page, u"UifUserSecurity", u"StaDescribe")),
            CString(u"验证码已以语音的方式发送，请注意接听来电。"));
  EXPECT_EQ(page->Countdown(), 60);
  EXPECT_FALSE(DuiIsEnabled(resend));
  ASSERT_TRUE(WaitUntil([&] { return ChannelOf("13800000002") == "voice"; }, 10000));
  EXPECT_NE(CodeFor("13800000002"), first);

  // A wrong code, then an expired one.
  ISkinObjResBase* codeError = In(page, u"UifUserSecurity", u"StaError");
  Type(In(page, u"UifUserSecurity", u"EdtSecurityCode"), u"000000x");
  Click(In(page, u"UifUserSecurity", u"BtnNext"));
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(codeError); }, 10000));
  EXPECT_EQ(DuiGetText(codeError), CString(u"验证码错误，请重新输入"));
  EXPECT_FALSE(DuiIsVisible(In(page, u"UifUserSecurity", u"StaDescribe")));
  DuiSaveWindowPicture(f->GetSafeHwnd(), Shot("reset_code_wrong"));
  const std::string code = CodeFor("13800000002");
  Json::Value expire(Json::objectValue);
  expire["phone"] = "13800000002";
  g_server->Control("POST", "expire-auth-code", expire);
  DuiSetVisible(codeError, false);
  Type(In(page, u"UifUserSecurity", u"EdtSecurityCode"), Utf8ToCString(code));
  Click(In(page, u"UifUserSecurity", u"BtnNext"));
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(codeError); }, 10000));
  EXPECT_TRUE(DuiIsVisible(page->Step(u"UifUserSecurity")));

  // A fresh code by voice leads to the new password.
  for (int i = 0; i < 60; ++i) f->SendMessage(WM_TIMER, CResetPsdPage::kTimer, 0);
  Click(resend);
  ASSERT_TRUE(WaitUntil([&] { return !CodeFor("13800000002").empty() && CodeFor("13800000002") != code; }, 10000));
  Type(In(page, u"UifUserSecurity", u"EdtSecurityCode"), Utf8ToCString(CodeFor("13800000002")));
  Click(In(page, u"UifUserSecurity", u"BtnNext"));
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(page->Step(u"UifUserPsd")); }, 10000));
  // A 5-character password and one equal to the number are refused.
  struct Case { const char16_t* password; const char16_t* confirm; const char16_t* text; } cases[] = {
      {u"", u"", u"密码不能为空，请重新输入"},
      {u"abcde", u"abcde", u"密码长度为6~15个字符"},
      {u"abc def", u"abc def", u"密码不能包含空格，请重新输入"},
      {u"abcdef", u"abcdeg", u"密码输入不匹配，请重新输入"},
      {u"13800000002", u"13800000002", u"密码不能和手机号相同，请重新输入"}};
  for (const Case& c : cases) {
    DuiSetText(In(page, u"UifUserPsd", u"EdtUserPsd"), c.password);
    DuiSetText(In(page, u"UifUserPsd", u"EdtPsdConfirm"), c.confirm);
    Click(In(page, u"UifUserPsd", u"BtnConfirm"));
    EXPECT_EQ(DuiGetText(In(page, u"UifUserPsd", u"StaError")), CString(c.text));
  }
  DuiSaveWindowPicture(f->GetSafeHwnd(), Shot("reset_new_password"));
  DuiSetText(In(page, u"UifUserPsd", u"EdtUserPsd"), u"bob-new-1");
  DuiSetText(In(page, u"UifUserPsd", u"EdtPsdConfirm"), u"bob-new-1");
  Click(In(page, u"UifUserPsd", u"BtnConfirm"));
  // Back on the login page with the number and password in, logging in at once.
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(f->Element(u"UifLogining")) || DuiIsVisible(f->Element(u"UifLogin")); }, 10000));
  EXPECT_EQ(DuiGetText(f->Element(u"EdtUserNo")), CString(u"13800000002"));
  EXPECT_EQ(DuiGetText(f->Element(u"EdtUserPsd")), CString(u"bob-new-1"));
  ASSERT_TRUE(WaitUntil([&] { return GetModule<ICtrl_UserSession>()->IsLogin(); }, 20000));
}

TEST_F(AccountPagesE2eTest, TooManyCodes_Error602StopsTheCountdownAndDisablesResend) {
  CLoginForm* f = OpenForm();
  ASSERT_NE(f, nullptr);
  Click(f->Element(u"BtnUserRegister"));
  CUserRegisterPage* page = f->RegisterPage();
  Type(In(page, u"UifUserInput", u"EdtPhoneNo"), u"13900000009");
  Click(In(page, u"UifUserInput", u"BtnNext"));
  ASSERT_TRUE(WaitUntil([&] { return !CodeFor("13900000009").empty(); }, 10000));
  ISkinObjResBase* resend = In(page, u"UifUserSecurity", u"BtnResend");
  ISkinObjResBase* error = In(page, u"UifUserSecurity", u"StaError");
  // The server sends five codes a number; the sixth request is answered with 602.
  for (int i = 0; i < 5 && !DuiIsVisible(error); ++i) {
    for (int t = 0; t < 60; ++t) f->SendMessage(WM_TIMER, CUserRegisterPage::kTimer, 0);
    ASSERT_TRUE(DuiIsEnabled(resend));
    const std::string before = CodeFor("13900000009");
    Click(resend);
    WaitUntil([&] { return DuiIsVisible(error) || CodeFor("13900000009") != before; }, 10000);
  }
  ASSERT_TRUE(DuiIsVisible(error));
  EXPECT_EQ(DuiGetText(error), CString(u"申请验证码过多，请明天再试"));
  EXPECT_FALSE(DuiIsVisible(In(page, u"UifUserSecurity", u"StaDescribe")));
  EXPECT_FALSE(DuiIsEnabled(resend));
  EXPECT_EQ(DuiGetText(resend), CString(u"重新发送"));
  EXPECT_EQ(page->Countdown(), 0);
  DuiSaveWindowPicture(f->GetSafeHwnd(), Shot("register_too_many_codes"));
}

TEST_F(AccountPagesE2eTest, ForcedUpdate_HidesTheLoginForTheUpdateDialog_CancelBringsItBack) {
  Json::Value forced(Json::objectValue);
  forced["extControl"] = "force";
  forced["version"] = "9.9.9";
  g_server->Control("POST", "release", forced);
  CLoginForm* f = OpenForm();
  ASSERT_NE(f, nullptr);
  Type(f->Element(u"EdtUserNo"), u"13800000001");
  DuiSetText(f->Element(u"EdtUserPsd"), u"alice123");
  Click(f->Element(u"BtnLogin"));
  ASSERT_TRUE(WaitUntil([] { return CUpdateForm::Existing() != nullptr; }, 10000));
  CUpdateForm* update = CUpdateForm::Existing();
  EXPECT_FALSE(f->IsWindowVisible());
  EXPECT_EQ(update->GetParentHwnd(), f->GetSafeHwnd());
  EXPECT_EQ(DuiGetText(update->Element(u"StaVersion")), CString(u"现有版本：") + ProgramVersionText() +
                                                           u" \r\n升级版本：9.9.9");
  Click(update->Element(u"BtnCancel"));
  EXPECT_EQ(CUpdateForm::Existing(), nullptr);
  EXPECT_TRUE(f->IsWindowVisible());
  EXPECT_FALSE(GetModule<ICtrl_UserSession>()->IsLogin());
}

TEST_F(AccountPagesE2eTest, Register_KnownNumberThenNewNumber_EndsInTheMainWindow) {
  // The directory is in use before the number registers: the new user is no member.
  g_server->Control("GET", "org");
  g_drive = [this](CLoginForm* f) {
    Click(f->Element(u"BtnUserRegister"));
    CUserRegisterPage* page = f->RegisterPage();
    DuiSaveWindowPicture(f->GetSafeHwnd(), Shot("register_phone"));
    // An unchecked agreement disables the next step.
    Click(In(page, u"UifUserInput", u"CkbAgree"));
    EXPECT_FALSE(DuiIsEnabled(In(page, u"UifUserInput", u"BtnNext")));
    Click(In(page, u"UifUserInput", u"CkbAgree"));
    EXPECT_TRUE(DuiIsEnabled(In(page, u"UifUserInput", u"BtnNext")));
    // alice's number is taken.
    Type(In(page, u"UifUserInput", u"EdtPhoneNo"), u"13800000001");
    Click(In(page, u"UifUserInput", u"BtnNext"));
    WaitUntil([&] { return DuiIsVisible(page->Step(u"UifUserExisted")); }, 10000);
    EXPECT_EQ(DuiGetText(In(page, u"UifUserExisted", u"StaDescribe")),
              CString(u"您输入的手机号码13800000001已注册"));
    DuiSaveWindowPicture(f->GetSafeHwnd(), Shot("register_existed"));
    Click(In(page, u"UifUserExisted", u"BtnReturnInput"));
    EXPECT_TRUE(DuiIsVisible(page->Step(u"UifUserInput")));
    // A new number.
    Type(In(page, u"UifUserInput", u"EdtPhoneNo"), u"13900000005");
    DuiSimulateKey(f->GetSafeHwnd(), VK_RETURN);
    Pump();
    WaitUntil([&] { return DuiIsVisible(page->Step(u"UifUserSecurity")); }, 10000);
    WaitUntil([&] { return !CodeFor("13900000005").empty(); }, 10000);
    DuiSaveWindowPicture(f->GetSafeHwnd(), Shot("register_code"));
    // An empty code does nothing.
    Click(In(page, u"UifUserSecurity", u"BtnNext"));
    EXPECT_TRUE(DuiIsVisible(page->Step(u"UifUserSecurity")));
    Type(In(page, u"UifUserSecurity", u"EdtSecurityCode"), Utf8ToCString(CodeFor("13900000005")));
    Click(In(page, u"UifUserSecurity", u"BtnNext"));
    const RECT before = f->GetWindowRect();
    WaitUntil([&] { return DuiIsVisible(page->Step(u"UifUserInfo")); }, 10000);
    EXPECT_EQ(f->GetWindowRect().Height(), before.Height() + CUserRegisterPage::kInfoGrowth);
    Type(In(page, u"UifUserInfo", u"EdtUserName"), u"New 新人");
    DuiSetText(In(page, u"UifUserInfo", u"EdtUserPsd"), u"12345");
    DuiSetText(In(page, u"UifUserInfo", u"EdtPsdConfirm"), u"12345");
    Click(In(page, u"UifUserInfo", u"BtnRegister"));
    EXPECT_EQ(DuiGetText(In(page, u"UifUserInfo", u"StaError")), CString(u"密码长度不能小于6个字符，请重新输入"));
    DuiSaveWindowPicture(f->GetSafeHwnd(), Shot("register_info"));
    DuiSetText(In(page, u"UifUserInfo", u"EdtUserPsd"), u"new-pass-1");
    DuiSetText(In(page, u"UifUserInfo", u"EdtPsdConfirm"), u"new-pass-1");
    const int infoHeight = f->GetWindowRect().Height();
    EXPECT_EQ(infoHeight, before.Height() + CUserRegisterPage::kInfoGrowth);
    Click(In(page, u"UifUserInfo", u"BtnRegister"));
    // The new account is in and logging in; the growth is taken back (the login page's
    // own layout decides the rest of its height).
    WaitUntil([&] { return DuiGetText(f->Element(u"EdtUserNo")) == CString(u"13900000005"); }, 10000);
    EXPECT_FALSE(page->TakeGrowth());
  };
  main = new CDovraDlg;
  main->SetAgentBundle(AgentBundle::Instance());
  ASSERT_TRUE(main->Create());
  ASSERT_TRUE(main->IsWindowVisible());
  EXPECT_TRUE(GetModule<ICtrl_UserSession>()->IsLogin());
  EXPECT_EQ(GetSessionGlobals().RecentUser, CString(u"13900000005"));
  // The header names the user as registered.
  EXPECT_TRUE(WaitUntil([&] { return DuiGetText(main->Element(u"StaName")) == CString(u"New 新人"); }, 10000))
      << CStringToUtf8(DuiGetText(main->Element(u"StaName")));
  // Laid out again around the new name.
  EXPECT_TRUE(SaveSettledPicture(main->GetSafeHwnd(), Shot("register_main_window")))
      << "register_main_window did not settle";
}

// A user the server reports without a team gets the team registration's reminder
// (over the desktop, as the program wires it) when the login ends.
TEST_F(AccountPagesE2eTest, Login_WithoutATeam_OpensTheTeamReminder) {
  GetSettingsPageHooks().showCreateTenementForm = [](int mode) {
    CCreateTenementForm::ShowCreateTenementForm(nullptr, mode);
  };
  Json::Value tenant(Json::objectValue);
  tenant["valid"] = false;
  g_server->Control("POST", "org/tenant", tenant);
  g_drive = [](CLoginForm* f) {
    DuiSimulateTyping(f->Element(u"EdtUserNo"), u"13800000001");
    Pump();
    DuiSetText(f->Element(u"EdtUserPsd"), u"alice123");
    DuiSimulateClick(f->Element(u"BtnLogin"));
  };
  main = new CDovraDlg;
  main->SetAgentBundle(AgentBundle::Instance());
  ASSERT_TRUE(main->Create());
  ASSERT_TRUE(main->IsWindowVisible());
  Pump();
  GetSettingsPageHooks() = SettingsPageHooks();
  CCreateTenementForm* form = CCreateTenementForm::Existing();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(DuiIsVisible(form->Page(u"UifRemind")));
  EXPECT_FALSE(DuiIsEnabled(main->Element(u"RdbCall")));
  DuiSaveWindowPicture(form->GetSafeHwnd(), Shot("team_remind_after_login"));
  form->CloseForm();
  Pump();
}

// Logged in as alice through the login dialog; the main window is up.
class UpdateDialogE2eTest : public AccountPagesE2eTest {
 protected:
  void SetUp() override {
    AccountPagesE2eTest::SetUp();
    SetProgramVersionText(u"1.0.0");
    GetSessionGlobals().RunningVersion = u"1.0.0";
    g_drive = [](CLoginForm* f) {
      DuiSimulateTyping(f->Element(u"EdtUserNo"), u"13800000001");
      Pump();
      DuiSetText(f->Element(u"EdtUserPsd"), u"alice123");
      DuiSimulateClick(f->Element(u"BtnLogin"));
    };
    main = new CDovraDlg;
    main->SetAgentBundle(AgentBundle::Instance());
    ASSERT_TRUE(main->Create());
    ASSERT_TRUE(GetModule<ICtrl_UserSession>()->IsLogin());
    // The updater stands in for the real one: it writes down what it was given.
    ASSERT_TRUE(tools.isValid());
    record = tools.path() + "/updater-args";
    const QString script = tools.path() + "/zalvo-updater";
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\n").toUtf8());
    f.close();
    f.setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    CUpdateForm::SetUpdaterProgram(Utf8ToCString(script.toStdString()));
  }
  void TearDown() override {
    if (CUpdateForm* open = CUpdateForm::Existing()) open->Close();
    Pump();
    CUpdateForm::SetUpdaterProgram(CString());
    CUpdateForm::SetDownloadLimits(0, 0);
    g_server->Control("POST", "http-failures/clear");
    AccountPagesE2eTest::TearDown();
  }
  // The version check over the logged-in channel.
  // Two rounds: an answer to a check sent before the test changed the release (the
  // login's own) can still be on its way; the second round's is newer than the change.
  void Check() {
    for (int round = 0; round < 2; ++round) {
      GetSessionGlobals().ServerVersion.Empty();
      GetModule<ICtrl_Update>()->CheckUpdate();
      ASSERT_TRUE(WaitUntil([] { return !GetSessionGlobals().ServerVersion.IsEmpty(); }, 10000));
    }
  }
  CUpdateForm* Open() {
    if (CUpdateForm* open = CUpdateForm::Existing()) open->Close();
    Pump();
    CUpdateForm::ShowUpdateForm(nullptr, GetSessionGlobals().UpdateAvailable ? 1 : 0);
    Pump();
    return CUpdateForm::Existing();
  }
  // The release's package offered by a peer on the server's own address (the client
  // sends a package download to its server), and its download started.
  CUpdateForm* DownloadFrom(const HostileHttpServer& peer) {
    Json::Value release(Json::objectValue);
    release["downloadURL"] =
        "http://" + g_server->Host() + ":" + std::to_string(peer.port()) + "/zalvo_1.0.1_amd64.deb";
    g_server->Control("POST", "release", release);
    Check();
    CUpdateForm* form = Open();
    if (form) Click(form->Element(u"BtnDownload"));
    return form;
  }
  QString Recorded() {
    QFile f(record);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
  }
  QTemporaryDir tools;
  QString record;
};

TEST_F(UpdateDialogE2eTest, NotesDownloadWithProgress_ThenTheUpdaterGetsTheCheckedPackage) {
  Check();
  ASSERT_TRUE(GetSessionGlobals().UpdateAvailable);
  ASSERT_FALSE(GetSessionGlobals().DownloadDigest.IsEmpty());
  CUpdateForm* form = Open();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(DuiGetText(form->Element(u"StaVersion")), CString(u"现有版本：1.0.0 \r\n升级版本：1.0.1"));
  EXPECT_EQ(DuiGetText(form->Element(u"EditContent")),
            CString(u"1:Faster history\n2:Fixes for file transfer\n"))
      << "the server's third note is empty: no bare number for it";
  EXPECT_FALSE(DuiIsVisible(form->Element(u"StaticNotUpdate")));
  DuiSaveWindowPicture(form->GetSafeHwnd(), Shot("update_notes"));
  // Opening again brings the same dialog forward.
  CUpdateForm::ShowUpdateForm(nullptr, 0);
  EXPECT_EQ(CUpdateForm::Existing(), form);

  // The button's handler, without pumping: the download cannot end before the checks.
  form->OnDownloadClick();
  ASSERT_EQ(form->DownloadState(), CUpdateForm::kDownloading);
  EXPECT_FALSE(form->TaskId().IsEmpty());
  EXPECT_FALSE(DuiIsVisible(form->Element(u"BtnCancel")));
  EXPECT_TRUE(DuiIsVisible(form->Element(u"BtnCancelDown")));
  // Progress of another transfer is not the dialog's.
  form->OnTransferProgress(0.9, u"another-id");
  EXPECT_FALSE(DuiIsVisible(form->Element(u"PgbUpdate")));
  form->OnTransferProgress(0.42, form->TaskId());
  EXPECT_TRUE(DuiIsVisible(form->Element(u"PgbUpdate")));
  EXPECT_EQ(DuiGetIntValue(form->Element(u"PgbUpdate")), 42);
  EXPECT_FALSE(DuiIsVisible(form->Element(u"BtnDownload")));
  // The controller's progress events reach it through the file-transfer agent, its own only.
  UIAgent_FileTransfer::Instance()->OnProgress(u"another-id", 100, 0, 0.9);
  // (0.75: exact in binary, unlike 0.57, whose hundredfold truncates to 56.)
  UIAgent_FileTransfer::Instance()->OnProgress(form->TaskId(), 100, 0, 0.75);
  EXPECT_EQ(DuiGetIntValue(form->Element(u"PgbUpdate")), 75);
  DuiSaveWindowPicture(form->GetSafeHwnd(), Shot("update_progress"));
  ASSERT_TRUE(WaitUntil([&] { return form->DownloadState() == CUpdateForm::kDownloaded; }, 20000));
  EXPECT_EQ(DuiGetText(form->Element(u"BtnDownload")), CString(u"立 即 安 装"));
  EXPECT_TRUE(DuiIsVisible(form->Element(u"BtnDownload")));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"PgbUpdate")));
  // The package is in the user's own cache folder with the digest the server named.
  const std::string package = CStringToUtf8(form->PackagePath());
  EXPECT_NE(package.find(home.path().toStdString()), std::string::npos);
  EXPECT_EQ(QFileInfo(QString::fromStdString(package)).fileName(), "zalvo_1.0.1_amd64.deb");
  EXPECT_EQ(CUpdateForm::FileSha256(form->PackagePath()), GetSessionGlobals().DownloadDigest);
  DuiSaveWindowPicture(form->GetSafeHwnd(), Shot("update_downloaded"));

  Click(form->Element(u"BtnDownload"));
  EXPECT_TRUE(form->UpdaterStarted());
  ASSERT_TRUE(WaitUntil([&] { return !Recorded().isEmpty(); }, 10000));
  EXPECT_EQ(Recorded().toStdString(), package);
}

TEST_F(UpdateDialogE2eTest, WrongDigest_IsRefusedAndTheUpdaterNeverStarts) {
  Json::Value wrong(Json::objectValue);
  wrong["sha256"] = std::string(64, '0');
  g_server->Control("POST", "release", wrong);
  Check();
  CUpdateForm* form = Open();
  ASSERT_NE(form, nullptr);
  Click(form->Element(u"BtnDownload"));
  ASSERT_TRUE(WaitUntil([&] { return form->DownloadState() == CUpdateForm::kNotStarted; }, 20000));
  EXPECT_EQ(DuiGetText(form->Element(u"StaticContent")), CString(u"下载更新文件失败"));
  EXPECT_TRUE(DuiIsVisible(form->Element(u"BtnDownload")));
  EXPECT_NE(DuiGetText(form->Element(u"BtnDownload")), CString(u"立 即 安 装"));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(CStringToUtf8(form->PackagePath()))));
  EXPECT_FALSE(form->UpdaterStarted());
  EXPECT_TRUE(Recorded().isEmpty());
}

// The package's server answers badly: a body without end, no answer at all, headers and
// then silence. Each download fails within the (shortened) ceiling and stall time, the
// server is no longer read, and no file is left behind.
TEST_F(UpdateDialogE2eTest, HostilePackageServer_DownloadFailsWithinItsBoundsAndLeavesNoFile) {
  const int64_t ceiling = int64_t{4} << 20;
  CUpdateForm::SetDownloadLimits(ceiling, 1500);
  struct Case {
    const char* name;
    HostileHttpServer::Mode mode;
  } cases[] = {{"endless body", HostileHttpServer::Mode::kEndlessBody},
               {"closes without an answer", HostileHttpServer::Mode::kCloseAtOnce},
               {"stalls after the headers", HostileHttpServer::Mode::kStall}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileHttpServer hostile(c.mode, g_server->Host());
    ASSERT_TRUE(hostile.ok());
    CUpdateForm* form = DownloadFrom(hostile);
    ASSERT_NE(form, nullptr);
    const QString package = QString::fromStdString(CStringToUtf8(form->PackagePath()));
    ASSERT_TRUE(WaitUntil([&] { return form->DownloadState() == CUpdateForm::kNotStarted; }, 20000));
    EXPECT_GT(hostile.requests(), 0);
    EXPECT_EQ(DuiGetText(form->Element(u"StaticContent")), CString(u"下载更新文件失败"));
    EXPECT_TRUE(DuiIsVisible(form->Element(u"BtnDownload")));
    EXPECT_TRUE(DuiIsVisible(form->Element(u"BtnCancel")));
    // Stopped: the client hangs up, and what the server still got out by then fits in
    // the sockets' buffers.
    const size_t sent = hostile.bytesSent();
    EXPECT_TRUE(WaitUntil([&] { return hostile.openConnections() == 0; }, 10000))
        << "the download's connection was still open 10 s after it failed";
    EXPECT_LT(hostile.bytesSent() - sent, size_t{16} << 20);
    EXPECT_TRUE(WaitUntil([&] { return !QFile::exists(package); }, 5000));
    if (c.mode == HostileHttpServer::Mode::kEndlessBody) {
      DuiSaveWindowPicture(form->GetSafeHwnd(), Shot("update_download_failed"));
    }
    form->Close();
    Pump();
  }
  // Cancelled while the server keeps it waiting: the dialog closes and the part is gone.
  CUpdateForm::SetDownloadLimits(ceiling, 60000);
  HostileHttpServer slow(HostileHttpServer::Mode::kStall, g_server->Host());
  CUpdateForm* form = DownloadFrom(slow);
  ASSERT_NE(form, nullptr);
  const QString package = QString::fromStdString(CStringToUtf8(form->PackagePath()));
  ASSERT_TRUE(WaitUntil([&] { return QFile::exists(package); }, 10000));
  Click(form->Element(u"BtnCancelDown"));
  EXPECT_EQ(CUpdateForm::Existing(), nullptr);
  EXPECT_TRUE(WaitUntil([&] { return !QFile::exists(package); }, 5000));
}

// A package server that stops sending half-way: the engine ends the download after the
// dialog's stall bound (the engine's own receive time-out is a minute), as cut short by
// the engine rather than cancelled by a dialog watching the file, and no part is left.
TEST_F(UpdateDialogE2eTest, PackageServerStallingHalfWay_TheEngineEndsItAfterTheStallBound) {
  CUpdateForm::SetDownloadLimits(int64_t{4} << 20, 1500);
  HostileHttpServer half(HostileHttpServer::Mode::kStallMidBody, g_server->Host());
  ASSERT_TRUE(half.ok());
  half.SetBody(std::string(256 * 1024, 'p'));
  CUpdateForm* form = DownloadFrom(half);
  ASSERT_NE(form, nullptr);
  // How the transfer ended, as the dialog hears of it (the end is a stall away).
  FileTransferChatHooks& hooks = UIAgent_FileTransfer::Instance()->Hooks();
  int endResult = -1;
  const auto dialogs = hooks.updateDialogState;
  ASSERT_TRUE(dialogs);
  hooks.updateDialogState = [&](const CString& id) {
    TransferItem record;
    if (UIAgent_FileTransfer::Instance()->GetTransfer(id, record) && record.Stage == 8)
      endResult = record.Result;
    dialogs(id);
  };
  struct Restore {
    std::function<void(const CString&)>& hook;
    std::function<void(const CString&)> was;
    ~Restore() { hook = was; }
  } restore{hooks.updateDialogState, dialogs};
  const QString package = QString::fromStdString(CStringToUtf8(form->PackagePath()));
  ASSERT_TRUE(WaitUntil([&] { return QFileInfo(package).size() >= 128 * 1024; }, 10000))
      << "the half before the stall did not arrive";
  ASSERT_TRUE(WaitUntil([&] { return form->DownloadState() == CUpdateForm::kNotStarted; }, 20000))
      << "still shown as downloading 20 s into a 1.5 s stall";
  EXPECT_TRUE(endResult == kResultFailed || endResult == kResultSizeMismatch)
      << "the download ended with result " << endResult << ", not as the engine's failure";
  EXPECT_EQ(DuiGetText(form->Element(u"StaticContent")), CString(u"下载更新文件失败"));
  EXPECT_TRUE(DuiIsVisible(form->Element(u"BtnDownload")));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"BtnCancelDown")));
  DuiSaveWindowPicture(form->GetSafeHwnd(), Shot("update_download_stalled"));
  EXPECT_TRUE(WaitUntil([&] { return half.openConnections() == 0; }, 10000))
      << "the connection is still open";
  EXPECT_TRUE(WaitUntil([&] { return !QFile::exists(package); }, 5000))
      << "the part is still there";
}

// Esc during a download is the close button: the download stops, its part goes and the
// dialog closes (no hidden dialog left downloading).
TEST_F(UpdateDialogE2eTest, EscDuringADownload_StopsItAndClosesTheDialog) {
  CUpdateForm::SetDownloadLimits(int64_t{4} << 20, 60000);
  HostileHttpServer slow(HostileHttpServer::Mode::kStall, g_server->Host());
  ASSERT_TRUE(slow.ok());
  CUpdateForm* form = DownloadFrom(slow);
  ASSERT_NE(form, nullptr);
  const QString package = QString::fromStdString(CStringToUtf8(form->PackagePath()));
  ASSERT_TRUE(WaitUntil([&] { return QFile::exists(package); }, 10000));
  ASSERT_EQ(form->DownloadState(), CUpdateForm::kDownloading);
  DuiSimulateKey(form->GetSafeHwnd(), VK_ESCAPE);
  EXPECT_EQ(CUpdateForm::Existing(), nullptr) << "Esc left the dialog open (hidden)";
  EXPECT_TRUE(WaitUntil([&] { return !QFile::exists(package); }, 5000)) << "the download's part is still there";
  EXPECT_TRUE(WaitUntil([&] { return slow.openConnections() == 0; }, 10000)) << "the download still runs";
}

// A package server that closes without answering: the engine's failure ends the
// dialog's wait at once, long before a stall would, and the user is told.
TEST_F(UpdateDialogE2eTest, PackageServerClosingWithoutAnAnswer_EndsTheWaitAtOnce) {
  // A stall would only be noticed after a minute: the end must come from the engine.
  CUpdateForm::SetDownloadLimits(int64_t{4} << 20, 60000);
  // The server's own file service has no such package either (an error, not "gone"):
  // the package is fetched from its address or not at all.
  Json::Value failure;
  failure["path"] = "/zalvo_1.0.1_amd64.deb";
  failure["status"] = 500;
  g_server->Control("POST", "http-failure", failure);
  HostileHttpServer hostile(HostileHttpServer::Mode::kCloseAtOnce, g_server->Host());
  ASSERT_TRUE(hostile.ok());
  CUpdateForm* form = DownloadFrom(hostile);
  ASSERT_NE(form, nullptr);
  const QString package = QString::fromStdString(CStringToUtf8(form->PackagePath()));
  ASSERT_TRUE(WaitUntil([&] { return form->DownloadState() == CUpdateForm::kNotStarted; }, 15000))
      << "still shown as downloading";
  EXPECT_GT(hostile.requests(), 0);
  EXPECT_EQ(DuiGetText(form->Element(u"StaticContent")), CString(u"下载更新文件失败"));
  EXPECT_TRUE(DuiIsVisible(form->Element(u"StaticContent")));
  EXPECT_TRUE(DuiIsVisible(form->Element(u"BtnDownload")));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"BtnCancelDown")));
  EXPECT_FALSE(QFile::exists(package));
}

// The checked package is there but the installer cannot run: no updater program, or
// the real updater on a system without pkexec. The dialog says so.
TEST_F(UpdateDialogE2eTest, InstallerCannotStart_TheDialogSaysSo) {
  const QString noPkexec = tools.path() + "/empty-path";
  QDir().mkpath(noPkexec);
  const QByteArray path = qgetenv("PATH");
  struct Case {
    const char* name;
    CString updater;
  } cases[] = {{"no updater program", Utf8ToCString((tools.path() + "/missing-updater").toStdString())},
               {"no pkexec", CString(ZALVO_BUILD_DIR "/bin/zalvo-updater")}};
  Check();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CUpdateForm::SetUpdaterProgram(c.updater);
    CUpdateForm* form = Open();
    ASSERT_NE(form, nullptr);
    Click(form->Element(u"BtnDownload"));
    ASSERT_TRUE(WaitUntil([&] { return form->DownloadState() == CUpdateForm::kDownloaded; }, 20000));
    qputenv("PATH", noPkexec.toUtf8());
    Click(form->Element(u"BtnDownload"));
    qputenv("PATH", path);
    ASSERT_TRUE(WaitUntil([&] { return DuiGetText(form->Element(u"StaticContent")).Find(u"无法启动安装程序") == 0; }, 10000));
    EXPECT_TRUE(DuiIsVisible(form->Element(u"StaticContent")));
    EXPECT_GE(DuiGetText(form->Element(u"StaticContent")).Find(form->PackagePath()), 0);
    EXPECT_FALSE(form->UpdaterStarted());
    DuiSaveWindowPicture(form->GetSafeHwnd(), Shot("update_installer_not_started"));
    form->Close();
    Pump();
  }
}

TEST_F(UpdateDialogE2eTest, OlderVersion_IsNeverOffered) {
  Json::Value older(Json::objectValue);
  older["version"] = "0.9.0";
  g_server->Control("POST", "release", older);
  Check();
  EXPECT_FALSE(GetSessionGlobals().UpdateAvailable);
  // Even when asked to, the dialog downloads nothing older than the running version.
  CUpdateForm::ShowUpdateForm(nullptr, 1);
  Pump();
  CUpdateForm* form = CUpdateForm::Existing();
  ASSERT_NE(form, nullptr);
  Click(form->Element(u"BtnDownload"));
  EXPECT_EQ(form->DownloadState(), CUpdateForm::kNotStarted);
  EXPECT_TRUE(form->TaskId().IsEmpty());
  EXPECT_EQ(DuiGetText(form->Element(u"StaticContent")), CString(u"下载更新文件失败"));
  form->Close();
  Pump();
  // Up to date: only the text and the picture.
  form = Open();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(DuiIsVisible(form->Element(u"StaticNotUpdate")));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"BtnDownload")));
  EXPECT_EQ(DuiGetText(form->Element(u"StaticNotUpdate")), CString(u"恭喜!您的Zalvo已是最新版本(1.0.0)!"));
  DuiSaveWindowPicture(form->GetSafeHwnd(), Shot("update_current"));
}

// A version of 10 000 characters from the server: the version's lines are cut and the
// notes box keeps its room, the download button below it.
TEST_F(UpdateDialogE2eTest, LongVersionFromTheServer_KeepsTheNotesAndTheButtonInPlace) {
  Json::Value release(Json::objectValue);
  std::string version = "1.0.1-";
  while (version.size() < 10000) version += "long-build-name ";
  release["version"] = version;
  g_server->Control("POST", "release", release);
  Check();
  CUpdateForm::ShowUpdateForm(nullptr, 1);
  Pump();
  CUpdateForm* form = CUpdateForm::Existing();
  ASSERT_NE(form, nullptr);
  const std::string shownText = CStringToUtf8(DuiGetText(form->Element(u"StaVersion")));
  ASSERT_GT(shownText.size(), 9000u) << shownText.substr(0, 200);
  const RECT notes = DuiGetScreenRect(form->Element(u"EditContent"));
  const RECT button = DuiGetScreenRect(form->Element(u"BtnDownload"));
  const RECT shown = DuiGetScreenRect(form->Element(u"StaVersion"));
  const RECT window = form->GetWindowRect();
  EXPECT_GE(notes.Height(), 120) << "the notes box is squeezed";
  EXPECT_GE(button.top, notes.bottom) << "the download button covers the notes";
  EXPECT_LE(shown.bottom, notes.top);
  EXPECT_LE(button.bottom, window.bottom);
  DuiSaveWindowPicture(form->GetSafeHwnd(), Shot("update_long_version"));
}

// Team registration as alice, once the server says she belongs to no team; web pages
// open through a stand-in xdg-open on the PATH that writes down its arguments.
class TeamRegistrationE2eTest : public UpdateDialogE2eTest {
 protected:
  void SetUp() override {
    UpdateDialogE2eTest::SetUp();
    opened = tools.path() + "/xdg-open-args";
    QFile f(tools.path() + "/xdg-open");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened + "'\n").toUtf8());
    f.close();
    f.setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    oldPath = qEnvironmentVariable("PATH");
    qputenv("PATH", (tools.path() + ":" + oldPath).toUtf8());
  }
  void TearDown() override {
    if (CCreateTenementForm* open = CCreateTenementForm::Existing()) open->CloseForm();
    Pump();
    qputenv("PATH", oldPath.toUtf8());
    UpdateDialogE2eTest::TearDown();
  }
  QString Opened() {
    QFile f(opened);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
  }
  QString opened;
  QString oldPath;
};

TEST_F(TeamRegistrationE2eTest, RemindCreateInvite_OpensTheManagementPage) {
  Json::Value none(Json::objectValue);
  none["valid"] = false;
  g_server->Control("POST", "org/tenant", none);
  CCreateTenementForm::ShowCreateTenementForm(main->GetSafeHwnd(), CCreateTenementForm::kRemind);
  Pump();
  CCreateTenementForm* form = CCreateTenementForm::Existing();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->GetWindowText(), CString(u"团队注册"));
  EXPECT_TRUE(DuiIsVisible(form->Page(u"UifRemind")));
  EXPECT_FALSE(DuiIsVisible(form->Page(u"UifCreate")));
  DuiSaveWindowPicture(form->GetSafeHwnd(), Shot("team_remind"));
  // Return on the reminder moves to the creation page; opening again keeps the page.
  DuiSimulateKey(form->GetSafeHwnd(), VK_RETURN);
  Pump();
  ASSERT_TRUE(DuiIsVisible(form->Page(u"UifCreate")));
  CCreateTenementForm::ShowCreateTenementForm(main->GetSafeHwnd(), CCreateTenementForm::kInvite);
  Pump();
  EXPECT_EQ(CCreateTenementForm::Existing(), form);
  EXPECT_TRUE(DuiIsVisible(form->Page(u"UifCreate")));

  ISkinObjResBase* name = form->Element(u"UifCreate", u"EdtName");
  ISkinObjResBase* warning = form->Element(u"UifCreate", u"StaWarning");
  ISkinObjResBase* create = form->Element(u"UifCreate", u"BtnConfirm");
  struct Case { const char16_t* name; const char16_t* text; } cases[] = {
      {u"", u"团队名不能为空，请重新输出"}, {u"R&D", u"团队名无效，请重新输出"},
      {u"<b>x</b>", u"团队名无效，请重新输出"}, {u"a/b", u"团队名无效，请重新输出"}};
  for (const Case& c : cases) {
    DuiSetText(name, c.name);
    Click(create);
    EXPECT_TRUE(DuiIsVisible(warning));
    EXPECT_EQ(DuiGetText(warning), CString(c.text));
    EXPECT_TRUE(DuiIsVisible(form->Page(u"UifCreate")));
  }
  Type(name, u"研发 \"一\" 组");
  Click(create);
  EXPECT_EQ(DuiGetText(warning), CString(u"团队名无效，请重新输出"));
  DuiSaveWindowPicture(form->GetSafeHwnd(), Shot("team_create"));
  Type(name, u"研发一组");
  Click(create);
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(form->Page(u"UifInvite")); }, 10000));
  EXPECT_EQ(DuiGetText(form->Element(u"UifInvite", u"StaDescribe")),
            CString(u"已成功创建“研发一组”团队，马上邀请您的团队成员加入吧。"));
  EXPECT_EQ(g_server->Control("GET", "org")["tenant"]["name"].asString(), "研发一组");
  DuiSaveWindowPicture(form->GetSafeHwnd(), Shot("team_invite"));

  Click(form->Element(u"UifInvite", u"BtnConfirm"));
  ASSERT_TRUE(WaitUntil([&] { return CCreateTenementForm::Existing() == nullptr; }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return !Opened().isEmpty(); }, 10000));
  const std::string link = Opened().toStdString();
  EXPECT_EQ(link.rfind("http://" + g_server->Host() + ":9090/portal/org-manage?tenant=t-", 0), 0u) << link;
}

TEST_F(TeamRegistrationE2eTest, CreatingWhileInATeam_IsRefusedByTheServer) {
  CCreateTenementForm::ShowCreateTenementForm(main->GetSafeHwnd(), CCreateTenementForm::kCreate);
  Pump();
  CCreateTenementForm* form = CCreateTenementForm::Existing();
  ASSERT_NE(form, nullptr);
  Type(form->Element(u"UifCreate", u"EdtName"), u"第二个团队");
  Click(form->Element(u"UifCreate", u"BtnConfirm"));
  ISkinObjResBase* error = form->Element(u"UifCreate", u"StaError");
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(error); }, 10000));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"UifCreate", u"StaWarning")));
  EXPECT_TRUE(DuiIsVisible(form->Page(u"UifCreate")));
  EXPECT_NE(g_server->Control("GET", "org")["tenant"]["name"].asString(), "第二个团队");
  // Escape closes from any page.
  DuiSimulateKey(form->GetSafeHwnd(), VK_ESCAPE);
  Pump();
  EXPECT_EQ(CCreateTenementForm::Existing(), nullptr);
}

TEST_F(TeamRegistrationE2eTest, TermsAndServicePages_OpenThroughXdgOpen) {
  // The login dialog's terms link, through the server's general settings.
  OpenConfiguredWebPage(u"web.serviceLicense.url");
  ASSERT_TRUE(WaitUntil([&] { return !Opened().isEmpty(); }, 10000));
  EXPECT_EQ(Opened().toStdString(), "http://www.zalvo.invalid/license.html");
  // Anything but http(s) is never handed to xdg-open.
  EXPECT_FALSE(OpenServerWebPage(u"file:///etc/passwd"));
  EXPECT_FALSE(OpenServerWebPage(u"javascript:alert(1)"));
  // A page opened after them comes through the same way: once it is written down, it
  // is the only one besides the first.
  ASSERT_TRUE(OpenServerWebPage(u"http://marker.invalid/"));
  ASSERT_TRUE(WaitUntil([&] { return Opened().contains("marker.invalid"); }, 10000))
      << "the marker page was not opened";
  EXPECT_EQ(Opened().toStdString(),
            "http://www.zalvo.invalid/license.html\nhttp://marker.invalid/");
}

}  // namespace
