// Common conversations: the requests and pushes of the protocol layer, the sorted
// list the controller keeps (and the login event it reports whatever the answer),
// and "CmnConv.db".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/pinyin/CHz2Py.h"
#include "im/cmnconv/CCtrl_CmnConversation.h"
#include "im/cmnconv/CProto_CmnConversation.h"
#include "im/cmnconv/CStorage_CmnConversation.h"
#include "im/cmnconv/NameLess.h"
#include "org/group/ChatRoomRecords.h"
#include "org/group/ICtrl_Group.h"
#include "platform/base/TextConv.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/org/search/SearchFakes.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"

namespace {

// Drives the controller and protocol layer through their real module interfaces, while the XMPP
// client, session, directory and room controller are fakes that the tests script. A test loads the
// list by running the login job and answering its query, then pushes server events or fires room
// and directory signals, and compares the list, read back as "kind name" strings, with the
// expected order. Signals and completions land in a recorder owned by the fixture. The store is
// tested apart from all this, on a database in its own temporary folder.
std::string U(const CString& s) { return CStringToUtf8(s); }

// Rooms from memory; GetGroups answers at once or when the test says.
class FakeGroups : public ICtrl_Group, public ModuleBase<FakeGroups> {
 public:
  std::vector<GroupInfo> rooms;
  bool holdAnswers = false;
  struct Held {
    std::vector<CString> jids;
    ResultDelegate callback;
    AsyContext* context;
  };
  std::vector<Held> held;

