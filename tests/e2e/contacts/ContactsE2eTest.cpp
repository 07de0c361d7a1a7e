// Chat rooms, presence and public accounts end to end against the development
// server: one client in this process, the others as separate headless programs or
// raw XMPP peers, each seeing what another user would see.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "core/module/ModuleRegistry.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/proto/CProto_Im.h"
#include "org/group/CCtrl_Group.h"
#include "org/group/CStorage_Group.h"
#include "org/publicaccount/CCtrl_PublicAccount.h"
#include "org/storage/IStorage_Org.h"
#include "org/subscribe/CCtrl_Subscribe.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/e2e/im/ImE2eSupport.h"
#include "tests/support/DevServer.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/XmppTestPeer.h"

namespace {

// The modules work with CString, while the server's control calls, the peers' output and the XML
// use UTF-8 strings; these two convert between them.
std::string U(const CString& s) { return CStringToUtf8(s); }
CString W(const std::string& s) { return Utf8ToCString(s); }

// What the modules outside this test's set report at login.
struct OtherModules {
  std::vector<int> events;
  // Reports the listed events to the session in place of modules that are not registered here. The
  // login data counts as prepared once its parts have been reported, so without these Login would
  // wait in vain.
  void OnLogin() {
    for (int e : events) GetModule<ICtrl_UserSession>()->DataPrePared(e);
  }
};

// Collects what the client's modules announce, in order of arrival and from SetUp on. Nothing is
// cleared during a test, so the tests compare sizes and positions counted from the start.
struct Seen {
  bool prepared = false;
  std::vector<GroupInfo> created;
  std::vector<std::string> removed;
  std::vector<ImMsg> messages;
  std::vector<std::string> presence;  // "jid resource show"
  std::vector<std::string> publicEvents;
  // Other graphs and values are ignored: prepared marks the login graph's completion alone, and it
  // is never set back, which suits one login per test.
  void Prepared(int graph, int value) {
    if (graph == kLoginGraph && value == 1) prepared = true;
  }
  // Stores a copy, so that the record does not depend on the pointer after the handler returns.
  void Created(CString, const GroupInfo* room) { created.push_back(*room); }
  void Removed(CString op, CString room) { removed.push_back(U(op) + " " + U(room)); }
  void Message(const ImMsg& m) { messages.push_back(m); }
  void Presence(CString jid, CString resource, CString show) {
    presence.push_back(U(jid) + " " + U(resource) + " " + U(show));
  }
  void PublicCreated(PublicAccountInfo a) { publicEvents.push_back("create " + U(a.Jid)); }
  void PublicDeleted(CString jid) { publicEvents.push_back("delete " + U(jid)); }
  // Counts messages of one session whose text is exactly the given one. A message that came twice
  // gives 2, so a test waiting for 1 does not accept a duplicate that is already in.
  int TextsIn(const CString& session, const CString& text) const {
    int n = 0;
    for (const ImMsg& m : messages) n += m.SessionId == session && m.GetTextOnly() == text;
    return n;
  }
};

// Runs one client, with all its modules, in the test process. The server is shared by the suite
// and reset before each test, while the modules and their HOME are set up anew, so no stored room
// or message carries over on the client's side.
class ContactsE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // gtest calls this once per suite. The derived fixture at the end inherits it and puts a
    // server of its own into the same static pointer, which the tear-down of the suite before has
    // cleared.
    server = new DevServer(ClientServerOptions({"alice", "bob", "carol", "mallory"}));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->Reset();
    home = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(home->isValid());
    // Set before the modules are initialised, so that what they store goes to this test's
    // directory.
    setenv("HOME", home->path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
    // A process-wide setting, which TearDown puts back.
    CProto_Im::SetReceiptTiming(100, 3000);
    // Asked here and not in a constructor, where a derived fixture's override would not yet take
    // effect.
    const ClientModules which = Modules();
    RegisterClientModules(which);
    // With the directory registered, 11, 12, 23 and 24 are left out and OtherModules reports only
    // 10 and 19; without it all six are reported.
    others.events = which.org ? std::vector<int>{10, 19} : std::vector<int>{10, 11, 12, 19, 23, 24};
    InitAllModules();
    UseServer(*server);
    session = CCtrl_UserSession::Instance();
    // The handlers are connected after the modules exist and before any test logs in, so nothing
    // announced at login is missed.
    session->OnLogin.Connect(MakeDelegate(&others, &OtherModules::OnLogin));
    session->OnDataPrepared.Connect(MakeDelegate(&seen, &Seen::Prepared));
    group = CCtrl_Group::Instance();
    group->OnCreateChatRoom.Connect(MakeDelegate(&seen, &Seen::Created));
    group->OnRemoveChatRoom.Connect(MakeDelegate(&seen, &Seen::Removed));
    CCtrl_Im::Instance()->MessageReceived.Connect(MakeDelegate(&seen, &Seen::Message));
    CCtrl_Subscribe::Instance()->OnPresence.Connect(MakeDelegate(&seen, &Seen::Presence));
    CCtrl_PublicAccount::Instance()->OnCreate.Connect(
        MakeDelegate(&seen, &Seen::PublicCreated));
    CCtrl_PublicAccount::Instance()->OnDelete.Connect(
        MakeDelegate(&seen, &Seen::PublicDeleted));
  }
  // The modules a fixture registers; a derived fixture overrides this to run the same set-up with
  // more of them.
  virtual ClientModules Modules() const { return {.im = true, .contacts = true}; }
  // Logs out only if still connected and waits for the connection to close, so that the modules
  // are taken down after the session has ended.
  void TearDown() override {
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    UninitAllModules();
    ModuleRegistry::ResetForTests();
    CProto_Im::ResetReceiptTiming();
  }
  // Logs in and returns once the login data is prepared. Messages the module held back until then
  // are fetched and added to the record, so a test finds them beside those received live.
  void Login(const char16_t* user, const char16_t* password) {
    session->Login(user, password);
    ASSERT_TRUE(WaitUntil([&] { return seen.prepared; })) << "login data not prepared";
    std::vector<ImMsg> held;
    CCtrl_Im::Instance()->TakeDeferredMessages(held);
    for (const ImMsg& m : held) seen.messages.push_back(m);
  }
  CString Jid(const std::string& user) const { return W(server->UserJid(user)); }
  // Sends a message with a single text item. The session is a JID of either kind: the tests pass a
  // room to speak to its members and a user to speak to that one alone.
  void Post(const CString& room, const CString& text) {
    ImMsg m;
    m.SessionId = room;
    m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, text}});
    CCtrl_Im::Instance()->Send(m);
  }
  // The server's member list of a room, in its order.
  std::vector<std::string> ServerMembers(const std::string& room) {
    // A room the server does not list gives an empty result, which is how the dissolving test sees
    // that it is gone.
    Json::Value rooms = server->Control("GET", "rooms")["rooms"];
    std::vector<std::string> out;
    for (const Json::Value& r : rooms)
      if (r["jid"].asString() == room)
        for (const Json::Value& m : r["members"]) out.push_back(m.asString());
    return out;
  }
  // Builds a room push as a raw stanza. Nothing is escaped, so the event has to be well-formed XML
  // and the addresses free of single quotes.
  std::string RoomPush(const std::string& to, const std::string& from, const std::string& event) {
    return "<message type='normal' from='" + from + "' to='" + to + "'><wyEvent xmlns='" +
           server->Namespace("/ruv/chatRoom") + "'>" + event + "</wyEvent></message>";
  }

  static DevServer* server;
  std::unique_ptr<QTemporaryDir> home;
  CCtrl_UserSession* session = nullptr;
  CCtrl_Group* group = nullptr;
  OtherModules others;
  Seen seen;
};
DevServer* ContactsE2eTest::server = nullptr;

