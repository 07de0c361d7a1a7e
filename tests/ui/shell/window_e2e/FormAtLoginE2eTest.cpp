// The login dialog shows before the main window's form is made: the form is made once
// a login has been handed to the session (also one that fails), and the main window
// then fills as before. Against a live development server.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/module/ModuleRegistry.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "tests/support/DevServer.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WindowedClient.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/mainwindow/CDovraDlg.h"

namespace {

struct Seen {
  bool formAtShown = true;
  bool formAfterWrongPassword = false;
  CString wrongText;
};
Seen g_seen;

void TypeAndClick(CLoginForm* form, const char16_t* password) {
  DuiSetText(form->Element(u"EdtUserNo"), u"");
  DuiSimulateTyping(form->Element(u"EdtUserNo"), u"13800000001");
  // What the typed number set going (the remembered user's fields) has run.
  EXPECT_TRUE(FlushPosted()) << "a marker posted after the typing was not handled";
  DuiSetText(form->Element(u"EdtUserPsd"), password);
  DuiSimulateClick(form->Element(u"BtnLogin"));
}

void OnShown(CLoginForm* form) {
  CDovraDlg* main = CDovraDlg::Existing();
  g_seen.formAtShown = main && main->FormLoaded();
  TypeAndClick(form, u"not-the-password");
  WaitUntil([&] { return !DuiGetText(form->Element(u"StaErrorCode")).IsEmpty(); }, 20000);
  g_seen.wrongText = DuiGetText(form->Element(u"StaErrorCode"));
  g_seen.formAfterWrongPassword = main && main->FormLoaded();
  TypeAndClick(form, u"alice123");
}

TEST(FormAtLoginE2eTest, LoginDialogShowsWithoutTheMainForm_TheLoginMakesIt) {
  DevServer server(ClientServerOptions({"alice", "bob"}, SeedNames::kHan));
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  UseTestHome(home);
  ASSERT_TRUE(StartProgramModules(server));
  UseServer(server);
  StartUiSingletons();
  g_seen = Seen();
  CLoginForm::SetShownHook(&OnShown);
  auto* main = new CDovraDlg;
  main->SetAgentBundle(AgentBundle::Instance());
  ASSERT_TRUE(main->Create());
  CLoginForm::SetShownHook(nullptr);

  EXPECT_FALSE(g_seen.formAtShown);
  EXPECT_EQ(g_seen.wrongText, CString(u"密码错误，请重新输入"));
  EXPECT_TRUE(g_seen.formAfterWrongPassword);
  EXPECT_TRUE(main->IsWindowVisible());
  EXPECT_GT(DuiGetCount(main->Element(u"LisDepartment")), 0);
  EXPECT_NE(main->MessageTip(), nullptr);

  if (auto* session = GetModule<ICtrl_UserSession>(); session && session->IsLogin()) {
    session->Logout(3);
    WaitUntil([&] { return !session->IsConnected(); }, 5000);
  }
  delete main;
  EXPECT_TRUE(FlushPosted()) << "a marker posted after the window's end was not handled";
  StopProgramModules();
}

}  // namespace