  void CreateChatRoom(const CString&, const CString&, const std::vector<CString>&, bool) override {}
  void UpdateChatRoom(const ChatRoomUpdate&) override {}
  void ExitChatRoom(const CString&) override {}
  void DelChatRoom(const CString&) override {}
  void ApplyAdmin(const CString&) override {}
  void GiveUpAdmin(const CString&) override {}
  int GetGroup(const CString&, GroupInfo&, const ResultDelegate&, AsyContext*) override {
    return 0;
  }
  void GetGroups(const std::vector<CString>& jids, const ResultDelegate& callback,
                 AsyContext* context) override {
    // Queued even when the answer follows at once, so the immediate and the held case share one
    // path through AnswerHeld.
    held.push_back({jids, callback, context});
    if (!holdAnswers) AnswerHeld();
  }
  void RefreshGroup(const CString&, const ResultDelegate&, AsyContext*) override {}
  void AnswerHeld() {
    // The queue is moved out first: a callback that calls GetGroups again then appends to held and
    // not to the vector being walked.
    auto all = std::move(held);
    held.clear();
    for (Held& h : all) {
      GroupsResult result;
      // Rooms come back in the order of the jids asked for; a jid with no known room adds nothing
      // and is no error.
      for (const CString& jid : h.jids)
        for (const GroupInfo& r : rooms)
          if (r.Id == jid) result.Rooms.push_back(r);
      // The result lives on this stack frame, so a callback must take what it needs before it
      // returns.
      h.callback(h.context, &result);
      // The context is freed here after the callback has run; a callback must neither delete nor
      // keep it.
      delete h.context;
    }
  }
};

struct Fired {
  std::vector<std::string> log;
  std::vector<int> codes;
  // Only the numbers of contacts and rooms are logged: one contact and two rooms give "added 1/2".
  void Added(std::vector<CString> c, std::vector<CString> r) {
    log.push_back("added " + std::to_string(c.size()) + "/" + std::to_string(r.size()));
  }
  void Deleted(std::vector<CString> c, std::vector<CString> r) {
    log.push_back("deleted " + std::to_string(c.size()) + "/" + std::to_string(r.size()));
  }
  void Done(AsyContext* context, void* code) {
    // The cast holds because this handler is passed only to the controller's add and delete
    // requests, whose context carries the conversation's jid.
    auto* conv = static_cast<CCtrl_CmnConversation::ConvContext*>(context);
    log.push_back("done " + U(conv->Jid));
    codes.push_back(*static_cast<int*>(code));
  }
};

class CmnConvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetInstallRoot(Utf8ToCString(ZALVO_BUILD_INSTALL_ROOT));
    ModuleRegistry::ResetForTests();
    RegisterModule<IHz2Py, CHz2Py>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    FakeRuvClient::Instance()->connected = 1;
    RegisterModule<ICtrl_Group, FakeGroups>();
    RegisterModule<ICtrl_CmnConversation, CCtrl_CmnConversation>();
    RegisterModule<IProto_CmnConversation, CProto_CmnConversation>();
    RegisterModule<ICtrl_Org, FakeOrg>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    InitAllModules();
    // Taken by reference, so the assignments below change the session's own data. The domain shows
    // up again in the service address that requests go to, and the bare jid tells the user's own
    // leaving of a room from another member's.
    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.Domain = u"example.org";
    login.BareJid = u"me@example.org";
    client = FakeRuvClient::Instance();
    session = FakeUserSession::Instance();
    ctrl = CCtrl_CmnConversation::Instance();
    groups = FakeGroups::Instance();
    // The delegates point into the fixture, which outlives the modules because TearDown takes
    // those down first.
    ctrl->OnTopAdded.Connect(MakeDelegate(&fired, &Fired::Added));
    ctrl->OnTopDeleted.Connect(MakeDelegate(&fired, &Fired::Deleted));
    Member("li@example.org", "李雷");        // LL
    Member("han@example.org", "韩梅梅");     // HMM
    Member("an@example.org", "安娜");        // AN
    Room("r1@rooms.example.org", "项目群");  // XMQ
    Room("r2@rooms.example.org", "周报");    // ZB
  }
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  void Member(const char* jid, const char* name) {
    OrgMember m;
    m.SetId(Utf8ToCString(jid));
    m.SetNickName(Utf8ToCString(name));
    FakeOrg::Instance()->tree.AddMember(m);
  }
  void Room(const char* jid, const char* subject) {
    GroupInfo r;
    r.Id = Utf8ToCString(jid);
    r.Subject = Utf8ToCString(subject);
    groups->rooms.push_back(r);
  }
  // By default the event comes from the service address of the login domain; a test passes another
  // sender to show that the same event is then ignored.
  void Push(const std::string& event, const std::string& from = "wyprivatecontact.example.org") {
    client->Deliver("<message type='normal' from='" + from +
                    "'><wyEvent xmlns='http://zalvo.invalid/ruv/topContact'>" + event +
                    "</wyEvent></message>");
  }
  // Runs the login job and answers its query with the payload ("" : an error).
  void Load(const std::string& payload) {
    session->RunJobs(kLoginGraph);
    const int i = client->Find("<queryTopContact/>");
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with whatever
    // list there is.
    ASSERT_GE(i, 0);
    if (payload.empty()) {
      client->AnswerError(i);
    } else {
      client->AnswerResult(i, payload);
    }
  }
  std::vector<std::string> List() {
    std::vector<TopItem> items;
    ctrl->GetTopList(items);
    std::vector<std::string> out;
    // Kind is 1 for a room and 0 for a contact.
    for (const TopItem& t : items) out.push_back(std::to_string(t.Kind) + " " + U(t.Name));
    return out;
  }

  FakeRuvClient* client = nullptr;
  FakeUserSession* session = nullptr;
  CCtrl_CmnConversation* ctrl = nullptr;
  FakeGroups* groups = nullptr;
  Fired fired;
};

// The contacts stand in reverse order of their initials and the room comes last, so a list left in
// payload order fails the tests.
const char kTwoContactsOneRoom[] =
    "<queryTopContact><topContact jid='li@example.org'/><topContact jid='an@example.org'/>"
    "<topChatRoom jid='r1@rooms.example.org'/></queryTopContact>";