// Follows one room through creation, talk and removal, seen from three clients at once: alice
// through this process's modules and store, bob and carol through the lines their programs print.
TEST_F(ContactsE2eTest, Room_ThreeMembersTalkAndARemovedMemberHearsNoMore) {
  PeerProcess bob(*server, "bob", "bob123",
                  {"--print-messages", "--print-rooms", "--room-reply", "hi from bob"});
  PeerProcess carol(*server, "carol", "carol123",
                    {"--print-messages", "--print-rooms", "--room-reply", "hi from carol"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  ASSERT_TRUE(carol.WaitReady()) << carol.Output();
  Login(u"alice", u"alice123");

  // The subject holds a non-ASCII character, so the stored copy also shows that text survives the
  // way through the server.
  group->CreateChatRoom(u"Team 一", u"", {Jid("bob"), Jid("carol")}, false);
  ASSERT_TRUE(WaitUntil([&] { return !seen.created.empty(); }));
  const GroupInfo room = seen.created.front();
  // Order matters here: the creator comes first, then the invited users as they were given. The
  // peers' lines and alice's own store must both agree with it.
  const std::string members = U(Jid("alice")) + "," + U(Jid("bob")) + "," + U(Jid("carol"));
  for (PeerProcess* peer : {&bob, &carol}) {
    const std::string line = peer->WaitForLine("room: created jid=" + U(room.Id));
    ASSERT_FALSE(line.empty()) << peer->Output();
    EXPECT_EQ(Field(line, "members"), members);
  }
  GroupInfo stored;
  ASSERT_EQ(CStorage_Group::Instance()->GetRoom(room.Id, stored), 1);
  EXPECT_EQ(U(stored.Subject), "Team 一");
  EXPECT_EQ(stored.Members, (std::vector<CString>{Jid("alice"), Jid("bob"), Jid("carol")}));

  // alice speaks; bob and carol each answer once; everyone hears everyone.
  Post(room.Id, u"hello room");
  // The answers prove that alice's message reached both peers, since they speak only in reply.
  ASSERT_TRUE(WaitUntil([&] {
    return seen.TextsIn(room.Id, u"hi from bob") == 1 && seen.TextsIn(room.Id, u"hi from carol") == 1;
  })) << bob.Output() << carol.Output();
  EXPECT_FALSE(bob.WaitForLine("text=hi from carol").empty()) << bob.Output();
  EXPECT_FALSE(carol.WaitForLine("text=hi from bob").empty()) << carol.Output();
  const std::string heard = bob.WaitForLine("text=hello room");
  EXPECT_EQ(Field(heard, "from"), U(Jid("alice")));
  EXPECT_EQ(Field(heard, "session"), U(room.Id));

  // carol is removed: she is told, bob sees the new list, and she hears no more.
  ChatRoomUpdate update;
  // The update goes out with the room's present subject, so that the removal is the one thing that
  // changes.
  update.RoomJid = room.Id;
  update.Subject = room.Subject;
  update.RemoveUsers = {Jid("carol")};
  group->UpdateChatRoom(update);
  EXPECT_FALSE(carol.WaitForLine("room: removed jid=" + U(room.Id)).empty()) << carol.Output();
  const std::string updated = bob.WaitForLine("room: updated jid=" + U(room.Id));
  EXPECT_EQ(Field(updated, "members"), U(Jid("alice")) + "," + U(Jid("bob")));
  // Alice's own store follows the server with a delay, so it is polled; the server's list is
  // compared after that.
  ASSERT_TRUE(WaitUntil([&] {
    GroupInfo r;
    return CStorage_Group::Instance()->GetRoom(room.Id, r) && r.Members.size() == 2;
  }));
  EXPECT_EQ(ServerMembers(U(room.Id)),
            (std::vector<std::string>{U(Jid("alice")), U(Jid("bob"))}));
  Post(room.Id, u"after removal");
  EXPECT_FALSE(bob.WaitForLine("text=after removal").empty()) << bob.Output();
  // The server passed the room's message on before bob had it; a message to carol
  // alone, sent after that, reaches her behind anything it passed to her.
  Post(Jid("carol"), u"to carol alone");
  ASSERT_FALSE(carol.WaitForLine("text=to carol alone").empty()) << carol.Output();
  EXPECT_EQ(carol.CountLines("text=after removal"), 0) << carol.Output();
}

// Bob is a genuine member and names alice, the owner, as operator in his pushes. Carol's client
// must go by who really sent them and not by that name.
TEST_F(ContactsE2eTest, Room_ForgedPushesFromAMemberChangeNothing) {
  Login(u"carol", u"carol123");
  // Created at the server as alice's room and pushed to carol, so her client holds a real room.
  // Without it the forged pushes would have nothing to change and the checks would prove little.
  const Json::Value made = server->Control(
      "POST", "rooms/create",
      [] {
        Json::Value b;
        b["owner"] = "alice";
        b["subject"] = "Forgery target";
        b["members"].append("bob");
        b["members"].append("carol");
        b["push"] = true;
        return b;
      }());
  const CString roomJid = W(made["rooms"][0].asString());
  ASSERT_TRUE(WaitUntil([&] { return !seen.created.empty(); }));

  XmppTestPeer bob(*server, "bob", "bob123", {.resource = "forge"});
  ASSERT_TRUE(bob.Connect());
  // The full address, with the resource of the client in this process, takes the stanzas straight
  // to that session.
  const std::string to = U(Jid("carol")) + "/uc";
  const std::string room = U(roomJid);
  // Three attempts: the first takes carol out, the second changes the subject and removes her, the
  // third deletes the room. If one were followed, the subject, the membership or the record of
  // removals would differ below.
  bob.SendRaw(RoomPush(to, bob.FullJid(),
                       "<removeChatRoom><operator jid='" + U(Jid("alice")) + "'/><chatRoom jid='" +
                           room + "'/></removeChatRoom>"));
  bob.SendRaw(RoomPush(to, bob.FullJid(),
                       "<updateChatRoom><operator jid='" + U(Jid("alice")) + "'/><chatRoom jid='" +
                           room + "'><subject>hijacked</subject><removeUsers><user jid='" +
                           U(Jid("carol")) + "'/></removeUsers></chatRoom></updateChatRoom>"));
  bob.SendRaw(RoomPush(to, bob.FullJid(),
                       "<delChatRoom><operator jid='" + U(Jid("alice")) + "'/><chatRoom jid='" +
                           room + "'/></delChatRoom>"));
  // The same for a public account. No sender is given here, so the server puts in bob's own
  // address.
  bob.SendRaw("<message type='normal' to='" + to + "'><wyEvent xmlns='" +
              server->Namespace("/ruv/public") +
              "'><delPublicAccount><publicAccount jid='notice@wypublic." + server->Domain() +
              "'/></delPublicAccount></wyEvent></message>");
  // Bob's ping is answered once the server has passed his pushes on to carol; a real
  // push made after that reaches carol behind them, so once it is in they were read.
  ASSERT_FALSE(bob.WaitForIqAnswer(
                      bob.SendIq("get", server->Domain(), "<ping xmlns='urn:xmpp:ping'/>"), 15000)
                   .empty())
      << "bob's ping was not answered";
  server->Control("POST", "rooms/create", [] {
    Json::Value b;
    b["owner"] = "alice";
    b["subject"] = "Marker";
    b["members"].append("carol");
    b["push"] = true;
    return b;
  }());
  // Exactly two creations are awaited, the target room and the marker, so this also shows that the
  // forged pushes created none.
  ASSERT_TRUE(WaitUntil([&] { return seen.created.size() == 2; }));
  // Receiving a push may leave work posted to the event loop. That has to be done before the
  // checks, which look for changes that must not have happened.
  ASSERT_TRUE(FlushPosted()) << "a marker posted after the real push was not handled";

  GroupInfo stored;
  ASSERT_EQ(CStorage_Group::Instance()->GetRoom(roomJid, stored), 1);
  EXPECT_EQ(U(stored.Subject), "Forgery target");
  EXPECT_TRUE(stored.HasMember(Jid("carol")));
  EXPECT_TRUE(seen.removed.empty());
  PublicAccountInfo notice;
  EXPECT_EQ(CCtrl_PublicAccount::Instance()->GetPublicAccount(
                W("notice@wypublic." + server->Domain()), notice),
            1);
}

// "<user jid='mN@host'/>" for N in [first, first + n).
std::string UserElements(int first, int n, const std::string& host) {
  // The reserved 40 bytes per user merely save regrowing the string. Adjoining ranges do not
  // overlap: (0, 40000) ends with m39999 and (40000, 40000) begins with m40000, which the counts
  // in the next test rely on.
  std::string out;
  out.reserve(static_cast<size_t>(n) * 40);
  for (int i = first; i < first + n; ++i) out += "<user jid='m" + std::to_string(i) + "@" + host + "'/>";
  return out;
}

// The room service may list any number of users in one push. Inviting or removing
// them in a stored room costs about what the same push costs for a room the user does
// not have (the server's work and the parse, measured just before), not a time that
// grows with the square of the list.
TEST_F(ContactsE2eTest, Room_HugeInviteAndRemoveListsCostAboutWhatTheirParseCosts) {
  Login(u"alice", u"alice123");
  constexpr int kUsers = 40000;
  const std::string host = server->Domain();
  // Both addresses are at the room service, but no room is ever created under the second: pushes
  // to it give the base times.
  const std::string room = "crowd@riduzezezozo." + host;
  const std::string elsewhere = "elsewhere@riduzezezozo." + host;
  const std::string op = "<operator jid='" + U(Jid("bob")) + "/uc'/>";
  std::vector<ChatRoomUpdateEvent> updates;
  // MakeDelegate needs an object and a method, which this supplies. It copies the event, as the
  // pointer is the sender's.
  struct Updates {
    std::vector<ChatRoomUpdateEvent>* out;
    void On(ChatRoomUpdateEvent* e) { out->push_back(*e); }
  } sink{&updates};
  group->OnUpdateChatRoom.Connect(MakeDelegate(&sink, &Updates::On));
  // Alice is listed first, before 40000 others, so the room starts with 40001 members. PushEvent
  // gives the number of deliveries, and at least one is needed for the rest to mean anything.
  ASSERT_GE(server->PushEvent("alice", "/ruv/chatRoom",
                              "<createChatRoom>" + op + "<chatRoom jid='" + room +
                                  "'><subject>Crowd</subject><users><user jid='" +
                                  U(Jid("alice")) + "'/>" + UserElements(0, kUsers, host) +
                                  "</users></chatRoom></createChatRoom>",
                              "riduzezezozo"),
            1);
  ASSERT_TRUE(WaitUntil([&] { return !seen.created.empty(); }, 60000)) << "no room created";

  using Clock = std::chrono::steady_clock;
  // Gives the seconds from sending the push until the module announces the update, or -1 if it was
  // not delivered or not announced within 90 seconds. The count is taken before sending, so a
  // quick answer is not missed. An update for the unknown room is announced too, which makes the
  // base measurable.
  auto timed = [&](const std::string& roomJid, const std::string& lists) {
    const size_t before = updates.size();
    const Clock::time_point start = Clock::now();
    const int delivered = server->PushEvent(
        "alice", "/ruv/chatRoom",
        "<updateChatRoom>" + op + "<chatRoom jid='" + roomJid +
            "'><subject>Crowd</subject>" + lists + "</chatRoom></updateChatRoom>",
        "riduzezezozo");
    const bool came = delivered >= 1 && WaitUntil([&] { return updates.size() > before; }, 90000);
    return came ? std::chrono::duration<double>(Clock::now() - start).count() : -1.0;
  };
  // kUsers more invited, half of them twice over: listed once each.
  const std::string invite = "<inviteUsers>" + UserElements(kUsers, kUsers, host) +
                             UserElements(kUsers, kUsers / 2, host) + "</inviteUsers>";
  // The same list goes to the unknown room first, then to the stored one, so that the two times
  // differ by the work on the member list.
  const double inviteBase = timed(elsewhere, invite);
  const double invited = timed(room, invite);
  ASSERT_GT(inviteBase, 0) << "the invitations to the other room were not handled";
  ASSERT_GT(invited, 0) << "the invitations were not handled";
  GroupInfo stored;
  ASSERT_EQ(CStorage_Group::Instance()->GetRoom(W(room), stored), 1);
  // Alice, the first 40000 and the 40000 invited make 80001; the 20000 repeated invitations add
  // nothing.
  ASSERT_EQ(stored.Members.size(), static_cast<size_t>(2 * kUsers + 1));

  // Every member but alice removed.
  const std::string remove = "<removeUsers>" + UserElements(0, 2 * kUsers, host) + "</removeUsers>";
  // This list names 80000 users, everyone but alice, and is again timed on the unknown room first.
  const double removeBase = timed(elsewhere, remove);
  const double removed = timed(room, remove);
  ASSERT_GT(removeBase, 0) << "the removals from the other room were not handled";
  ASSERT_GT(removed, 0) << "the removals were not handled";
  ASSERT_EQ(CStorage_Group::Instance()->GetRoom(W(room), stored), 1);
  EXPECT_EQ(stored.Members, std::vector<CString>{Jid("alice")});
  // The updates sent for the unknown room must not have created it.
  EXPECT_EQ(CStorage_Group::Instance()->GetRoom(W(elsewhere), stored), 0);

  std::printf("lists of %d users: invited %.3f s (other room %.3f s), removed %.3f s (other "
              "room %.3f s)\n",
              kUsers, invited, inviteBase, removed, removeBase);
  // The factor of 5 leaves room for the storing itself and for uneven timing. Comparing 60000
  // invitations one by one with at least 40000 members would take 2.4 billion steps, far beyond
  // it.
  EXPECT_LT(invited, 5 * inviteBase);
  EXPECT_LT(removed, 5 * removeBase);
}

// Tests the server's own rules with raw peers and no client in this process: a member who is not
// the owner may not dissolve a room, and an outsider may not speak in it.
TEST_F(ContactsE2eTest, Room_ServerRefusesNonOwnerDissolveAndNonMemberPost) {
  const Json::Value made = server->Control("POST", "rooms/create", [] {
    Json::Value b;
    b["owner"] = "alice";
    b["subject"] = "Guarded";
    b["members"].append("bob");
    return b;
  }());
  const std::string room = made["rooms"][0].asString();
  XmppTestPeer bob(*server, "bob", "bob123", {.resource = "uc"});
  XmppTestPeer mallory(*server, "mallory", "mallory123");
  ASSERT_TRUE(bob.Connect());
  ASSERT_TRUE(mallory.Connect());
  // Makes bob available, so that messages for him are delivered to this connection. Otherwise the
  // last check, that he heard nothing, would hold for the wrong reason.
  bob.SendRaw("<presence/>");
  // Bob is a member, so the refusal can only be due to alice being the owner. It comes back as the
  // answer to this request's id.
  const std::string id =
      bob.SendIq("set", server->ServiceJid("riduzezezozo"),
                 "<wyExtension xmlns='" + server->Namespace("/ruv/chatRoom") +
                     "'><delChatRoom><chatRoom jid='" + room + "' /></delChatRoom></wyExtension>");
  const std::string answer = bob.WaitForIqAnswer(id, 5000);
  EXPECT_NE(answer.find("type='error'"), std::string::npos) << answer;
  EXPECT_NE(answer.find("forbidden"), std::string::npos) << answer;
  // The refusal must also have left the room alone, with alice and bob in it.
  EXPECT_EQ(ServerMembers(room).size(), 2u);  // still there

  // The body is a text that occurs nowhere else, so it can be searched for in what bob received.
  mallory.SendRaw("<message type='chat' id='m1' to='" + room + "'><body>let me in</body></message>");
  const std::string refused = mallory.WaitForStanza(
      [](const gloox::Tag& t) { return t.name() == "message" && t.findAttribute("type") == "error"; },
      5000);
  EXPECT_NE(refused.find("forbidden"), std::string::npos) << refused;
  // The server handled mallory's message before refusing it; a ping bob sends now is
  // answered behind anything it passed on to him.
  ASSERT_FALSE(bob.WaitForIqAnswer(
                      bob.SendIq("get", server->Domain(), "<ping xmlns='urn:xmpp:ping'/>"), 15000)
                   .empty())
      << "bob's ping was not answered";
  // Looks through all that bob received, not just messages, so the text would be found in whatever
  // stanza carried it.
  for (const std::string& s : bob.Received()) EXPECT_EQ(s.find("let me in"), std::string::npos);
}

TEST_F(ContactsE2eTest, Room_AdministratorRoleLeavingAndDissolving) {
  Login(u"alice", u"alice123");
  Json::Value b;
  b["owner"] = "alice";
  b["subject"] = "Short-lived";
  b["members"].append("bob");
  b["push"] = true;
  const CString room = W(server->Control("POST", "rooms/create", b)["rooms"][0].asString());
  // Reads the room from the store anew on each call. If it is not there yet, a default GroupInfo
  // comes back, whose Id does not match, so the wait below goes on.
  auto stored = [&] {
    GroupInfo r;
    CStorage_Group::Instance()->GetRoom(room, r);
    return r;
  };
  // Pushes of earlier tests' rooms may come first, from the offline store.
  ASSERT_TRUE(WaitUntil([&] { return stored().Id == room; }));
  EXPECT_EQ(stored().AdminId, Jid("alice"));

  // The empty administrator is awaited before applying again; otherwise the second wait could be
  // met by the old value, with nothing having happened.
  group->GiveUpAdmin(room);
  ASSERT_TRUE(WaitUntil([&] { return stored().AdminId.IsEmpty(); }));
  group->ApplyAdmin(room);
  ASSERT_TRUE(WaitUntil([&] { return stored().AdminId == Jid("alice"); }));

  XmppTestPeer bob(*server, "bob", "bob123", {.resource = "uc"});
  ASSERT_TRUE(bob.Connect());
  // Bob leaves by a raw request, so alice's client has no part in it and learns of it from the
  // server.
  const std::string id = bob.SendIq(
      "set", server->ServiceJid("riduzezezozo"),
      "<wyExtension xmlns='" + server->Namespace("/ruv/chatRoom") + "'><exitChatRoom><chatRoom jid='" +
          U(room) + "' /></exitChatRoom></wyExtension>");
  EXPECT_NE(bob.WaitForIqAnswer(id, 5000).find("type='result'"), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return stored().Members == std::vector<CString>{Jid("alice")}; }));

  // Dissolving empties the member list of the stored room but keeps its record, so the subject can
  // still be read afterwards.
  group->DelChatRoom(room);
  ASSERT_TRUE(WaitUntil([&] { return stored().Members.empty(); }));
  EXPECT_EQ(U(stored().Subject), "Short-lived");  // kept, without the user
  EXPECT_TRUE(ServerMembers(U(room)).empty());   // dissolved at the server
}

