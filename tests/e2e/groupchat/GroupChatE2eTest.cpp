// The windowed client (alice) against a live development server: she opens the seed
// chat room from the main window's frequent list, bob (a headless client in a
// process of its own) posts into the room and his text appears in her window, and
// what she types there reaches bob through the room.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>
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
#include "tests/support/SeedUsers.h"
#include "tests/support/WindowedClient.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XmppTestPeer.h"
#include "im/storage/IStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/ModuleList.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/DataModule_IniConfig.h"
#include "ui/windows/chat/ChatFoundation.h"
#include "ui/windows/chat/GroupChatForm.h"
#include "ui/dialogs/groupset/CGroupSetForm.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "tests/support/PageSource.h"

namespace {

DevServer* g_server = nullptr;

std::string GroupChatU(const CString& s) { return CStringToUtf8(s); }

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
    g_server = new DevServer(ClientServerOptions({"alice", "bob", "carol"}, SeedNames::kHan));
  }
  static void TearDownTestSuite() {
    delete g_server;
    g_server = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(StartWindowedProgram(*g_server, home));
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
    StopProgramModules();
  }

  bool OpenMain() {
    main = new CDovraDlg;
    main->SetAgentBundle(AgentBundle::Instance());
    return main->Create();
  }

  static CString ViewerHtml(CChatModule_IM* chat) {
    return PageSource(chat->Viewer().GetBrowser());
  }
  // The page takes appended lines once a frame, so a line can land a little after it
  // was stored.
  static CString ViewerHtml(CChatModule_IM* chat, const CString& needle, int timeoutMs = 10000) {
    CString html;
    WaitUntil([&] {
      html = PageSource(chat->Viewer().GetBrowser());
      return html.Find(needle) >= 0;
    }, timeoutMs);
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
  top["rooms"].append(GroupChatU(room));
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
  EXPECT_EQ(GroupChatU(DuiGetText(form->Element(u"BtnName"))), "开发群");
  const CString bobJid = Utf8ToCString(g_server->UserJid("bob"));
  ASSERT_TRUE(WaitUntil([&] { return DuiFindItem(form->Element(u"LisUser"), bobJid) != nullptr; }, 10000));
  EXPECT_EQ(chat->InputEnabled(), 1);

  // bob (a headless client) posts into the room and prints what he receives.
  bob = std::make_unique<ProgramClient>(
      *g_server, "13800000002", "bob123",
      std::vector<std::string>{"--room", GroupChatU(room), "--room-text", "From_Bob_in_the_room",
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
  EXPECT_GE(ViewerHtml(chat, u"From_Alice_in_the_room").Find(u"From_Alice_in_the_room"), 0);
}

// bob (a raw XMPP user) makes a room with alice, adds carol and renames it: alice's
// client writes each event into the room's history as a system line, in order, lists
// the room among her recent conversations and shows the lines in the room's window.
TEST_F(GroupChatE2eTest, RoomEventsFromBob_AreWrittenIntoAlicesRoomHistoryInOrder) {
  ASSERT_TRUE(OpenMain());
  const std::string bobJid = g_server->UserJid("bob");
  const std::string carolJid = g_server->UserJid("carol");
  // Names come from her directory: wait until it knows both.
  auto* org = GetModule<ICtrl_Org>();
  ASSERT_TRUE(WaitUntil([&] {
    return org->GetMember(Utf8ToCString(bobJid)) && org->GetMember(Utf8ToCString(carolJid));
  }, 20000));

  XmppTestPeer bobPeer(*g_server, "bob", "bob123");
  ASSERT_TRUE(bobPeer.Connect());
  const std::string service = g_server->ServiceJid("riduzezezozo");
  const std::string ns = GroupChatU(kNsChatRoom);
  auto request = [&](const std::string& payload) {
    const std::string id =
        bobPeer.SendIq("set", service, "<wyExtension xmlns='" + ns + "'>" + payload + "</wyExtension>");
    const std::string answer = bobPeer.WaitForIqAnswer(id, 10000);
    return answer.find("type='result'") != std::string::npos ||
           answer.find("type=\"result\"") != std::string::npos;
  };
  ASSERT_TRUE(request("<createChatRoom><subject>Notice room</subject><description/>"
                      "<inviteUsers><user jid='" + g_server->UserJid("alice") +
                      "'/></inviteUsers><applyAdmin>true</applyAdmin></createChatRoom>"));
  // bob is told the new room's JID like every member.
  std::string roomJid;
  const std::string push = bobPeer.WaitForStanza([](const gloox::Tag& t) {
    return t.name() == "message" && t.findTag("/message/wyEvent/createChatRoom") != nullptr;
  }, 10000);
  if (auto tag = XmppTestPeer::Parse(push)) {
    if (const gloox::Tag* room = tag->findTag("/message/wyEvent/createChatRoom/chatRoom"))
      roomJid = room->findAttribute("jid");
  }
  ASSERT_FALSE(roomJid.empty()) << push;
  const CString room = Utf8ToCString(roomJid);

  auto* store = GetModule<IStorage_Im>();
  auto texts = [&] {
    std::vector<ImMsg> history;
    store->GetPage(room, Poco::LocalDateTime(2000, 1, 1), history, 0,
                   std::numeric_limits<int>::max(), 0);
    std::vector<std::string> out;
    for (const ImMsg& m : history)
      out.push_back(GroupChatU(m.GetTextOnly()) + (m.MsgType == 3 ? "" : " (not a notice)"));
    return out;
  };
  ASSERT_TRUE(WaitUntil([&] { return texts().size() == 1; }, 15000));
  EXPECT_EQ(texts()[0], "Bob 李邀请您加入群组");
  // The invitation is a recent conversation of hers.
  EXPECT_TRUE(WaitUntil([&] { return DuiFindItem(main->Element(u"LisConversation"), room) != nullptr; }, 5000));

  const std::string update =
      "<updateChatRoom><chatRoom jid='" + roomJid + "'><subject>%s</subject><description/>"
      "<inviteUsers>%s</inviteUsers><removeUsers/></chatRoom></updateChatRoom>";
  auto updateWith = [&](const std::string& subject, const std::string& invite) {
    std::string xml = update;
    xml.replace(xml.find("%s"), 2, subject);
    xml.replace(xml.find("%s"), 2, invite);
    return request(xml);
  };
  ASSERT_TRUE(updateWith("Notice room", "<user jid='" + carolJid + "'/>"));
  ASSERT_TRUE(WaitUntil([&] { return texts().size() == 2; }, 15000)) << texts().size();
  ASSERT_TRUE(updateWith("Release room", ""));
  ASSERT_TRUE(WaitUntil([&] { return texts().size() == 3; }, 15000)) << texts().size();
  EXPECT_EQ(texts(), (std::vector<std::string>{"Bob 李邀请您加入群组", "Bob 李邀请Carol 张加入了群组",
                                                 "Bob 李修改群组名称为\"Release room\""}));

  // Her room window shows them from the history, as system lines.
  CGroupChatForm::ShowGroupChatForm(room);
  CGroupChatForm* form = CGroupChatForm::FindGroupChatForm(room);
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return form->Module()->IsReadyState() == 1; }, 20000));
  CString html;
  ASSERT_TRUE(WaitUntil(
      [&] {
        html = ViewerHtml(form->Module());
        return html.Find(u"修改群组名称为") >= 0;
      },
      10000))
      << GroupChatU(html);
  // The view keeps spaces as &nbsp;.
  const int invited = html.Find(u"Bob&nbsp;李邀请您加入群组");
  const int added = html.Find(u"Bob&nbsp;李邀请Carol&nbsp;张加入了群组");
  EXPECT_TRUE(invited >= 0 && added > invited && html.Find(u"修改群组名称为") > added)
      << GroupChatU(html);
  EXPECT_GE(html.Find(u"system_massage"), 0);
  EXPECT_EQ(GroupChatU(DuiGetText(form->Element(u"BtnName"))), "Release room");

  // alice keeps the room among her frequent ones and opens its settings.
  GetModule<ICtrl_CmnConversation>()->AddTopChatRoom(room, ResultDelegate());
  ISkinObjResBase* frequent = main->Element(u"LisTopContacts");
  ASSERT_TRUE(WaitUntil([&] { return DuiFindItem(frequent, room) != nullptr; }, 10000));
  ASSERT_NE(CGroupSetForm::ShowGroupSetForm(room), nullptr);
  const std::string removal =
      "<updateChatRoom><chatRoom jid='" + roomJid + "'><subject>Release room</subject><description/>"
      "<inviteUsers/><removeUsers><user jid='%s'/></removeUsers></chatRoom></updateChatRoom>";
  auto remove = [&](const std::string& jid) {
    std::string xml = removal;
    xml.replace(xml.find("%s"), 2, jid);
    return request(xml);
  };
  // Someone else's removal leaves her windows as they are.
  ASSERT_TRUE(remove(carolJid));
  ASSERT_TRUE(WaitUntil([&] { return texts().size() == 4; }, 15000));
  EXPECT_EQ(texts()[3], "Bob 李把Carol 张请出了群组");
  EXPECT_NE(CGroupSetForm::FindGroupSetForm(room), nullptr);
  EXPECT_NE(DuiFindItem(frequent, room), nullptr);
  // Her own closes the settings, takes the room out of her frequent list and stops her
  // typing into it.
  ASSERT_TRUE(remove(g_server->UserJid("alice")));
  ASSERT_TRUE(WaitUntil([&] { return texts().size() == 5; }, 15000));
  EXPECT_EQ(texts()[4], "您被Bob 李请出了群组");
  EXPECT_EQ(CGroupSetForm::FindGroupSetForm(room), nullptr);
  EXPECT_TRUE(WaitUntil([&] { return DuiFindItem(frequent, room) == nullptr; }, 5000));
  EXPECT_EQ(form->Module()->InputEnabled(), 0);
  EXPECT_GE(ViewerHtml(form->Module(), u"您被Bob&nbsp;李请出了群组").Find(u"您被Bob&nbsp;李请出了群组"), 0);
}

}  // namespace
