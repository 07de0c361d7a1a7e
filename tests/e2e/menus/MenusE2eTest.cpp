// The menus' commands and the own profile with the real session, directory, rooms and
// frequent list against the development server: each change asked for in a window
// reaches the server, and the modules follow its answer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <deque>

#include "core/config/IConfig.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "im/cmnconv/CCtrl_CmnConversation.h"
#include "org/ctrl/CCtrl_Org.h"
#include "org/group/CStorage_Group.h"
#include "platform/base/TextConv.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/ClientModules.h"
#include "tests/support/ClientPing.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"
#include "ui/dialogs/profile/CPersonalInfoForm.h"
#include "ui/shell/agents/ConversationAgent.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/menus/PopupMenuManager.h"

namespace {

std::string U(const CString& s) { return CStringToUtf8(s); }
CString W(const std::string& s) { return Utf8ToCString(s); }

// One entry per expected message box, true for OK and false for Cancel. The hook set in SetUp
// takes them from the front, so a test lists them in the order its boxes appear.
std::deque<bool>& Answers() {
  static std::deque<bool> answers;
  return answers;
}

// The login's other data events, reported at login by modules this test leaves out.
struct Events {
  // Set once and not cleared; each test has its own fixture, so it starts false again for each
  // login.
  bool prepared = false;
  void OnLogin() {
    for (int e : {kDataOfflineMessages, kDataServerTime, kDataMessageUpdate})
      GetModule<ICtrl_UserSession>()->DataPrePared(e);
  }
  // Login() waits on this flag: value 1 on the login graph sets it, and values of other graphs are
  // ignored.
  void Prepared(int graph, int value) {
    if (graph == kLoginGraph && value == 1) prepared = true;
  }
};

// Gives the menus a real window handle to open on. Its form is made from the current skin, so the
// skin has to be open before Create(); if the form cannot be made, OnCreate returns -1.
class Owner : public CDialog {
 protected:
  int OnCreate() override { return DuiCreateForm(u"DuiKitTest", GetSafeHwnd(), CurrentSkin()) ? 0 : -1; }
};

class MenusE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One server runs for the whole suite; Reset() in SetUp keeps one test's rooms and frequent
    // contacts from reaching the next.
    server = new DevServer(ClientServerOptions({"alice", "bob"}, SeedNames::kLatin));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->Reset();
    ASSERT_TRUE(home.isValid());
    // Set before the modules start, so that what they read and write under HOME belongs to this
    // test's own temporary directory.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    // A function-local static: the skin is opened by the first test and shared by the later ones.
    static DuiSkin* skin =
        OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server->CertFile().c_str(), nullptr);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({.org = true, .fileDownload = true, .contacts = true, .cmnconv = true});
    InitAllModules();
    // The address can be written only once InitAllModules has brought up the configuration, and
    // must be there before Login(). The port is the one the running server reports.
    GetModule<IConfig>()->GetServerConfig()->SetString(
        u"XmppServer.XmppServerAddr",
        Utf8ToCString(server->Host() + ":" + std::to_string(server->C2sPort())));
    session = CCtrl_UserSession::Instance();
    // The delegates hold the address of ev. TearDown takes the modules down while the fixture, and
    // so ev, still exists.
    session->OnLogin.Connect(MakeDelegate(&ev, &Events::OnLogin));
    session->OnDataPrepared.Connect(MakeDelegate(&ev, &Events::Prepared));
    UIDataModule::Instance();
    SkinImageCache::Instance();
    ASSERT_TRUE(owner.Create());
    menus = PopupMenuManager::Instance();
    Answers().clear();
    // With no answer queued the box gets Cancel, so an unexpected question is declined. The answer
    // is read before it is popped, since front() on an empty deque is undefined.
    SetMessageBoxShownHook([](CMessageBoxForm* box) {
      const bool ok = !Answers().empty() && Answers().front();
      if (!Answers().empty()) Answers().pop_front();
      DuiSimulateClick(box->Element(ok ? u"BtnOK" : u"BtnCancel"));
    });
  }
  // The order runs from the outside in: windows first, then the logout while the modules still
  // run, and the modules last.
  void TearDown() override {
    SetMessageBoxShownHook(nullptr);
    if (CPersonalInfoForm* profile = CPersonalInfoForm::Existing()) profile->CloseForm();
    menus->CloseAll();
    PopupMenuManager::DestroyInstance();
    ConversationAgent::DestroyInstance();
    owner.DestroyWindow();
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      // The result is not checked: after 5 seconds without a disconnect the clean-up goes on
      // anyway.
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    UIDataModule::DestroyInstance();
    SkinImageCache::DestroyInstance();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  void Login() {
    session->Login(u"alice", u"alice123");
    ASSERT_TRUE(WaitUntil([&] { return ev.prepared; }, 30000)) << "login data not prepared";
  }
  // Looks at the client's own list, which changes only some time after a command; callers
  // therefore poll it.
  bool Frequent(const CString& jid) {
    std::vector<TopItem> items;
    CCtrl_CmnConversation::Instance()->GetTopList(items);
    return std::any_of(items.begin(), items.end(), [&](const TopItem& t) { return t.Id == jid; });
  }
  // Asks the server through its control interface and so does not depend on what the client
  // believes. A room the server does not list gives an empty result, the same as a room without
  // members.
  std::vector<std::string> ServerMembers(const std::string& room) {
    const Json::Value rooms = server->Control("GET", "rooms")["rooms"];
    std::vector<std::string> out;
    for (const Json::Value& r : rooms)
      if (r["jid"].asString() == room)
        for (const Json::Value& m : r["members"]) out.push_back(m.asString());
    return out;
  }
  bool Has(const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  }

  static DevServer* server;
  QTemporaryDir home;
  CCtrl_UserSession* session = nullptr;
  Events ev;
  Owner owner;
  PopupMenuManager* menus = nullptr;
};
DevServer* MenusE2eTest::server = nullptr;