TEST_F(ContactsE2eTest, Presence_PeerGoingOfflineFiresTheChange) {
  Login(u"alice", u"alice123");
  PresenceInfo info;
  // Asked before bob starts, so his coming online must reach alice as a change and not as the
  // answer to this first question.
  CCtrl_Subscribe::Instance()->GetPresence(Jid("bob"), info);  // subscribes
  EXPECT_FALSE(info.IsOnline());
  // Held by pointer so that the test can end bob's program midway.
  auto bob = std::make_unique<PeerProcess>(*server, "bob", "bob123", std::vector<std::string>{});
  ASSERT_TRUE(bob->WaitReady()) << bob->Output();
  const std::string online = U(Jid("bob")) + " uc chat";
  // Searches the whole record for the exact entry, since entries for other users or states may
  // come before or after it.
  ASSERT_TRUE(WaitUntil([&] {
    return std::count(seen.presence.begin(), seen.presence.end(), online) > 0;
  })) << "bob never came online";
  ASSERT_EQ(CCtrl_Subscribe::Instance()->GetPresence(Jid("bob"), info), 1);
  EXPECT_TRUE(info.IsPcOnline());
  bob.reset();  // logs out and ends
  const std::string offline = U(Jid("bob")) + " uc unavailable";
  ASSERT_TRUE(WaitUntil([&] {
    return std::count(seen.presence.begin(), seen.presence.end(), offline) > 0;
  })) << "bob never went offline";
  // The stored state has to follow the announced one, so the earlier answer of "online" must be
  // gone.
  CCtrl_Subscribe::Instance()->GetPresence(Jid("bob"), info);
  EXPECT_FALSE(info.IsOnline());
}