// Rooms stand before contacts whatever their initials: xmq comes ahead of an and ll.
TEST_F(CmnConvTest, Load_TwoContactsOneRoom_RoomFirstThenByInitials) {
  Load(kTwoContactsOneRoom);
  EXPECT_EQ(List(), (std::vector<std::string>{"1 项目群", "0 安娜", "0 李雷"}));
  EXPECT_TRUE(session->Reported(kDataCommonConversations));
  const auto& entries = ctrl->Entries();
  // Entry 1 is the first contact after the room; its initials are kept in lower case.
  EXPECT_EQ(U(entries[1].Initials), "an");
  EXPECT_EQ(entries[1].HasInitials, 1);
}

// Contacts get their names from the directory and one missing there gives no entry, so a query
// made before the directory is up to date could lose contacts.
TEST_F(CmnConvTest, Load_WaitsForTheDirectoryUpdate) {
  session->StartLogin();
  EXPECT_EQ(client->Find("<queryTopContact/>"), -1);
  session->DataPrePared(kDataDirectoryUpdated);
  EXPECT_GE(client->Find("<queryTopContact/>"), 0);
}

TEST_F(CmnConvTest, Load_ErrorAnswer_ReportsEventAndKeepsTheList) {
  Load(kTwoContactsOneRoom);
  // The first load has already reported the event; without clearing, the check below would pass on
  // that old report.
  session->events.clear();
  Load("");
  EXPECT_TRUE(session->Reported(kDataCommonConversations));
  EXPECT_EQ(List(), (std::vector<std::string>{"1 项目群", "0 安娜", "0 李雷"}));
}

TEST_F(CmnConvTest, Load_TimeOut_ReportsEvent) {
  session->RunJobs(kLoginGraph);
  const int i = client->Find("<queryTopContact/>");
  ASSERT_GE(i, 0);
  EXPECT_EQ(client->iqs[i].timeoutMs, 40000);
  client->TimeOut(i);
  EXPECT_TRUE(session->Reported(kDataCommonConversations));
  EXPECT_TRUE(List().empty());
}

// The query is answered here but the room look-up is not. The event has to wait for both, or the
// login would go on with a list that still lacks its rooms.
TEST_F(CmnConvTest, Load_EventOnlyAfterTheRoomsAnswered) {
  groups->holdAnswers = true;
  Load(kTwoContactsOneRoom);
  EXPECT_FALSE(session->Reported(kDataCommonConversations));
  groups->AnswerHeld();
  EXPECT_TRUE(session->Reported(kDataCommonConversations));
}

// The unknown jid comes first in the payload, which also shows that it does not stop the contacts
// after it from being added.
TEST_F(CmnConvTest, Load_UnknownContact_GivesNoEntry) {
  Load(
      "<queryTopContact><topContact jid='gone@example.org'/><topContact jid='li@example.org'/>"
      "</queryTopContact>");
  EXPECT_EQ(List(), (std::vector<std::string>{"0 李雷"}));
}