TEST_F(MenusE2eTest, ContactMenu_AddsAndRemovesAFrequentContactAtTheServer) {
  Login();
  const CString bob = W(server->UserJid("bob"));
  // The directory has to know bob before a menu is opened for him.
  ASSERT_TRUE(WaitUntil([&] { return GetModule<ICtrl_Org>()->GetMember(bob) != nullptr; }));
  ASSERT_TRUE(menus->ShowContactMenu(owner.GetSafeHwnd(), bob, 0));
  // Command 17 puts the contact on the frequent list and 18 takes it off. Once bob is on the list,
  // 17 is hidden and 18 is shown.
  ASSERT_TRUE(DuiIsMenuItemVisible(menus->Menu(u"PmContacts"), 17));
  EXPECT_EQ(menus->Dispatch(17), 1);
  // A return of 1 from Dispatch does not mean that the list has changed yet, hence the wait.
  ASSERT_TRUE(WaitUntil([&] { return Frequent(bob); }));
  // Closed and opened again, so that the items are judged against bob's new state.
  menus->CloseAll();
  ASSERT_TRUE(menus->ShowContactMenu(owner.GetSafeHwnd(), bob, 0));
  EXPECT_FALSE(DuiIsMenuItemVisible(menus->Menu(u"PmContacts"), 17));
  ASSERT_TRUE(DuiIsMenuItemVisible(menus->Menu(u"PmContacts"), 18));
  EXPECT_EQ(menus->Dispatch(18), 1);
  ASSERT_TRUE(WaitUntil([&] { return !Frequent(bob); }));
  // The client's list alone would not prove the removal, so the server's lists of all users are
  // searched for bob too.
  const Json::Value users = server->Control("GET", "top")["users"];
  for (const Json::Value& u : users)
    for (const Json::Value& c : u["contacts"]) EXPECT_NE(c.asString(), U(bob));
}

