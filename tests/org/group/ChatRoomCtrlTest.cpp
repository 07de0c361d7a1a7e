// The chat-room controller over the real protocol layer (scripted server answers)
// and the real store in a temporary folder.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <QTemporaryDir>

#include "core/module/ModuleRegistry.h"
#include "org/group/CCtrl_Group.h"
#include "org/group/CProto_Group.h"
#include "org/group/CStorage_Group.h"
#include "platform/base/TextConv.h"
#include "session/proto/StanzaHeader.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/FakeRuvClient.h"

namespace {

// Push() uses this namespace and the sender below as its defaults. The sender lies under the login
// domain set in SetUp, which is what lets a push through.
const std::string kNs = "http://zalvo.invalid/ruv/chatRoom";
const std::string kService = "riduzezezozo.example.org";

// Copies what each callback points to, so a test can look at the values after the callback has
// returned.
struct Callbacks {
  std::vector<GroupResult> group;
  std::vector<GroupsResult> groups;
  std::vector<ChatRoomUpdateEvent> updates;
  int removes = 0;
  void Group(AsyContext*, void* r) { group.push_back(*static_cast<GroupResult*>(r)); }
  void Groups(AsyContext*, void* r) { groups.push_back(*static_cast<GroupsResult*>(r)); }
  void Update(ChatRoomUpdateEvent* e) { updates.push_back(*e); }
  void Remove(CString, CString) { ++removes; }
};

class ChatRoomCtrlTest : public ::testing::Test {
 protected:
  // The order counts: modules are registered before InitAllModules, the user folder is set before
  // the store opens, and the delegates are connected before a test pushes anything.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The registry is shared by the whole process, so it is emptied here and in TearDown to keep
    // one test's modules out of the next.
    ModuleRegistry::ResetForTests();
    RegisterModule<IRuvClient, FakeRuvClient>();
    FakeRuvClient::Instance()->connected = 1;
    RegisterModule<ICtrl_Group, CCtrl_Group>();
    RegisterModule<IProto_Group, CProto_Group>();
    RegisterModule<IStorage_Group, CStorage_Group>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    FakeUserSession::Instance()->connected = 1;
    RegisterModule<IData_UserSession, CData_UserSession>();
    InitAllModules();
    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.Domain = u"example.org";
    // Alice is the signed-in user, the member that a missing or deleted room loses in the tests
    // below.
    login.BareJid = u"alice@example.org";
    const CString folder = Utf8ToCString(dir.path().toStdString() + "/");
    // The lambda holds its own copy of the path, as the local variable is gone once SetUp returns.
    CStorage_Group::Instance()->SetUserFolder([folder] { return folder; });
    ASSERT_EQ(CStorage_Group::Instance()->Open(), 1);
    client = FakeRuvClient::Instance();
    ctrl = CCtrl_Group::Instance();
    store = CStorage_Group::Instance();
    ctrl->OnUpdateChatRoom.Connect(MakeDelegate(&cb, &Callbacks::Update));
    ctrl->OnRemoveChatRoom.Connect(MakeDelegate(&cb, &Callbacks::Remove));
  }
  // This runs before the fixture's members are destroyed, so the modules shut down while cb and
  // the temporary folder still exist.
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // Feeds a complete message stanza in at the client's OnMsg event, so it passes the protocol
  // layer's sender check before it reaches the controller and the store. Tests check the outcome
  // as soon as this returns.
  void Push(const std::string& event, const std::string& from = kService) {
    const std::string xml = "<message type='normal' from='" + from +
                            "' to='alice@example.org/uc'><wyEvent xmlns='" + kNs + "'>" + event +
                            "</wyEvent></message>";
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    StanzaHeader header;
    ParseStanzaHeader(doc.RootElement(), header);
    const CString text = Utf8ToCString(xml);
    // The header, the element and the text are locals of this function, so the pointers are good
    // only while Fire runs.
    client->OnMsg.Fire(&header, doc.RootElement(), &text);
  }
  // The subject "old", the date 100 and both rights set to 1 are the starting values that tests
  // compare with after a push.
  static GroupInfo Stored(const CString& id, std::vector<CString> members, CString admin = {}) {
    GroupInfo r;
    r.Id = id;
    r.Subject = u"old";
    r.ModifyDate = 100;
    r.CanInvite = 1;
    r.CanExit = 1;
    r.AdminId = admin;
    r.Members = std::move(members);
    return r;
  }
  ResultDelegate GroupCb() { return MakeDelegate(&cb, &Callbacks::Group); }