TEST_F(ContactsE2eTest, PublicAccount_SubscribeReceiveBroadcastUnsubscribe) {
  Login(u"alice", u"alice123");
  std::vector<PublicAccountInfo> list;
  CCtrl_PublicAccount::Instance()->GetPublicAccounts(list);
  // The seeded accounts alice has from the start; "news" is not among them, so subscribing to it
  // below is a real change.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(U(list[0].Type), "system");  // system accounts first
  EXPECT_EQ(U(list[1].Type), "company");

  const std::string news = "news@wypublic." + server->Domain();
  // The same request body serves for subscribing here and unsubscribing further down.
  Json::Value who;
  who["user"] = "alice";
  who["account"] = "news";
  server->Control("POST", "public/subscribe", who);
  // The subscription is made at the server, so the client hears of it by a push alone and must
  // then be able to look the account up.
  ASSERT_TRUE(WaitUntil([&] { return !seen.publicEvents.empty(); }));
  EXPECT_EQ(seen.publicEvents[0], "create " + news);
  PublicAccountInfo got;
  ASSERT_EQ(CCtrl_PublicAccount::Instance()->GetPublicAccount(W(news), got), 1);
  EXPECT_EQ(U(got.Name), "新闻");

  Json::Value cast;
  cast["account"] = "news";
  cast["text"] = "Breaking news";
  // The server counts one recipient, alice. The message arrives in a session named after the
  // account's JID, which is where TextsIn looks.
  EXPECT_EQ(server->Control("POST", "public/broadcast", cast)["delivered"].asInt(), 1);
  ASSERT_TRUE(WaitUntil([&] { return seen.TextsIn(W(news), u"Breaking news") == 1; }));

  server->Control("POST", "public/unsubscribe", who);
  // Exactly two events in all: one creation, one deletion, and nothing from the broadcast in
  // between.
  ASSERT_TRUE(WaitUntil([&] { return seen.publicEvents.size() == 2; }));
  EXPECT_EQ(seen.publicEvents[1], "delete " + news);
  // Unsubscribing has to show on both sides: the client no longer finds the account, and the
  // server delivers the next broadcast to nobody.
  EXPECT_EQ(CCtrl_PublicAccount::Instance()->GetPublicAccount(W(news), got), 0);
  cast["text"] = "Nobody hears this";
  EXPECT_EQ(server->Control("POST", "public/broadcast", cast)["delivered"].asInt(), 0);
}