TEST_F(CmnConvTest, NameLess_Table) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // Case is ignored: "ab" and "AB" are less in neither direction, so a sort treats them as equal,
  // and "B" is not before "a" although its code is lower. A prefix comes before the longer name, a
  // digit before the underscore, and Latin letters before Chinese characters.
  const Case cases[] = {
      {"A1", "A_", true},  {"A_", "A1", false}, {"AB", "ABC", true}, {"ABC", "AB", false},
      {"ab", "AB", false}, {"AB", "ab", false}, {"ab", "AC", true},  {"", "A", true},
      {"Z", "张", true},   {"B", "a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NameLess(Utf8ToCString(c.a), Utf8ToCString(c.b)), c.less) << c.a << " < " << c.b;
}

TEST_F(CmnConvTest, PushedAddition_MergedSortedAndAnnounced) {
  Load(kTwoContactsOneRoom);
  Push(
      "<addTopContacts><topContact jid='han@example.org'/>"
      "<topChatRoom jid='r2@rooms.example.org'/></addTopContacts>");
  EXPECT_EQ(List(),
            (std::vector<std::string>{"1 项目群", "1 周报", "0 安娜", "0 韩梅梅", "0 李雷"}));
  // One push gives one signal carrying both kinds. The log holds nothing else, so the initial load
  // is not announced as an addition.
  EXPECT_EQ(fired.log, (std::vector<std::string>{"added 1/1"}));
}

TEST_F(CmnConvTest, PushedRemoval_RemovesEveryEqualEntry) {
  Load(kTwoContactsOneRoom);
  Push("<addTopContacts><topContact jid='li@example.org'/></addTopContacts>");
  // The pushed contact was in the list already and is added a second time, giving four entries;
  // without that duplicate the removal below would prove little.
  ASSERT_EQ(List().size(), 4u);
  Push("<deleteTopContacts><topContact jid='li@example.org'/></deleteTopContacts>");
  EXPECT_EQ(List(), (std::vector<std::string>{"1 项目群", "0 安娜"}));
  // The signal counts the jids pushed, not the entries removed: two entries went, yet it says one
  // contact.
  EXPECT_EQ(fired.log.back(), "deleted 1/0");
}

TEST_F(CmnConvTest, Push_FromAnotherUser_Ignored) {
  Load(kTwoContactsOneRoom);
  // The event is well formed and names a room that is in the list, so the sender alone makes it
  // ignored.
  Push("<deleteTopContacts><topChatRoom jid='r1@rooms.example.org'/></deleteTopContacts>",
       "mallory@example.org/uc");
  EXPECT_EQ(List().size(), 3u);
  EXPECT_TRUE(fired.log.empty());
}

TEST_F(CmnConvTest, UpdateChatRoom_SubjectUnchanged_ListUntouched) {
  Load(kTwoContactsOneRoom);
  ChatRoomUpdateEvent same;
  same.RoomJid = u"r1@rooms.example.org";
  same.OldSubject = same.Subject = u"项目群";
  groups->OnUpdateChatRoom.Fire(&same);
  EXPECT_EQ(List(), (std::vector<std::string>{"1 项目群", "0 安娜", "0 李雷"}));
  // The copy keeps the old subject, so now the two subjects differ and the entry takes the new
  // name.
  ChatRoomUpdateEvent renamed = same;
  renamed.Subject = u"新名字";
  groups->OnUpdateChatRoom.Fire(&renamed);
  EXPECT_EQ(List().front(), "1 新名字");
}

TEST_F(CmnConvTest, MemberRenamed_EntryRenamedAndResorted) {
  Load(kTwoContactsOneRoom);
  OrgMember renamed = *FakeOrg::Instance()->tree.GetMember(u"li@example.org");
  renamed.SetNickName(u"艾伦");  // AL: before AN
  // The tree is changed before the signal fires, because the signal carries only the jid and the
  // new name has to be looked up.
  FakeOrg::Instance()->tree.UpdateMember(renamed);
  FakeOrg::Instance()->OnMemberUpdated.Fire(u"li@example.org");
  EXPECT_EQ(List(), (std::vector<std::string>{"1 项目群", "0 艾伦", "0 安娜"}));
}

TEST_F(CmnConvTest, LeftOrRemovedFromRoom_RoomEntryRemoved) {
  Load(kTwoContactsOneRoom);
  // The event names who left: another member's leaving keeps the room in the list, the user's own
  // removes it.
  ChatRoomEvent other{u"li@example.org", u"r1@rooms.example.org", 0};
  groups->OnExitChatRoom.Fire(&other);
  EXPECT_EQ(List().size(), 3u);
  ChatRoomEvent mine{u"me@example.org", u"r1@rooms.example.org", 0};
  groups->OnExitChatRoom.Fire(&mine);
  EXPECT_EQ(List().size(), 2u);
  Push("<addTopContacts><topChatRoom jid='r2@rooms.example.org'/></addTopContacts>");
  // The first argument here is not the user, unlike in the exit event above; the room goes all the
  // same.
  groups->OnRemoveChatRoom.Fire(u"admin@example.org", u"r2@rooms.example.org");
  EXPECT_EQ(List(), (std::vector<std::string>{"0 安娜", "0 李雷"}));
}

TEST_F(CmnConvTest, AddAndDelete_RequestPayloadsAndCompletion) {
  // Nothing was loaded, so the request goes out even for a room that is not in the list.
  ctrl->DeleteTopChatRoom(u"r1@rooms.example.org", MakeDelegate(&fired, &Fired::Done));
  const int i = client->Find("deleteTopContacts");
  ASSERT_GE(i, 0);
  // The contact part and the room part are joined by a blank that stays when one is empty: before
  // the room here, after the contact in the addition below.
  EXPECT_NE(
      client->iqs[i].xml.find(
          "<deleteTopContacts> <topChatRoom jid='r1@rooms.example.org'/></deleteTopContacts>"),
      std::string::npos)
      << client->iqs[i].xml;
  EXPECT_NE(client->iqs[i].xml.find("to='wyprivatecontact.example.org'"), std::string::npos);
  EXPECT_NE(client->iqs[i].xml.find("http://zalvo.invalid/ruv/topContact"), std::string::npos);
  client->AnswerResult(i, "");
  ctrl->AddTopContact(u"han@example.org", MakeDelegate(&fired, &Fired::Done));
  const int j = client->Find("addTopContacts");
  ASSERT_GE(j, 0);
  EXPECT_NE(client->iqs[j].xml.find("<addTopContacts><topContact jid='han@example.org'/> "
                                    "</addTopContacts>"),
            std::string::npos);
  client->AnswerError(j);
  // A result completes with 0 and an error with -1, in the order the answers came.
  EXPECT_EQ(fired.codes, (std::vector<int>{0, -1}));
  EXPECT_EQ(fired.log,
            (std::vector<std::string>{"done r1@rooms.example.org", "done han@example.org"}));
  EXPECT_TRUE(List().empty()) << "the list follows the pushes, not the answers";
}

class CmnConvStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zalvo-cmnconv-XXXXXX").string();
    // mkdtemp replaces the six X in the buffer itself, hence the writable string, and gives each
    // test a folder of its own.
    dir = mkdtemp(pattern.data());
    SetInstallRoot(Utf8ToCString(dir));
  }
  void TearDown() override {
    // Closed before the folder is deleted, so the database is not removed while open; this also
    // runs for a store that was never opened.
    store.Close();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  CStorage_CmnConversation store;
};