  QTemporaryDir dir;
  FakeRuvClient* client = nullptr;
  CCtrl_Group* ctrl = nullptr;
  CStorage_Group* store = nullptr;
  Callbacks cb;
};

TEST_F(ChatRoomCtrlTest, GetGroup_AsksOncePerConnectionAndSavesTheFullRecord) {
  GroupInfo out;
  // 0 means nothing is stored yet. The second call finds the room already asked for, so only one
  // IQ goes out.
  EXPECT_EQ(ctrl->GetGroup(u"r@x", out, GroupCb(), nullptr), 0);
  EXPECT_EQ(ctrl->GetGroup(u"r@x", out, GroupCb(), nullptr), 0);
  ASSERT_EQ(client->iqs.size(), 1u);
  // The first argument is the position of the request in client->iqs. One answer brings one
  // callback, although GetGroup was called twice.
  client->AnswerResult(0,
                       "<getById><chatRoom jid='r@x'><subject>S</subject><users><user "
                       "jid='alice@example.org'/></users></chatRoom></getById>");
  ASSERT_EQ(cb.group.size(), 1u);
  EXPECT_EQ(cb.group[0].Removed, 0);
  EXPECT_EQ(ctrl->GetGroup(u"r@x", out, GroupCb(), nullptr), 1);  // now stored
  EXPECT_EQ(out.Subject, u"S");
  EXPECT_EQ(client->iqs.size(), 1u);
  // A lost connection forgets which rooms were asked for, so the next GetGroup sends a second IQ
  // even though the room is stored.
  FakeUserSession::Instance()->OnDisConnect.Fire(1);
  ctrl->GetGroup(u"r@x", out, GroupCb(), nullptr);
  EXPECT_EQ(client->iqs.size(), 2u);
}

TEST_F(ChatRoomCtrlTest, GetGroup_FailureAllowsAskingAgainAndUnchangedMakesNoCallback) {
  GroupInfo out;
  ctrl->GetGroup(u"r@x", out, GroupCb(), nullptr);
  client->AnswerError(0);
  // A failed request must drop its mark, or the room could not be asked for again on this
  // connection.
  EXPECT_FALSE(ctrl->IsRequested(u"r@x"));
  ctrl->GetGroup(u"r@x", out, GroupCb(), nullptr);
  // A chatRoom element with nothing inside means the record has not changed. The empty list
  // checked next covers both the error and this answer.
  client->AnswerResult(1, "<getById><chatRoom jid='r@x'/></getById>");
  EXPECT_TRUE(cb.group.empty());
  ctrl->RefreshGroup(u"r@x", GroupCb(), nullptr);  // always asks, with time 0
  // Two GetGroup calls plus the refresh make three. The refresh goes out although the room was
  // already asked for.
  EXPECT_EQ(client->iqs.size(), 3u);
}

TEST_F(ChatRoomCtrlTest, GetGroup_MissingRoomTakesTheUserOut) {
  store->SaveRoom(Stored(u"r@x", {u"alice@example.org", u"bob@example.org"}));
  GroupInfo out;
  EXPECT_EQ(ctrl->GetGroup(u"r@x", out, GroupCb(), nullptr), 1);
  // The answer does not name r@x, which counts as missing. GetGroup had returned 1 from the store
  // and still asked, so the stored copy gets corrected: alice goes, bob and the record stay.
  client->AnswerResult(0, "<getById/>");
  ASSERT_EQ(cb.group.size(), 1u);
  EXPECT_EQ(cb.group[0].Removed, 1);
  EXPECT_EQ(cb.group[0].Room.Members, std::vector<CString>{u"bob@example.org"});
  store->GetRoom(u"r@x", out);
  EXPECT_EQ(out.Members, std::vector<CString>{u"bob@example.org"});
}

