// The contact and chat-room menus: which items each subject and context offers (the
// directory, the frequent list, the pins of a real "Conv.db" and the rooms of a real
// room store), and the commands run on the subject of the menu shown last, the room
// ones through the chat-room protocol layer.
#include "ui/shell/menus/PopupMenuManager.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>
#include <string>

#include "core/config/CConfig.h"
#include "core/config/IniFile.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "org/publicaccount/ICtrl_PublicAccount.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "im/lastconv/CStorage_LastConv.h"
#include "org/ctrl/CCtrl_Org.h"
#include "org/group/CCtrl_Group.h"
#include "org/group/CProto_Group.h"
#include "org/group/CStorage_Group.h"
#include "platform/base/TextConv.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/call/ICtrl_Call.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"
#include "tests/ui/shell/common/WindowTestSupport.h"
#include "ui/shell/agents/ConversationAgent.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/WindowOpeners.h"

namespace {

std::string MenuU(const CString& s) { return CStringToUtf8(s); }

// The frequent list as the menus read it, and the changes asked of it.
class Frequent : public ICtrl_CmnConversation, public ModuleBase<Frequent> {
 public:
  std::vector<TopItem> items;
  // One entry per request: plus for add or minus for delete, c for a contact or r for a room, then
  // the jid, as in "+c bob@x". The requests do not change items and their delegates are never
  // called, so the list stays as the test set it.
  std::vector<std::string> asked;
  void GetTopList(std::vector<TopItem>& out) override { out = items; }
  void AddTopContact(const CString& jid, const ResultDelegate&) override {
    asked.push_back("+c " + MenuU(jid));
  }
  void AddTopChatRoom(const CString& jid, const ResultDelegate&) override {
    asked.push_back("+r " + MenuU(jid));
  }
  void DeleteTopContact(const CString& jid, const ResultDelegate&) override {
    asked.push_back("-c " + MenuU(jid));
  }
  void DeleteTopChatRoom(const CString& jid, const ResultDelegate&) override {
    asked.push_back("-r " + MenuU(jid));
  }
};

// Public accounts with their administrators and support staff.
class Accounts : public ICtrl_PublicAccount, public ModuleBase<Accounts> {
 public:
  std::vector<PublicAccountInfo> list;
  void GetPublicAccounts(std::vector<PublicAccountInfo>& out) override { out = list; }
  // Returns 1 with a copy of the first account whose jid matches, or 0 with out left untouched.
  int GetPublicAccount(const CString& jid, PublicAccountInfo& out) override {
    for (const PublicAccountInfo& a : list)
      if (a.Jid == jid) {
        out = a;
        return 1;
      }
    return 0;
  }
};

// What the dial guard hands on.
class Calls : public ICtrl_Call, public ModuleBase<Calls> {
 public:
  void Init(VmtCtiListenerImpl*) override {}
  void EnableSip(int, int) override {}
  // Keeps the bare number that reaches the call module, which lets a test check that the caption's
  // label was stripped.
  int MakeCall(const CString& number, bool) override {
    dialled.push_back(MenuU(number));
    return 0;
  }
  void CallAcceptByPhone(const CString&) override {}
  void CallAccept(const int&) override {}
  void CallEnd(const int&) override {}
  void CallHold(const int&, const int&) override {}
  void SendDtmf(const int&, const CString&) override {}
  int Mute(const int&, bool) override { return 0; }
  bool IsCalling() override { return false; }
  void EndAllCalls() override {}
  void LoadRecordHistory() override {}
  void ClearHistory() override {}
  int GetCallInfo(int, CallStateInfo&) override { return 0; }
  std::vector<std::string> dialled;
};

// Answers of the message boxes, in order (none queued: cancel), and their texts.
std::deque<bool>& Answers() {
  // Held in a function so that the message box hook and the tests share one queue; SetUp empties
  // it for each test.
  static std::deque<bool> answers;
  return answers;
}
std::vector<std::string>& MenuBoxTexts() {
  static std::vector<std::string> texts;
  return texts;
}

// A member starts without numbers; SetUp gives them only to the people whose call items matter.
OrgMember Member(const char16_t* jid, const char16_t* name) {
  OrgMember m;
  m.SetId(jid);
  m.Kind = 1;
  m.WorkInfo.Edit().FullName = name;
  return m;
}

// Creator, members and the leave flag vary, because the group menu's items depend on them; the
// rest is the same for each room. The subject set here is also the name that the member removal
// test looks for in the request.
GroupInfo Room(const char16_t* jid, const char16_t* admin, std::vector<CString> members,
               int canExit) {
  GroupInfo r;
  r.Id = jid;
  r.Subject = u"周会";
  r.Desc = u"每周一";
  r.AdminId = admin;
  r.CanInvite = 1;
  r.CanExit = canExit;
  r.ModifyDate = 100;
  r.Members = std::move(members);
  return r;
}

// Also the BareJid of the login, so a room or account with this jid as administrator belongs to
// the user.
constexpr char16_t kMe[] = u"alice@x";
constexpr char16_t kMenuBob[] = u"bob@x";
constexpr char16_t kDave[] = u"dave@x";  // no numbers at all
// The four rooms cover the cases of the group menu: created by the user, joined and free to leave,
// joined without leave to exit, and not joined.
constexpr char16_t kOwnRoom[] = u"mine@riduzezezozo.x";
constexpr char16_t kTheirRoom[] = u"theirs@riduzezezozo.x";
constexpr char16_t kLockedRoom[] = u"locked@riduzezezozo.x";
constexpr char16_t kOtherRoom[] = u"other@riduzezezozo.x";

class PopupMenuManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TestSkin(), nullptr);
    ASSERT_TRUE(dir.isValid());
    ModuleRegistry::ResetForTests();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<ICtrl_Org, CCtrl_Org>();
    RegisterModule<ICtrl_Group, CCtrl_Group>();
    RegisterModule<IProto_Group, CProto_Group>();
    RegisterModule<IStorage_Group, CStorage_Group>();
    RegisterModule<IStorage_LastConv, CStorage_LastConv>();
    RegisterModule<ICtrl_CmnConversation, Frequent>();
    RegisterModule<ICtrl_Call, Calls>();
    RegisterModule<ICtrl_PublicAccount, Accounts>();
    // The home, the install root and the two folders are in place before InitAllModules, so
    // modules that look for their files during initialisation find the temporary directory.
    setenv("HOME", dir.path().toUtf8().constData(), 1);
    setenv("XDG_DOCUMENTS_DIR", dir.path().toUtf8().constData(), 1);
    SetInstallRoot(Utf8ToCString(dir.path().toStdString()));
    QDir(dir.path()).mkpath("accounts");
    QDir(dir.path()).mkpath("Zalvo");
    RegisterModule<IConfig, CConfig>();
    // Both fakes are marked connected before the modules are initialised. The status menu test
    // later switches the session's flag to see the off-line mark.
    FakeRuvClient::Instance()->connected = 1;
    FakeUserSession::Instance()->connected = 1;
    InitAllModules();
    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.Domain = u"x";
    login.BareJid = kMe;
    GetModule<IData_UserSession>()->GetTenementInfo().IsVoiceGatewayEnabled = 1;

    Organization& tree = CCtrl_Org::Instance()->Tree();
    OrgMember me = Member(kMe, u"爱丽丝");
    // The pager type carries the extension: Bob's 8002, entered the same way, comes back as the
    // extension item 22 in the call submenu.
    me.SetTels({{kTelWorkPager, u"8001"}, {kTelWorkCell, u"13800000001"}});
    tree.AddMember(me);
    OrgMember bob = Member(kMenuBob, u"鲍勃");
    // Bob has each kind of number the submenu can list, and two voice lines, so a test can see
    // that repeated kinds get an item each.
    bob.SetTels({{kTelWorkPager, u"8002"}, {kTelWorkCell, u"13800000002"},
                {kTelWorkVoice, u"010-1"}, {kTelWorkVoice, u"010-2"}});
    bob.SetShortMobile(u"6002");
    bob.WorkInfo.Edit().Emails = {{kEmailWork, u"bob@corp.example"}};
    tree.AddMember(bob);
    tree.AddMember(Member(kDave, u"戴夫"));

    const CString folder = Utf8ToCString(dir.path().toStdString() + "/");
    // The folder is captured by copy because the store keeps the function beyond this scope. It
    // has to be set before Open, and it ends in a slash because file names are appended directly,
    // as with "Conv.db" below.
    CStorage_Group::Instance()->SetUserFolder([folder] { return folder; });
    ASSERT_EQ(CStorage_Group::Instance()->Open(), 1);
    CStorage_Group* rooms = CStorage_Group::Instance();
    rooms->SaveRoom(Room(kOwnRoom, kMe, {kMe, kMenuBob}, 1));
    rooms->SaveRoom(Room(kTheirRoom, kMenuBob, {kMenuBob, kMe}, 1));
    rooms->SaveRoom(Room(kLockedRoom, kMenuBob, {kMenuBob, kMe}, 0));
    rooms->SaveRoom(Room(kOtherRoom, kMenuBob, {kMenuBob, kDave}, 1));

    // Pins written, then read back from the file by a fresh opening.
    conv = folder + u"Conv.db";
    ASSERT_EQ(CStorage_LastConv::Instance()->OpenFile(conv), 1);
    // Bob and the joined room are the only pins. In context 1 they get the items for pinned
    // entries (21 and 37), while Dave and the user's own room get those for unpinned ones (14 and
    // 32).
    CStorage_LastConv::Instance()->SetTop(kMenuBob);
    CStorage_LastConv::Instance()->SetTop(kTheirRoom);
    CStorage_LastConv::Instance()->Close();
    ASSERT_EQ(CStorage_LastConv::Instance()->OpenFile(conv), 1);

    ASSERT_TRUE(owner.Create());
    menus = PopupMenuManager::Instance();
    WindowOpeners& open = GetWindowOpeners();
    // Starts from an empty set, so that no opener of an earlier test is left, then installs
    // openers that only write down what would have opened.
    open = WindowOpeners();
    open.singleChat = [this](const CString& jid) { opened.push_back("chat " + MenuU(jid)); };
    open.contactCard = [this](const CString& jid) { opened.push_back("card " + MenuU(jid)); };
    open.ownProfile = [this] { opened.push_back("profile"); };
    open.locateMember = [this](const CString& user) { opened.push_back("locate " + MenuU(user)); };
    // roomOfOwner is read at each call, so a test can change the room while a menu is already up.
    // Any window other than the owner has no room.
    open.roomOfWindow = [this](HWND window) {
      return window == owner.GetSafeHwnd() ? roomOfOwner : CString();
    };
    Answers().clear();
    MenuBoxTexts().clear();
    SetMessageBoxShownHook([](CMessageBoxForm* box) {
      MenuBoxTexts().push_back(MenuU(DuiGetText(box->Element(u"StaContent"))));
      // The empty check comes first because front() on an empty deque is undefined. With {true}
      // queued, the first box gets OK and a second one gets cancel.
      const bool ok = !Answers().empty() && Answers().front();
      if (!Answers().empty()) Answers().pop_front();
      DuiSimulateClick(box->Element(ok ? u"BtnOK" : u"BtnCancel"));
    });
  }
  // The hook and the openers go first, as the openers capture this fixture. The menus are closed
  // before their manager is destroyed, and the modules are shut down last because the objects
  // above may still use them.
  void TearDown() override {
    SetMessageBoxShownHook(nullptr);
    GetWindowOpeners() = WindowOpeners();
    menus->CloseAll();
    PopupMenuManager::DestroyInstance();
    ConversationAgent::DestroyInstance();
    owner.DestroyWindow();
    Pump();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  // The visible items of the menu among the ids the rules decide.
  static std::set<int> Visible(ISkinMenu* menu, std::initializer_list<int> ids) {
    // Only the ids asked for are looked at. A visible item outside the list goes unnoticed, so a
    // new menu item must be added to the list to be covered.
    std::set<int> out;
    for (int id : ids)
      if (DuiIsMenuItemVisible(menu, id)) out.insert(id);
    return out;
  }
  ISkinMenu* Contacts() { return menus->Menu(u"PmContacts"); }
  // The call items are the submenu at position 0 of the contact menu; moving that entry in the
  // skin breaks the tests that use it.
  ISkinMenu* CallItems() { return DuiGetSubMenu(Contacts(), 0); }
  // The submenu's items as "id caption".
  std::vector<std::string> CallCaptions() {
    // Captions are collected in menu order, so comparing the vector also checks the order of the
    // items.
    std::vector<std::string> out;
    for (int id : DuiGetMenuItemIds(CallItems()))
      out.push_back(std::to_string(id) + " " + MenuU(DuiGetMenuItemText(CallItems(), id)));
    return out;
  }
  void SetFrequent(std::vector<TopItem> items) { Frequent::Instance()->items = std::move(items); }
  // The chat-room requests that reached the wire.
  std::vector<std::string> RoomRequests() {
    // Requests pile up over the whole test because the client's list is never cleared here. After
    // a first request, a step that must send nothing is checked by a size that stays 1, not by an
    // empty list.
    std::vector<std::string> out;
    for (const auto& iq : FakeRuvClient::Instance()->iqs) {
      const std::string& xml = iq.xml;
      for (const char* op : {"exitChatRoom", "updateChatRoom"})
        if (xml.find(op) != std::string::npos) out.push_back(xml);
    }
    return out;
  }

  QTemporaryDir dir;
  CString conv;
  OwnerWindow owner;
  PopupMenuManager* menus = nullptr;
  // Empty at the start of each test, meaning that the owner window shows no room.
  CString roomOfOwner;
  std::vector<std::string> opened;
};