// The server may list any number of public accounts. The windows look them up one by
// one (the main window's list and the forward dialog, for each account): all of them
// are found in about the time one copy of the whole list takes, not in a time growing
// with the square of its length. Of two accounts with one JID the first is found.
TEST_F(ContactsE2eTest, PublicAccount_HugeListIsLookedUpOneByOneInAboutTheTimeOfACopy) {
  constexpr int kAccounts = 50000;
  const std::string host = "wypublic." + server->Domain();
  auto jid = [&](int i) { return "p" + std::to_string(i) + "@" + host; };
  std::string list = "<getPublicAccounts returnType='full'>";
  for (int i = 0; i < kAccounts; ++i) {
    list += "<publicAccount jid='" + jid(i) + "'><name>A" + std::to_string(i) +
            "</name><type>company</type></publicAccount>";
  }
  // Repeats the first JID under another name at the very end, giving 50001 entries. A lookup in
  // which later entries replace earlier ones would return "again" instead of "A0".
  list += "<publicAccount jid='" + jid(0) + "'><name>again</name></publicAccount>";
  list += "</getPublicAccounts>";
  // Must be in place before the login, during which the client asks for its public accounts.
  server->AnswerIqWith({"wypublic", "/ruv/public", "getPublicAccounts", 0}, list);
  Login(u"alice", u"alice123");
  CCtrl_PublicAccount* accounts = CCtrl_PublicAccount::Instance();
  // Converted beforehand, so that the conversions are not counted in the lookup time.
  std::vector<CString> jids;
  for (int i = 0; i < kAccounts; ++i) jids.push_back(W(jid(i)));

  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };
  // The best of three of each, so that a pause of the machine spoils neither.
  double copied = 1e9, looked = 1e9;
  int found = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<PublicAccountInfo> all;
    Clock::time_point start = Clock::now();
    accounts->GetPublicAccounts(all);
    copied = std::min(copied, seconds(start));
    // The copy keeps the repeated JID as an entry of its own: 50000 accounts and the one repeated.
    ASSERT_EQ(all.size(), static_cast<size_t>(kAccounts + 1));
    found = 0;
    start = Clock::now();
    // GetPublicAccount gives 1 for an account it finds, so the sum is the number found; it starts
    // from 0 in every round.
    for (const CString& j : jids) {
      PublicAccountInfo account;
      found += accounts->GetPublicAccount(j, account);
    }
    looked = std::min(looked, seconds(start));
  }
  EXPECT_EQ(found, kAccounts);
  PublicAccountInfo first;
  ASSERT_EQ(accounts->GetPublicAccount(W(jid(0)), first), 1);
  EXPECT_EQ(U(first.Name), "A0");
  std::printf("%d public accounts: copied in %.4f s, each looked up in %.4f s in all\n",
              kAccounts, copied, looked);
  // A generous factor, as a lookup costs more than copying an entry. Searching the list from its
  // start would take about 25000 steps on average, or 1.25 billion for all 50000, and would miss
  // the limit by far.
  EXPECT_LT(looked, 20 * copied);
}