TEST_F(CmnConvStoreTest, LoadAndSave_Closed_MinusOne) {
  // The contact put in beforehand shows that Load empties its output even when it fails.
  std::vector<CString> contacts{u"x"}, rooms;
  EXPECT_EQ(store.Load(contacts, rooms), -1);
  EXPECT_TRUE(contacts.empty());
  EXPECT_EQ(store.Save({u"a"}, {}), -1);
}

TEST_F(CmnConvStoreTest, Save_ReplacesEveryRow_LoadReadsThemBack) {
  ASSERT_EQ(store.OpenFile(Utf8ToCString(dir + "/CmnConv.db")), 1);
  EXPECT_EQ(store.Save({u"a@x", u"b@x"}, {u"r@x"}), 1);
  EXPECT_EQ(store.Save({u"c@x"}, {u"r2@x", u"r3@x"}), 1);
  EXPECT_EQ(store.Save({}, {}), 1);  // nothing to write: the rows stay
  // Reopening makes Load read what reached the file, not what the first connection may still hold.
  store.Close();
  ASSERT_EQ(store.OpenFile(Utf8ToCString(dir + "/CmnConv.db")), 1);
  std::vector<CString> contacts, rooms;
  EXPECT_EQ(store.Load(contacts, rooms), 1);
  EXPECT_EQ(contacts, (std::vector<CString>{u"c@x"}));
  EXPECT_EQ(rooms, (std::vector<CString>{u"r2@x", u"r3@x"}));
}

}  // namespace
