// The dialogs of the popup menus against the development server, logged in as alice:
// a chat with more people started from a department (cancelled, two people, a new
// room), group settings saved through the chat-room controller, and the subscriber
// search of a public account that alice serves.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

#include "core/config/IConfig.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "org/group/CCtrl_Group.h"
#include "org/publicaccount/CCtrl_PublicAccount.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/ClientModules.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/SettledPicture.h"
#include "tests/support/WaitUntil.h"
#include "ui/dialogs/groupset/CGroupSetForm.h"
#include "ui/dialogs/picker/CSelectContactsForm.h"
#include "ui/dialogs/picker/MenuDialogs.h"
#include "ui/dialogs/picker/StartChat.h"
#include "ui/dialogs/pubsearch/CPubAccSearchUser.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/WindowOpeners.h"
#include "ui/shell/menus/PopupMenuManager.h"

namespace {

// Drives dialogs through their real controllers and checks the outcome both in the windows and on
// the server. SetUp starts the client modules, points them at the shared development server and
// installs hooks that act on a picker or message box once it is shown. A test prepares server
// data, calls Login(), dispatches a menu command or opens a form, then waits, because answers
// arrive asynchronously. DialogsEvents collects what the session and group controllers report, and
// TearDown takes everything down again before the next test.
std::string DialogsU(const CString& s) { return CStringToUtf8(s); }
CString DialogsW(const std::string& s) { return Utf8ToCString(s); }

// Receives the controllers' events for one test. The delegates hold its address, so it lives in
// the fixture beside the session pointer.
struct DialogsEvents {
  bool prepared = false;
  std::vector<GroupInfo> created;
  // Reports these three parts as prepared itself as soon as the login is announced; Login() then
  // waits for the Prepared event.
  void OnLogin() {
    for (int e : {kDataOfflineMessages, kDataServerTime, kDataMessageUpdate})
      GetModule<ICtrl_UserSession>()->DataPrePared(e);
  }
  // Reacts to value 1 of the login graph only; other graphs and values leave the flag alone.
  // Nothing clears it, but gtest builds a new fixture, and so a new flag, for each test.
  void Prepared(int graph, int value) {
    if (graph == kLoginGraph && value == 1) prepared = true;
  }
  // Keeps a copy, so a test can read the room after the callback has returned.
  void Created(CString, const GroupInfo* room) { created.push_back(*room); }
};

// Holds the current script for the picker. The shown hook looks it up at the moment a picker
// appears, so a test can swap the script between runs without installing the hook again. While it
// is empty, the hook just waits and then cancels.
std::function<void(CSelectContactsForm*)>& PickerDrive() {
  static std::function<void(CSelectContactsForm*)> drive;
  return drive;
}

CString DialogsShot(const char* name) {
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  return CString(std::string(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
}

class DialogsE2eTest : public ::testing::Test {
 protected:
  // One server serves the whole suite; the Reset() in SetUp is what separates the tests from each
  // other.
  static void SetUpTestSuite() {
    server = new DevServer(ClientServerOptions({"alice", "bob", "carol"}, SeedNames::kLatin));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->Reset();
    ASSERT_TRUE(home.isValid());
    // Set before the modules start, so whatever they look up through HOME lands in a temporary
    // folder that is removed with the fixture.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    // A function-local static: the skin is opened by the first SetUp in the process and later
    // tests reuse the same pointer.
    static DuiSkin* skin =
        OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server->CertFile().c_str(), nullptr);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({.org = true, .fileDownload = true, .contacts = true, .cmnconv = true});
    InitAllModules();
    // Has to come after InitAllModules(), since it goes through the IConfig module, and before
    // Login(), which needs the address. The value has the form host:port.
    GetModule<IConfig>()->GetServerConfig()->SetString(
        u"XmppServer.XmppServerAddr",
        Utf8ToCString(server->Host() + ":" + std::to_string(server->C2sPort())));
    session = CCtrl_UserSession::Instance();
    session->OnLogin.Connect(MakeDelegate(&ev, &DialogsEvents::OnLogin));
    session->OnDataPrepared.Connect(MakeDelegate(&ev, &DialogsEvents::Prepared));
    CCtrl_Group::Instance()->OnCreateChatRoom.Connect(MakeDelegate(&ev, &DialogsEvents::Created));
    ConnectMenuDialogs(PopupMenuManager::Instance());
    // Room pushes and the server's answers reach the settings through the room agent.
    GroupAgent::Instance();
    CGroupSetForm::ConnectGroupAgent();
    // Records the JID instead of opening a chat window, so a test can tell whether a one-to-one
    // chat was asked for, and with whom.
    GetWindowOpeners().singleChat = [this](const CString& jid) { opened.push_back(DialogsU(jid)); };
    // Runs the script, then gives the picker 2 s to disappear. One still visible is ended with
    // IDCANCEL, so a script that does not close it cannot leave it open for the rest of the test.
    CSelectContactsForm::SetShownHook([](CSelectContactsForm* f) {
      if (PickerDrive()) PickerDrive()(f);
      WaitUntil([f] { return !f->IsWindowVisible(); }, 2000);
      if (f->IsWindowVisible()) f->EndDialog(IDCANCEL);
    });
    // Answers OK to each message box that appears; the member removal in the group settings test
    // relies on this.
    SetMessageBoxShownHook([](CMessageBoxForm* box) { DuiSimulateClick(box->Element(u"BtnOK")); });
  }
  void TearDown() override {
    // The hooks and openers go first: they are global, and the chat opener captures this fixture,
    // which is about to be destroyed.
    SetMessageBoxShownHook(nullptr);
    CSelectContactsForm::SetShownHook(nullptr);
    PickerDrive() = nullptr;
    GetWindowOpeners().singleChat = nullptr;
    CloseMenuDialogs();
    CGroupSetForm::DisconnectGroupAgent();
    GroupAgent::DestroyInstance();
    PopupMenuManager::DestroyInstance();
    // Logs out only when connected, and waits up to 5 s for the connection to end, so the modules
    // are not taken down in the middle of a logout.
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  void Login() {
    session->Login(u"alice", u"alice123");
    ASSERT_TRUE(WaitUntil([&] { return ev.prepared; }, 30000)) << "login data not prepared";
  }
  CString Jid(const std::string& user) const { return DialogsW(server->UserJid(user)); }
  void Department(const std::string& id, const std::string& name,
                  const std::vector<std::string>& members) {
    Json::Value body;
    body["id"] = id;
    body["name"] = name;
    body["parentId"] = "";
    for (const std::string& m : members) body["members"].append(m);
    server->Control("POST", "org/department", body);
  }
  // Asks the server afresh on each call, so it can be polled. An unknown JID gives a null value,
  // whose fields read as empty and whose size is 0; a polling condition then simply stays false.
  Json::Value ServerRoom(const CString& jid) {
    const Json::Value rooms = server->Control("GET", "rooms")["rooms"];
    for (const Json::Value& room : rooms)
      if (room["jid"].asString() == DialogsU(jid)) return room;
    return Json::Value();
  }

  static DevServer* server;
  QTemporaryDir home;
  CCtrl_UserSession* session = nullptr;
  DialogsEvents ev;
  std::vector<std::string> opened;
};

DevServer* DialogsE2eTest::server = nullptr;

// The three runs share one login and one list of opened chats, so the expected count goes 0 after
// the cancel, 1 after the pair, and still 1 after the trio.
TEST_F(DialogsE2eTest, Command121_CancelTwoPeopleOrARoom) {
  Department("pair", "两人组", {"alice", "bob"});
  Department("trio", "三人组", {"alice", "bob", "carol"});
  Login();
  PopupMenuManager* menus = PopupMenuManager::Instance();
  // The script must be in place before Dispatch(), which brings up the picker. Showing the menu is
  // what names the department, as Dispatch() gets only the command number; the menu itself can be
  // closed before that.
  auto run = [&](const char16_t* department, std::function<void(CSelectContactsForm*)> drive) {
    PickerDrive() = std::move(drive);
    menus->ShowDepartmentMenu(nullptr, department);
    menus->CloseAll();
    EXPECT_EQ(menus->Dispatch(121), 1);
  };

  run(u"pair", [](CSelectContactsForm* f) { DuiSimulateClick(f->Element(u"BtnCancel")); });
  EXPECT_TRUE(opened.empty());

  run(u"pair", [](CSelectContactsForm* f) {
    EXPECT_EQ(f->Chosen().size(), 1u);  // bob; alice is fixed
    EXPECT_FALSE(DuiIsVisible(f->Element(u"UifGroupInfo")));
    DuiSimulateClick(f->Element(u"BtnConfirm"));
  });
  EXPECT_EQ(opened, (std::vector<std::string>{DialogsU(Jid("bob"))}));

  // Two people are chosen besides alice, so the group fields appear and confirming makes a room of
  // 2 + 1 = 3 members, where the single choice above led to a plain chat.
  run(u"trio", [](CSelectContactsForm* f) {
    EXPECT_EQ(f->Chosen().size(), 2u);
    EXPECT_TRUE(DuiIsVisible(f->Element(u"UifGroupInfo")));
    DuiSetCheckState(f->Element(u"CkbGetRight"), 1);
    DuiSimulateClick(f->Element(u"BtnConfirm"));
  });
  ASSERT_TRUE(WaitUntil([&] { return !ev.created.empty(); }, 15000)) << "no room pushed";
  const GroupInfo& room = ev.created.back();
  EXPECT_EQ(room.Members.size(), 3u);
  EXPECT_FALSE(room.Subject.IsEmpty());  // named after the members
  // Compares the pushed room with the server's own record, so a room known only to the client
  // would not pass.
  const Json::Value onServer = ServerRoom(room.Id);
  ASSERT_FALSE(onServer.isNull());
  EXPECT_EQ(onServer["members"].size(), 3u);
  EXPECT_EQ(onServer["subject"].asString(), DialogsU(room.Subject));
  EXPECT_EQ(opened.size(), 1u);  // no one-to-one chat this time
}

TEST_F(DialogsE2eTest, GroupSettings_SavedThroughTheChatRoomController) {
  Login();
  Json::Value body;
  body["owner"] = "alice";
  body["subject"] = "Project";
  body["members"].append("bob");
  body["members"].append("carol");
  // The room is made through the server's control interface, not by the client under test.
  body["push"] = true;
  const std::string roomJid = server->Control("POST", "rooms/create", body)["rooms"][0].asString();
  ASSERT_FALSE(roomJid.empty());
  const CString room = DialogsW(roomJid);
  CGroupSetForm* form = CGroupSetForm::ShowGroupSetForm(room);
  ASSERT_NE(form, nullptr);
  // The form is returned before its members are complete, so the checks on the title and rights
  // wait for all three: alice, bob and carol.
  ASSERT_TRUE(WaitUntil([&] { return form->WorkingMembers().size() == 3; }, 15000));
  EXPECT_TRUE(form->IsAdmin());
  EXPECT_EQ(DialogsU(DuiGetText(form->Element(u"StaTitle"))), "会话设置 (3人)");
  EXPECT_TRUE(SaveSettledPicture(form->GetSafeHwnd(), DialogsShot("group_settings")))
      << "group_settings did not settle";

  ISkinObjResBase* list = form->Element(u"LisUser");
  ISkinObjResBase* carol = DuiFindItem(list, Jid("carol"));
  ASSERT_NE(carol, nullptr);
  // Imitates the mouse resting on carol's row. The row's delete button is looked up only after
  // this notification has been sent.
  auto* hover = new DUINotify;
  hover->eDuiMsgId = DUILIST_HOVER;
  hover->pList = list;
  hover->pItem = carol;
  hover->iItem = DuiGetItemIndex(carol);
  form->SendMessage(DUISM_LISTNOTIFY, reinterpret_cast<WPARAM>(hover));
  DuiSimulateClick(DuiFindChild(carol, u"BtnDel", true));
  ASSERT_TRUE(WaitUntil([&] { return form->WorkingMembers().size() == 2; }, 5000))
      << "carol was not taken off";
  DuiSetCaption(form->Element(u"EdtName"), u"Project 2");
  DuiSetCaption(form->Element(u"EdtDescribe"), u"the plan");
  DuiSimulateClick(form->Element(u"BtnConfirm"));
  // The removal is asked about (answered OK), then the save closes the window.
  EXPECT_TRUE(WaitUntil([&] { return CGroupSetForm::FindGroupSetForm(room) == nullptr; }, 5000));
  // A closed window does not prove that the save arrived, so the server is polled until the new
  // subject and the 3 - 1 = 2 members show together. On a timeout the room's current state is
  // printed.
  ASSERT_TRUE(WaitUntil([&] {
    const Json::Value r = ServerRoom(room);
    return r["subject"].asString() == "Project 2" && r["members"].size() == 2;
  }, 15000)) << ServerRoom(room).toStyledString();
}

TEST_F(DialogsE2eTest, SubscriberSearch_OnlyForTheAccountsSupport) {
  const std::string service = "service@wypublic." + server->Domain();
  Json::Value support;
  support["account"] = "service";
  support["support"] = "alice";
  // Makes alice the account's support before she logs in; the last search below uses an account
  // without this step.
  server->Control("POST", "public/update", support);
  Login();
  PopupMenuManager* menus = PopupMenuManager::Instance();
  menus->ShowPublicMenu(nullptr, DialogsW(service), 0, false);
  menus->CloseAll();
  EXPECT_EQ(menus->Dispatch(92), 1);
  CPubAccSearchUser* window = CPubAccSearchUser::Existing();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(DialogsU(CPubAccSearchUser::CurrentAccount()), service);
  EXPECT_EQ(DialogsU(DuiGetText(window->Element(u"StaNoMatch"))), "您可以在此搜索云端的企业用户");

  // Only starts a search. The answer comes later, so each caller waits for a sign that belongs to
  // its own result: a row count, a JID or a text.
  auto search = [&](const char16_t* key) {
    DuiSetCaption(window->Element(u"EdtSearch"), key);
    DuiSimulateClick(window->Element(u"BtnSearch"));
  };
  // Every follower: a list.
  search(u"");
  ASSERT_TRUE(WaitUntil([&] { return DuiGetCount(window->Element(u"LisSearchResult")) == 3; }, 15000));
  EXPECT_TRUE(DuiIsVisible(window->Element(u"LisSearchResult")));
  EXPECT_FALSE(DuiIsVisible(window->Element(u"UifSearchDetailInfo")));
  EXPECT_TRUE(SaveSettledPicture(window->GetSafeHwnd(), DialogsShot("subscriber_search_list")))
      << "subscriber_search_list did not settle";
  // One match: its details at once.
  search(u"bob");
  // Waits for bob's JID rather than for a visible panel, so the checks that follow are about this
  // match.
  ASSERT_TRUE(WaitUntil([&] { return window->DetailJid() == Jid("bob"); }, 15000));
  EXPECT_TRUE(DuiIsVisible(window->Element(u"UifSearchDetailInfo")));
  EXPECT_TRUE(DuiIsVisible(window->Element(u"BtnSendMsg")));
  EXPECT_FALSE(DialogsU(DuiGetText(window->DetailElement(u"StaName"))).empty());
  EXPECT_TRUE(SaveSettledPicture(window->GetSafeHwnd(), DialogsShot("subscriber_search_detail")))
      << "subscriber_search_detail did not settle";
  DuiSimulateClick(window->DetailElement(u"BtnClose"));
  EXPECT_TRUE(
      WaitUntil([&] { return !DuiIsVisible(window->Element(u"UifSearchDetailInfo")); }, 5000))
      << "the details did not close";
  // Closing the details brings back the list instead of leaving the window empty.
  EXPECT_TRUE(DuiIsVisible(window->Element(u"LisSearchResult")));
  // No match.
  search(u"zzz");
  ASSERT_TRUE(WaitUntil(
      [&] { return DialogsU(DuiGetText(window->Element(u"StaNoMatch"))) == "未搜索到结果"; },
      15000));
  EXPECT_FALSE(DuiIsVisible(window->Element(u"LisSearchResult")));
  // An account alice does not serve: the server refuses, nothing is shown.
  CPubAccSearchUser::ShowPubAccSearchUser(DialogsW("notice@wypublic." + server->Domain()));
  // The search before left this same text in place. Without clearing it, the wait below would
  // succeed at once, before the server had answered for the new account.
  DuiSetText(window->Element(u"StaNoMatch"), u"");
  search(u"");
  ASSERT_TRUE(WaitUntil(
      [&] { return DialogsU(DuiGetText(window->Element(u"StaNoMatch"))) == "未搜索到结果"; },
      15000));
  // The window pointer must not be used after this; the check goes through Existing() instead.
  window->CloseForm();
  EXPECT_EQ(CPubAccSearchUser::Existing(), nullptr);
}

}  // namespace