TEST_F(MenusE2eTest, GroupMenu_LeavingAsksAndLeavesOnlyOnOk) {
  Login();
  Json::Value b;
  // bob owns the room and alice is only a member, so the room can outlive her leaving.
  b["owner"] = "bob";
  b["subject"] = "周会";
  b["members"].append("alice");
  b["push"] = true;
  const std::string room = server->Control("POST", "rooms/create", b)["rooms"][0].asString();
  ASSERT_FALSE(room.empty());
  // Each look fills a fresh GroupInfo, so an Id from an earlier look cannot satisfy the wait.
  auto stored = [&] {
    GroupInfo r;
    CStorage_Group::Instance()->GetRoom(W(room), r);
    return r;
  };
  ASSERT_TRUE(WaitUntil([&] { return stored().Id == W(room); }));
  ASSERT_TRUE(menus->ShowGroupMenu(owner.GetSafeHwnd(), W(room), 0));
  ASSERT_TRUE(DuiIsMenuItemVisible(menus->Menu(u"PmGroup"), 38));
  Answers() = {false};
  EXPECT_EQ(menus->Dispatch(38), 1);
  // A leave request would go out on the connection ahead of this ping.
  ASSERT_TRUE(PingThroughClient(server->Domain())) << "no answer to a ping after the cancel";
  EXPECT_TRUE(Has(ServerMembers(room), server->UserJid("alice")));
  // The member list cannot tell a request that was never sent from one the server refused;
  // counting the requests can.
  int exits = 0;
  for (const Json::Value& iq : server->ReceivedIqs())
    exits += iq["tag"].asString() == "exitChatRoom";
  EXPECT_EQ(exits, 0);
  Answers() = {true};
  // The menu is not shown again: the second command still acts on the room it was opened for.
  EXPECT_EQ(menus->Dispatch(38), 1);
  ASSERT_TRUE(WaitUntil([&] { return !Has(ServerMembers(room), server->UserJid("alice")); }));
  // bob still being listed shows that alice left, and that her absence is not just an empty answer
  // for a room that is gone.
  EXPECT_TRUE(Has(ServerMembers(room), server->UserJid("bob")));
}

TEST_F(MenusE2eTest, OwnProfile_SignatureEditIsSavedAsTheOwnCard) {
  Login();
  auto* org = CCtrl_Org::Instance();
  org->RequestVCard(org->GetMyJid(), 1, ResultDelegate(), nullptr);
  // The request carries an empty delegate, so its end is seen by polling: Kind 1 marks the full
  // card, which the form needs before it can be edited.
  ASSERT_TRUE(WaitUntil([&] { return org->GetMyMember() && org->GetMyMember()->Kind == 1; }));
  CPersonalInfoForm::ShowPersonalInfoForm();
  CPersonalInfoForm* form = CPersonalInfoForm::Existing();
  ASSERT_NE(form, nullptr);
  DuiSimulateClick(form->Element(u"BtnSignature"));
  ISkinObjResBase* edit = form->Element(u"EdtSignature");
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(edit); }, 5000))
      << "the signature editor did not show";
  // Emptied first, so that the saved signature is the typed text alone.
  DuiSetText(edit, u"");
  DuiSimulateTyping(edit, u"周五发布");
  DuiSimulateKey(form->GetSafeHwnd(), VK_RETURN);
  // The signature is kept in the card's Note field; Return is what commits the edit.
  ASSERT_TRUE(WaitUntil([&] { return U(org->GetMyMember()->WorkInfo->Note) == "周五发布"; }, 15000));
  EXPECT_EQ(U(DuiGetText(form->Element(u"BtnSignature"))), "周五发布");
  int sets = 0;
  for (const Json::Value& iq : server->ReceivedIqs()) sets += iq["tag"].asString() == "setVCard";
  // The count covers the login as well, so neither opening the form nor the login may send a card.
  EXPECT_EQ(sets, 1);
}

}  // namespace
