// The windowed client (alice) against a live development server: she opens the seed
// chat room from the main window's frequent list, bob (a headless client in a
// process of its own) posts into the room and his text appears in her window, and
// what she types there reaches bob through the room.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

#include "core/app/CMyApp.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/web/WebBrowser.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/WaitUntil.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/ModuleList.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/DataModule_IniConfig.h"
#include "ui/windows/chat/ChatFoundation.h"
#include "ui/windows/chat/GroupChatForm.h"

namespace {

DevServer* g_server = nullptr;

std::string U(const CString& s) { return CStringToUtf8(s); }

void OnLoginShown(CLoginForm* form) {
  DuiSetText(form->Element(u"EdtUserNo"), u"");
  DuiSimulateTyping(form->Element(u"EdtUserNo"), u"13800000001");
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  DuiSetText(form->Element(u"EdtUserPsd"), u"alice123");
  DuiSimulateClick(form->Element(u"BtnLogin"));
}

class GroupChatE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions o;
    o.users = {{"alice", "alice123", "13800000001", "", "Alice 王"},
               {"bob", "bob123", "13800000002", "", "Bob 李"}};
    o.nsBase = CStringToUtf8(kNamespaceBase);
    g_server = new DevServer(o);
  }
  static void TearDownTestSuite() {
    delete g_server;
    g_server = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8().constData(), 1);
    QDir(home.path()).mkpath("Documents");
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, g_server->CertFile().c_str(), nullptr);
    static DuiSkin* skin =
        OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    ModuleRegistry::ResetForTests();
    RegisterAllModules();
    CMyApp::Instance()->Start();
    InitAllModules();
    UIAgentImpl::Instance()->SetAgentBundle(AgentBundle::Instance());
    DataModule_IniConfig::DestroyInstance();
    GetSessionGlobals() = SessionGlobals();
    DataModule_IniConfig::Instance()->LoadServerConfig(GetSessionGlobals());
    GetSessionGlobals().XmppServerAddr =
        Utf8ToCString(g_server->Host() + ":" + std::to_string(g_server->C2sPort()) + ";");
    UIDataModule::Instance();
    PopupMenuManager::Instance();
    SkinImageCache::Instance();
    CLoginForm::SetShownHook(&OnLoginShown);
  }

  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    bob.reset();
    if (main) {
      if (auto* session = GetModule<ICtrl_UserSession>(); session && session->IsLogin()) {
        session->Logout(3);
        WaitUntil([&] { return !session->IsConnected(); }, 5000);
      }
      WaitUntil([] { return CChatFoundation::Containers().empty() && g_ChatModules.empty(); }, 10000);
      WaitUntil([] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return OpenBrowsers().empty();
      }, 10000);
      delete main;
      main = nullptr;
    }
    AgentBundle::DestroyInstance();
    UIAgentImpl::DestroyInstance();
    UIDataModule::DestroyInstance();
    PopupMenuManager::DestroyInstance();
    SkinImageCache::DestroyInstance();
    DataModule_IniConfig::DestroyInstance();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  bool OpenMain() {
    main = new CDovraDlg;
    main->SetAgentBundle(AgentBundle::Instance());
    return main->Create();
  }

  static CString ViewerHtml(CChatModule_IM* chat) {
    CString html;
    bool done = false;
    chat->Viewer().GetBrowser()->GetSource([&](const CString& s) {
      html = s;
      done = true;
    });
    WaitUntil([&] { return done; }, 2000);
    return html;
  }

  QTemporaryDir home;
  std::unique_ptr<ProgramClient> bob;
  CDovraDlg* main = nullptr;
};

TEST_F(GroupChatE2eTest, SeedRoomOpenedFromTheMainWindow_ShowsBobsPostAndCarriesAlicesReply) {
  const CString room = Utf8ToCString("dev@" + g_server->ServiceJid("riduzezezozo"));
  // The seed room is among alice's frequent rooms on the server.
  Json::Value top;
  top["user"] = "alice";
  top["rooms"].append(U(room));
  ASSERT_TRUE(g_server->Control("POST", "top/set", top)["ok"].asBool());
  ASSERT_TRUE(OpenMain());
  ASSERT_TRUE(main->IsWindowVisible());

  // The contacts tab's frequent list holds the room; a double click opens its window.
  DuiSimulateClick(main->Element(u"RdbCommunication"));
  DuiSimulateClick(main->Element(u"RdbTopContacts"));
  ISkinObjResBase* frequent = main->Element(u"LisTopContacts");
  ASSERT_TRUE(WaitUntil([&] { return DuiFindItem(frequent, room) != nullptr; }, 15000))
      << "the frequent list does not hold the seed room";
  DuiSimulateDoubleClick(DuiFindItem(frequent, room));
  ASSERT_TRUE(WaitUntil([&] { return CGroupChatForm::FindGroupChatForm(room) != nullptr; }, 5000));
  CGroupChatForm* form = CGroupChatForm::FindGroupChatForm(room);
  CChatModule_IM* chat = form->Module();
  ASSERT_TRUE(WaitUntil([&] { return chat->IsReadyState() == 1; }, 20000));
  EXPECT_EQ(U(DuiGetText(form->Element(u"BtnName"))), "开发群");
  const CString bobJid = Utf8ToCString(g_server->UserJid("bob"));
  ASSERT_TRUE(WaitUntil([&] { return DuiFindItem(form->Element(u"LisUser"), bobJid) != nullptr; }, 10000));
  EXPECT_EQ(chat->InputEnabled(), 1);

  // bob (a headless client) posts into the room and prints what he receives.
  bob = std::make_unique<ProgramClient>(
      *g_server, "13800000002", "bob123",
      std::vector<std::string>{"--room", U(room), "--room-text", "From_Bob_in_the_room",
                               "--print-messages"});
  CString html;
  ASSERT_TRUE(WaitUntil([&] {
    html = ViewerHtml(chat);
    return html.Find(u"From_Bob_in_the_room") >= 0;
  }, 30000)) << bob->Output();

  // alice types and presses the send button; bob receives it from the room.
  chat->Editor().GetBrowser()->ExecuteJavaScript(
      u"setFocus();document.execCommand('insertText', false, 'From_Alice_in_the_room')");
  ASSERT_TRUE(WaitUntil([&] {
    return chat->Editor().GetContent() == 1 && chat->Editor().GetHtml().Find(u"From_Alice") >= 0;
  }, 8000));
  DuiSimulateClick(form->Element(u"BtnSend"));
  EXPECT_FALSE(bob->WaitForLine("received:", "From_Alice_in_the_room").empty()) << bob->Output();
  EXPECT_GE(ViewerHtml(chat).Find(u"From_Alice_in_the_room"), 0);
}

}  // namespace