// With the directory and the download module: public accounts' pictures go to "Org.db".
class ContactsWithDirectoryE2eTest : public ContactsE2eTest {
 protected:
  // Registering the directory also makes SetUp choose the shorter list of events, since
  // OtherModules then stands in for fewer modules.
  ClientModules Modules() const override {
    return {.org = true, .fileDownload = true, .im = true, .contacts = true};
  }
};

TEST_F(ContactsWithDirectoryE2eTest, PublicAccount_PictureIsStoredWithItsIconAsVersion) {
  Login(u"alice", u"alice123");
  PublicAccountInfo notice;
  const CString jid = W("notice@wypublic." + server->Domain());
  ASSERT_EQ(CCtrl_PublicAccount::Instance()->GetPublicAccount(jid, notice), 1);
  // The icon serves as the version to compare with, so an empty one would make the comparison
  // below meaningless.
  ASSERT_FALSE(notice.Icon.IsEmpty());
  CString version;
  // The picture is fetched after the login has finished, so the store is polled until it holds a
  // version equal to the account's icon.
  ASSERT_TRUE(WaitUntil([&] {
    return GetModule<IStorage_Org>()->GetAvatarVersion(jid, version) && version == notice.Icon;
  })) << "picture not stored";
  CString type;
  const unsigned char* bytes = nullptr;
  int length = 0;
  // The version alone does not show that there is a picture, so its bytes are read back as well.
  EXPECT_EQ(GetModule<IStorage_Org>()->GetAvatar(jid, type, bytes, length), 1);
  EXPECT_GT(length, 0);
}

}  // namespace