// Starts with alice and bob, bob being the admin. Removing bob also clears AdminId, and of the two
// invited only carol is added, since alice is already a member.
TEST_F(ChatRoomCtrlTest, UpdatePush_FillsOldFieldsRemovesAdminAndInvitesOnce) {
  store->SaveRoom(Stored(u"r@x", {u"alice@example.org", u"bob@example.org"}, u"bob@example.org"));
  Push("<updateChatRoom><operator jid='alice@example.org/uc'/><chatRoom jid='r@x'><subject>new"
       "</subject><removeUsers><user jid='bob@example.org'/></removeUsers><inviteUsers><user "
       "jid='carol@example.org'/><user jid='alice@example.org'/></inviteUsers></chatRoom>"
       "</updateChatRoom>");
  ASSERT_EQ(cb.updates.size(), 1u);
  // The push carries only new values. The old ones are filled in from the stored record, so they
  // must be read before it is overwritten.
  EXPECT_EQ(cb.updates[0].OldSubject, u"old");
  EXPECT_EQ(cb.updates[0].OldCanExit, 1);
  GroupInfo out;
  ASSERT_EQ(store->GetRoom(u"r@x", out), 1);
  EXPECT_EQ(out.Subject, u"new");
  EXPECT_TRUE(out.AdminId.IsEmpty());
  EXPECT_EQ(out.Members, (std::vector<CString>{u"alice@example.org", u"carol@example.org"}));
}

TEST_F(ChatRoomCtrlTest, CreatePushTwice_StoresTheRoomOnce) {
  const std::string create =
      "<createChatRoom><operator jid='bob@example.org/uc'/><chatRoom jid='r@x'><subject>S"
      "</subject><users><user jid='bob@example.org'/><user jid='alice@example.org'/></users>"
      "</chatRoom></createChatRoom>";
  Push(create);
  // The same push may come again; it must add neither a second room nor repeated members.
  Push(create);
  std::vector<GroupInfo> all;
  store->GetAllRooms(all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Members.size(), 2u);
}

TEST_F(ChatRoomCtrlTest, ExitDelAndRemovePushes_KeepTheRoomStored) {
  store->SaveRoom(Stored(u"r@x", {u"alice@example.org", u"bob@example.org"}, u"bob@example.org"));
  // The operator has a resource, "/uc", while members are stored as bare JIDs, so it must be cut
  // off before bob can be found. As bob was the admin, AdminId is cleared too.
  Push("<exitChatRoom><operator jid='bob@example.org/uc'/><chatRoom jid='r@x'><modificationDate>"
       "2024-01-01T00:00:00.000Z</modificationDate></chatRoom></exitChatRoom>");
  GroupInfo out;
  store->GetRoom(u"r@x", out);
  EXPECT_TRUE(out.AdminId.IsEmpty());
  EXPECT_EQ(out.Members, std::vector<CString>{u"alice@example.org"});
  // 2024-01-01T00:00:00Z in seconds since 1970, taken from the push in place of the stored 100.
  EXPECT_EQ(out.ModifyDate, 1704067200);
  // Bob left in the step before, so taking alice out leaves no members.
  Push("<delChatRoom><operator jid='bob@example.org'/><chatRoom jid='r@x'/></delChatRoom>");
  ASSERT_EQ(store->GetRoom(u"r@x", out), 1);  // still found, without the user
  EXPECT_TRUE(out.Members.empty());
  // A push for a room that is not stored is only passed on.
  Push("<removeChatRoom><operator jid='bob@example.org'/><chatRoom jid='n@x'/></removeChatRoom>");
  EXPECT_EQ(cb.removes, 1);
  EXPECT_EQ(store->GetRoom(u"n@x", out), 0);
}

// Apart from its room, the event has the same form as the one accepted in the test above. Only the
// sender differs, and that alone must stop it before the store or the callback is reached.
TEST_F(ChatRoomCtrlTest, ForgedRemovePushFromAUser_LeavesTheRoomAlone) {
  store->SaveRoom(Stored(u"r@x", {u"alice@example.org", u"bob@example.org"}));
  Push("<removeChatRoom><operator jid='bob@example.org'/><chatRoom jid='r@x'/></removeChatRoom>",
       "bob@example.org/uc");
  GroupInfo out;
  store->GetRoom(u"r@x", out);
  EXPECT_EQ(out.Members.size(), 2u);
  EXPECT_EQ(cb.removes, 0);
}

TEST_F(ChatRoomCtrlTest, GetGroups_CallsBackWithStoredRecordsEvenAfterAnError) {
  store->SaveRoom(Stored(u"a@x", {u"alice@example.org"}));
  ctrl->GetGroups({u"a@x", u"b@x"}, MakeDelegate(&cb, &Callbacks::Groups), nullptr);
  client->AnswerError(0);
  ASSERT_EQ(cb.groups.size(), 1u);
  // b@x is neither stored nor answered, so it is left out of the result and does not appear as an
  // empty record.
  ASSERT_EQ(cb.groups[0].Rooms.size(), 1u);
  EXPECT_EQ(cb.groups[0].Rooms[0].Id, u"a@x");
}

}  // namespace
