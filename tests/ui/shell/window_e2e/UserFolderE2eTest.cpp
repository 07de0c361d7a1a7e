// The windowed login keeps one user folder: the session's own (the bare JID with "@"
// written "#"), also when the number logged in with is not the JID's user part, and the
// saved account points at it.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WindowedClient.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/TelephonyStart.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/agents/UIAgentImpl.h"

namespace {

void LogInAsAlice(CLoginForm* form) {
  DuiSimulateTyping(form->Element(u"EdtUserNo"), u"13800000001");
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  DuiSetText(form->Element(u"EdtUserPsd"), u"alice123");
  DuiSimulateClick(form->Element(u"BtnLogin"));
}

TEST(UserFolderE2eTest, WindowedLogin_KeepsOneUserFolderNamedAfterTheJid) {
  DevServerOptions o = ClientServerOptions({"alice"});
  DevServer server(o);
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  UseTestHome(home);
  setenv("ZALVO_SIP_AUDIO_FILE", "", 1);  // no sound card is used
  ASSERT_TRUE(StartProgramModules(server));
  // The login agents, as the windowed program starts them: they set up the user folder.
  UCAgentListener::Instance();
  StartTelephony(true);
  UseServer(server);
  StartUiSingletons();
  CLoginForm::SetShownHook(&LogInAsAlice);
  auto* main = new CDovraDlg;
  main->SetAgentBundle(AgentBundle::Instance());
  const bool opened = main->Create();
  CLoginForm::SetShownHook(nullptr);
  ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
  const bool loggedIn = opened && session && session->IsLogin();
  const CString savedFolder = GetSessionGlobals().UsersDir[u"13800000001"];
  if (session && session->IsLogin()) {
    session->Logout(3);
    WaitUntil([&] { return !session->IsConnected(); }, 5000);
  }
  delete main;
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  UCAgentListener::DestroyInstance();
  StopProgramModules();
  ASSERT_TRUE(loggedIn);

  const QString own = QString::fromStdString("alice#" + server.Domain());
  const QStringList folders =
      QDir(home.path() + "/Documents/Zalvo/accounts").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  EXPECT_EQ(folders.join(", ").toStdString(), own.toStdString());
  EXPECT_EQ(savedFolder, CString(own.toStdU16String()));
}

}  // namespace