// The numbers to dial (22 and up) are left out because they sit in the submenu and are checked
// through CallCaptions.
constexpr std::initializer_list<int> kContactIds = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 121};

TEST_F(PopupMenuManagerTest, ContactMenu_ItemsBySubjectAndContext) {
  // With Dave alone in the frequent list, he gets item 18 and Bob gets 17; no case shows both. The
  // owner's room is set for all cases, yet item 20 is expected in context 3 only, which shows that
  // the context decides whether the room counts.
  SetFrequent({{kDave, u"戴夫", kTopContact}});
  roomOfOwner = kOwnRoom;
  struct Case {
    const char16_t* jid;
    int context;
    std::set<int> visible;
  } cases[] = {
      // The user: no chat, no frequent item, and (below) no extension item.
      {kMe, 0, {11, 19}},
      {kMenuBob, 0, {11, 12, 17, 19, 121}},
      {kDave, 0, {11, 12, 18, 19, 121}},             // already frequent
      {kMenuBob, 1, {11, 12, 15, 17, 19, 21, 121}},  // pinned in "Conv.db"
      {kDave, 1, {11, 12, 14, 15, 18, 19, 121}},     // not pinned
      {kMenuBob, 2, {11, 12, 16, 17, 19, 121}},
      {kMenuBob, 3, {11, 12, 17, 19, 20, 121}},  // the owner's room is the user's
      {kMe, 3, {11, 19}},                        // nobody removes themselves
      {u"stranger@x", 1, {14, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(MenuU(c.jid) + " context " + std::to_string(c.context));
    EXPECT_TRUE(menus->ShowContactMenu(owner.GetSafeHwnd(), c.jid, c.context));
    // The sets are compared as a whole, so an item too many fails just as a missing one does.
    EXPECT_EQ(Visible(Contacts(), kContactIds), c.visible);
    EXPECT_EQ(MenuU(menus->Subject()), MenuU(c.jid));
    EXPECT_EQ(menus->Context(), c.context);
    // Closed after each case so that the next one starts without an open menu.
    menus->CloseAll();
  }
  // Someone else's room: the user may not remove members.
  roomOfOwner = kTheirRoom;
  EXPECT_TRUE(menus->ShowContactMenu(owner.GetSafeHwnd(), kMenuBob, 3));
  EXPECT_FALSE(DuiIsMenuItemVisible(Contacts(), 20));
  menus->CloseAll();
  // A stranger outside the recent list: nothing to offer, no menu.
  EXPECT_FALSE(menus->ShowContactMenu(owner.GetSafeHwnd(), u"stranger@x", 0));
  EXPECT_FALSE(DuiIsMenuOpen(Contacts()));
}

TEST_F(PopupMenuManagerTest, ContactMenu_CallItemsFollowNumbersAndVoiceGateway) {
  ASSERT_TRUE(menus->ShowContactMenu(owner.GetSafeHwnd(), kMenuBob, 0));
  // The ids follow the kind of number: 22 extension, 23 mobile, 24 short number, and from 25 on
  // one id for each voice line.
  EXPECT_EQ(CallCaptions(), (std::vector<std::string>{"22 分机:8002", "23 手机:13800000002",
                                                      "24 短号:6002", "25 电话:010-1",
                                                      "26 电话:010-2"}));
  menus->CloseAll();
  ASSERT_TRUE(menus->ShowContactMenu(owner.GetSafeHwnd(), kMe, 0));
  // The user's own extension 8001 is not offered, but the mobile keeps id 23 instead of moving up
  // to 22. Dispatch can therefore rely on an id meaning the same kind for each subject.
  EXPECT_EQ(CallCaptions(), (std::vector<std::string>{"23 手机:13800000001"}));
  menus->CloseAll();
  ASSERT_TRUE(menus->ShowContactMenu(owner.GetSafeHwnd(), kDave, 0));
  EXPECT_TRUE(CallCaptions().empty());
  menus->CloseAll();
  // Without the voice gateway only the extension is offered.
  GetModule<IData_UserSession>()->GetTenementInfo().IsVoiceGatewayEnabled = 0;
  ASSERT_TRUE(menus->ShowContactMenu(owner.GetSafeHwnd(), kMenuBob, 0));
  EXPECT_EQ(CallCaptions(), (std::vector<std::string>{"22 分机:8002"}));
  menus->CloseAll();
  ASSERT_TRUE(menus->ShowContactMenu(owner.GetSafeHwnd(), kMe, 0));
  // Both rules meet here: the user's own extension is never listed for them, and the mobile needs
  // the gateway, so nothing is left.
  EXPECT_TRUE(CallCaptions().empty());
}

TEST_F(PopupMenuManagerTest, GroupMenu_ItemsByMembershipCreatorAndPins) {
  // The locked room is the only frequent one and gets 35 where the joined room gets 34. Items 31
  // and 36 appear in each case below, even for a room the store does not know; 33 comes with
  // context 1, together with 37 when pinned or 32 when not.
  SetFrequent({{kLockedRoom, u"周会", kTopChatRoom}});
  struct Case {
    const char16_t* room;
    int context;
    std::set<int> visible;
  } cases[] = {
      {kOwnRoom, 0, {31, 36}},               // the creator neither leaves nor lists it
      {kTheirRoom, 0, {31, 34, 36, 38}},     // a member may leave and add it
      {kLockedRoom, 0, {31, 35, 36}},        // no leaving; already frequent
      {kOtherRoom, 0, {31, 36}},             // not a member
      {kTheirRoom, 1, {31, 33, 34, 36, 37, 38}},  // pinned
      {kOwnRoom, 1, {31, 32, 33, 36}},
      {u"unknown@riduzezezozo.x", 0, {31, 36}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(MenuU(c.room) + " context " + std::to_string(c.context));
    EXPECT_TRUE(menus->ShowGroupMenu(owner.GetSafeHwnd(), c.room, c.context));
    EXPECT_EQ(Visible(menus->Menu(u"PmGroup"), {31, 32, 33, 34, 35, 36, 37, 38}), c.visible);
    menus->CloseAll();
  }
}

TEST_F(PopupMenuManagerTest, LeaveRoom_AsksFirstAndLeavesOnlyOnOk) {
  ASSERT_TRUE(menus->ShowGroupMenu(owner.GetSafeHwnd(), kTheirRoom, 0));
  Answers() = {false};
  // The result 1 says that the command was recognised, not that it was carried out: it is also
  // returned when the user cancels.
  EXPECT_EQ(menus->Dispatch(38), 1);
  EXPECT_EQ(MenuBoxTexts(), (std::vector<std::string>{"确定退出群组?"}));
  EXPECT_TRUE(RoomRequests().empty());
  Answers() = {true};
  // The menu is not shown again; the second command still acts on the room of the menu shown
  // before.
  EXPECT_EQ(menus->Dispatch(38), 1);
  // An assertion rather than an expectation, because the first element is read right after it.
  ASSERT_EQ(RoomRequests().size(), 1u);
  const std::string xml = RoomRequests()[0];
  EXPECT_NE(xml.find("<exitChatRoom>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<chatRoom jid='theirs@riduzezezozo.x'"), std::string::npos) << xml;
}

TEST_F(PopupMenuManagerTest, RemoveMember_ConfirmsByNameAndSendsTheRoomChange) {
  roomOfOwner = kOwnRoom;
  // Removal needs both parts: the member is the menu's subject, and the room comes from the window
  // the menu was opened for.
  ASSERT_TRUE(menus->ShowContactMenu(owner.GetSafeHwnd(), kMenuBob, 3));
  Answers() = {false};
  EXPECT_EQ(menus->Dispatch(20), 1);
  // The question uses the name from the directory, not the jid. It is asked before anything is
  // sent, as the empty request list below shows.
  EXPECT_EQ(MenuBoxTexts(), (std::vector<std::string>{"您是否要将鲍勃请出群组？"}));
  EXPECT_TRUE(RoomRequests().empty());
  Answers() = {true};
  EXPECT_EQ(menus->Dispatch(20), 1);
  ASSERT_EQ(RoomRequests().size(), 1u);
  const std::string xml = RoomRequests()[0];
  EXPECT_NE(xml.find("mine@riduzezezozo.x"), std::string::npos) << xml;
  EXPECT_NE(xml.find("bob@x"), std::string::npos) << xml;
  EXPECT_NE(xml.find("周会"), std::string::npos) << xml;  // the name stays
  // A window that shows no room removes nobody, and asks nothing.
  roomOfOwner.Empty();
  MenuBoxTexts().clear();
  EXPECT_EQ(menus->Dispatch(20), 1);
  EXPECT_TRUE(MenuBoxTexts().empty());
  // Still the one request from the confirmed removal above.
  EXPECT_EQ(RoomRequests().size(), 1u);
}

TEST_F(PopupMenuManagerTest, Commands_ActOnTheSubjectShownLast) {
  Frequent* frequent = Frequent::Instance();
  ASSERT_TRUE(menus->ShowContactMenu(owner.GetSafeHwnd(), kMenuBob, 0));
  // Items 17 and 18 are never visible together, yet both are answered: Dispatch goes by the id and
  // does not ask whether the item is shown. The four ids give, in order, a chat, a frequent add, a
  // frequent delete and a contact card.
  for (int id : {12, 17, 18, 19}) EXPECT_EQ(menus->Dispatch(id), 1);
  ASSERT_TRUE(menus->ShowContactMenu(owner.GetSafeHwnd(), kMe, 0));
  // The same item 19 that opened Bob's card opens the user's own profile when the subject is the
  // user.
  EXPECT_EQ(menus->Dispatch(19), 1);
  ASSERT_TRUE(menus->ShowGroupMenu(owner.GetSafeHwnd(), kTheirRoom, 0));
  for (int id : {34, 35}) EXPECT_EQ(menus->Dispatch(id), 1);
  // The frequent requests name the subject of the latest menu: Bob for the first two, the room for
  // the last two, although all went through the same manager.
  EXPECT_EQ(frequent->asked, (std::vector<std::string>{"+c bob@x", "-c bob@x",
                                                         "+r theirs@riduzezezozo.x",
                                                         "-r theirs@riduzezezozo.x"}));
  EXPECT_EQ(opened, (std::vector<std::string>{"chat bob@x", "card bob@x", "profile"}));
  ASSERT_TRUE(menus->ShowPublicMenu(owner.GetSafeHwnd(), u"news@wypublic.x", 1, false));
  EXPECT_EQ(menus->Dispatch(93), 1);
  EXPECT_EQ(opened.back(), "locate news");
  EXPECT_EQ(menus->Dispatch(81), 0);  // no module answers it in this build
}

TEST_F(PopupMenuManagerTest, CallItems_DialTheNumberAfterTheLabel) {
  ASSERT_TRUE(menus->ShowContactMenu(owner.GetSafeHwnd(), kMenuBob, 0));
  // Item 26 is the second voice line, so "010-2" shows that the id picks the right one of two
  // numbers of the same kind. The hyphen is passed on unchanged.
  for (int id : {22, 24, 26}) EXPECT_EQ(menus->Dispatch(id), 1);
  EXPECT_EQ(Calls::Instance()->dialled, (std::vector<std::string>{"8002", "6002", "010-2"}));
}

TEST_F(PopupMenuManagerTest, PublicMenu_LocateOnlyForAccountsTheUserAdministers) {
  PublicAccountInfo news;
  news.Jid = u"news@wypublic.x";
  news.Admins = {kMe};
  PublicAccountInfo hr;
  hr.Jid = u"hr@wypublic.x";
  hr.Admins = {kMenuBob};
  // The user administers the first account only. That alone brings item 93 in context 0, while the
  // other account gets 91 and 94 in context 1 and never 93.
  Accounts::Instance()->list = {news, hr};
  EXPECT_TRUE(menus->ShowPublicMenu(owner.GetSafeHwnd(), u"news@wypublic.x", 0, false));
  EXPECT_EQ(Visible(menus->Menu(u"PmPublic"), {91, 92, 93, 94, 95}), (std::set<int>{93}));
  menus->CloseAll();
  EXPECT_TRUE(menus->ShowPublicMenu(owner.GetSafeHwnd(), u"hr@wypublic.x", 1, false));
  EXPECT_EQ(Visible(menus->Menu(u"PmPublic"), {91, 92, 93, 94, 95}), (std::set<int>{91, 94}));
  menus->CloseAll();
  // Someone else's account outside the recent list: nothing offered, no menu.
  EXPECT_FALSE(menus->ShowPublicMenu(owner.GetSafeHwnd(), u"hr@wypublic.x", 0, false));
}

// The status menu (tray, own status dot) marks the status the user is in, and only it.
TEST_F(PopupMenuManagerTest, StatusMenu_MarksTheCurrentStatus) {
  struct Case {
    const char* name;
    int connected;
    bool online;  // 上线 marked, else 离线
  } cases[] = {{"connected", 1, true}, {"connection lost or gone off-line", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the menu is shown, since the marks are expected to match the session at that
    // moment.
    FakeUserSession::Instance()->connected = c.connected;
    ASSERT_TRUE(menus->ShowTrayMenu(owner.GetSafeHwnd(), true));
    ISkinMenu* tray = menus->Menu(u"PmTray");
    EXPECT_EQ(DuiIsMenuItemChecked(tray, 1), c.online);
    EXPECT_EQ(DuiIsMenuItemChecked(tray, 2), !c.online);
    // The remaining status items must stay unmarked in both cases, so a mark left behind by the
    // previous case would be caught.
    for (int other : {3, 4, 5}) EXPECT_FALSE(DuiIsMenuItemChecked(tray, other)) << other;
    if (!c.online) {
      QDir().mkpath(ZALVO_SCREENSHOT_DIR);
      // The cast relies on a skin menu being a QMenu underneath, and is needed to place and draw
      // it through Qt.
      auto* menu = reinterpret_cast<QMenu*>(tray);
      // popup returns at once, where exec would block the test until the menu was closed.
      menu->popup(QPoint(80, 80));
      // Extra rounds give the menu time to be laid out and painted before it is grabbed.
      for (int i = 0; i < 20; ++i) Pump();
      EXPECT_TRUE(menu->grab().save(ZALVO_SCREENSHOT_DIR "/status_menu_offline.png"));
    }
    menus->CloseAll();
  }
}

// The menu as the user sees it, with its call submenu opened (drawn through X under
// xvfb-run; offscreen it is the menu alone).
TEST_F(PopupMenuManagerTest, Screenshot_ContactMenuWithCallItems) {
  owner.MoveWindow(40, 40, 360, 300);
  // The owner is shown so that it appears behind the menus when the whole screen is grabbed.
  owner.ShowWindow(SW_SHOW);
  ASSERT_TRUE(menus->ShowContactMenu(owner.GetSafeHwnd(), kMenuBob, 1));
  auto* menu = reinterpret_cast<QMenu*>(Contacts());
  menu->popup(QPoint(80, 80));
  // Pumped before the geometry is read, so that the submenu is placed against the menu's settled
  // position.
  Pump();
  auto* calls = reinterpret_cast<QMenu*>(CallItems());
  // The geometry of a top-level menu is in screen coordinates, which is what popup expects; the
  // submenu opens at the menu's right edge.
  calls->popup(menu->geometry().topRight());
  for (int i = 0; i < 20; ++i) Pump();
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  const QString path = ZALVO_SCREENSHOT_DIR "/contact_menu.png";
  QImage image;
  if (QGuiApplication::platformName() == "xcb") {
    // Window 0 stands for the whole screen, which is the way to get both menus into one picture.
    // The copy cuts out the top left 560 by 480 pixels, enough for menus opened at 80, 80.
    image = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(0, 0, 560, 480);
  } else {
    // grab draws this one widget without its submenu, and works on platforms where the screen
    // cannot be captured.
    image = menu->grab().toImage();
  }
  ASSERT_TRUE(image.save(path));
  EXPECT_TRUE(menu->isVisible());
  // Matters mainly for the grabbed menu, where a menu without items would be very low; the cut-out
  // from the screen is 480 high in any case.
  EXPECT_GT(image.height(), 100);
  // The submenu was opened by hand and is closed the same way; the contact menu itself is left to
  // CloseAll in TearDown.
  calls->close();
}

}  // namespace
