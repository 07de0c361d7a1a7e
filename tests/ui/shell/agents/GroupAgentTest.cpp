// The chat-room agent over a scripted chat-room controller, a small directory and the
// real message and recent-conversation stores on SQLite files in a scratch folder:
// the notice texts, where the notices are stored, and which windows each room event
// reaches (recorded through the window hooks).
#include <gtest/gtest.h>

#include <limits>

#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <string>
#include <vector>

#include "core/timer/CTimer.h"
#include "im/lastconv/CStorage_LastConv.h"
#include "org/group/ICtrl_Group.h"
#include "tests/im/storage/StoreFixture.h"
#include "tests/org/search/SearchFakes.h"
#include "tests/support/WaitUntil.h"
#include "ui/shell/agents/GroupAgent.h"

namespace {

constexpr char16_t kMe[] = u"me@example.org";
constexpr char16_t kRoom[] = u"r1@riduzezezozo.example.org";

// The chat-room controller as the agent sees it: stored rooms, the look-ups' answers
// held until the test gives them, and the pushes fired by the test.
class ScriptedGroups : public ICtrl_Group, public ModuleBase<ScriptedGroups> {
 public:
  // Read by GetGroup alone; RefreshGroup is answered without consulting it.
  std::map<CString, GroupInfo> rooms;
  // The context belongs to the pending entry until the look-up ends: Answer deletes it after the
  // callback, and TearDown deletes those that no test answered.
  struct Pending {
    ResultDelegate callback;
    AsyContext* context;
  };
  std::vector<Pending> pending;

  void CreateChatRoom(const CString&, const CString&, const std::vector<CString>&, bool) override {}
  void UpdateChatRoom(const ChatRoomUpdate&) override {}
  void ExitChatRoom(const CString&) override {}
  void DelChatRoom(const CString&) override {}
  void ApplyAdmin(const CString&) override {}
  void GiveUpAdmin(const CString&) override {}
  // Queues the callback whether or not the room is stored, so each call leaves one answer to be
  // given. A stored room is also copied to out at once with return value 1; otherwise the result
  // is 0 and out stays as it was.
  int GetGroup(const CString& r, GroupInfo& out, const ResultDelegate& cb, AsyContext* c) override {
    pending.push_back({cb, c});
    auto it = rooms.find(r);
    if (it == rooms.end()) return 0;
    out = it->second;
    return 1;
  }
  // The batch look-up is never answered, so its context is freed here instead of being queued.
  void GetGroups(const std::vector<CString>&, const ResultDelegate&, AsyContext* c) override {
    delete c;
  }
  void RefreshGroup(const CString&, const ResultDelegate& cb, AsyContext* c) override {
    pending.push_back({cb, c});
  }
  // Answers the oldest look-up with the code.
  void Answer(int code) {
    // Needs at least one queued look-up, since front() on an empty vector is undefined. The entry
    // is copied and erased before the callback runs, so a callback that starts another look-up can
    // append to the queue without disturbing this one.
    Pending p = pending.front();
    pending.erase(pending.begin());
    GroupResult result;
    result.Code = code;
    // The result lives on this stack frame, so the callback may use it only while it runs. The
    // context is passed to the callback and therefore freed only afterwards.
    p.callback(p.context, &result);
    delete p.context;
  }
};

class GroupAgentTest : public StoreFixture {
 protected:
  void RegisterMore() override { RegisterModule<ITimer, CTimer>(); }
  void SetUp() override {
    StoreFixture::SetUp();
    CTimer::Instance()->Init();
    // The fake directory, the controller and the recent-conversation store are registered and
    // opened before the agent is first asked for below.
    RegisterModule<ICtrl_Org, FakeOrg>();
    RegisterModule<ICtrl_Group, ScriptedGroups>();
    RegisterModule<IStorage_LastConv, CStorage_LastConv>();
    ASSERT_TRUE(scratch.isValid());
    ASSERT_EQ(CStorage_LastConv::Instance()->OpenFile(
                  Utf8ToCString(scratch.filePath("LastConv.db").toStdString())),
              1);
    groups = ScriptedGroups::Instance();
    Member(kMe, u"Me Myself");
    Member(u"ann@example.org", u"Ann Lee");
    Member(u"bob@example.org", u"Bob Zhang");
    agent = GroupAgent::Instance();
    GroupWindowHooks& w = GroupAgent::Windows();
    // Builds a hook that logs its label and the room, for example "refreshChat r1@...". The label
    // is kept as a bare pointer, so it has to be a string literal, and the captured fixture must
    // outlive the hook.
    auto record = [this](const char* what) {
      return [this, what](const CString& jid) { calls.push_back(std::string(what) + " " + U8(jid)); };
    };
    w.openRoomChat = record("openChat");
    w.refreshRoomChat = record("refreshChat");
    w.closeGroupSettings = record("closeSettings");
    w.refreshGroupSettings = record("refreshSettings");
    w.reloadWaitingGroupSettings = record("reloadSettings");
    w.refreshConversationItem = record("refreshLine");
    w.refreshTopContacts = [this] { calls.push_back("rebuildTop"); };
    w.removeTopContact = record("removeTop");
    w.renameTopRoom = record("renameTop");
    w.renameTipRoom = record("renameTip");
    // Messages go into their own list, so the expected call sequences in the tests never mention
    // this hook.
    w.showMessage = [this](const ImMsg& msg) { shown.push_back(msg); };
  }

  void TearDown() override {
    // The agent goes first, while the controller, the stores and the timer it works with still
    // exist.
    GroupAgent::DestroyInstance();
    // The hooks are static and capture this fixture; replacing them keeps a later test from
    // calling into a destroyed object.
    GroupAgent::Windows() = GroupWindowHooks();
    // Has to come before the controller is released, because the queue is one of its members.
    for (auto& p : groups->pending) delete p.context;
    CStorage_LastConv::Instance()->Close();
    CStorage_LastConv::Instance()->Release();
    groups->Release();
    FakeOrg::Instance()->Release();
    // The wait is static too, so the 50 ms set by one test would otherwise carry over into the
    // next.
    GroupAgent::SetNameWaitForTests(GroupAgent::kNameWaitMs);
    CTimer::Instance()->Uninit();
    CTimer::Instance()->Release();
    StoreFixture::TearDown();
  }

  // Changes the directory silently: a test that wants the agent to notice a new person must fire
  // OnMemberUpdated itself.
  void Member(const CString& jid, const CString& name) {
    OrgMember m;
    m.SetId(jid);
    m.Kind = 1;
    m.SetNickName(name);
    m.WorkInfo.Edit().FullName = name;
    FakeOrg::Instance()->tree.AddMember(m);
  }

  // The room's stored history, oldest first.
  std::vector<ImMsg> History(const CString& room = kRoom) {
    std::vector<ImMsg> out;
    // The early date and the largest int keep either bound from cutting the history short, so
    // tests can count the notices and use back() for the newest one.
    store->GetPage(room, Poco::LocalDateTime(2000, 1, 1), out, 0,
                   std::numeric_limits<int>::max(), 0);
    return out;
  }
  std::vector<std::string> Texts(const CString& room = kRoom) {
    std::vector<std::string> out;
    for (const ImMsg& m : History(room)) out.push_back(U8(m.GetTextOnly()));
    return out;
  }
  std::vector<NormalRecord> Recent() {
    std::vector<NormalRecord> rows;
    CStorage_LastConv::Instance()->LoadRecent(rows);
    return rows;
  }

  // Starts with old and new values equal, which means no change. A test then alters just the
  // fields it is about, for instance Subject alone for a rename.
  static ChatRoomUpdateEvent Change(const CString& op) {
    ChatRoomUpdateEvent e;
    e.Operator = op;
    e.RoomJid = kRoom;
    e.OldSubject = e.Subject = u"项目群";
    e.OldDescription = e.Description = u"说明";
    return e;
  }

  // Destroyed with the fixture, after TearDown has closed the database file inside it.
  QTemporaryDir scratch;
  ScriptedGroups* groups = nullptr;
  GroupAgent* agent = nullptr;
  // Kept in call order, and most tests compare the whole list, so a hook that is added, dropped or
  // moved shows up as a failure.
  std::vector<std::string> calls;
  std::vector<ImMsg> shown;
};

std::vector<CString> Jids(std::initializer_list<const char16_t*> list) {
  return std::vector<CString>(list.begin(), list.end());
}

TEST_F(GroupAgentTest, NoticeTexts_NamesListsAndTheUser) {
  struct Case {
    const char* name;
    CString text;
    const char* expected;
  };
  GroupInfo room;
  room.Id = kRoom;
  // One room object serves all the cases; each call replaces its members, and the returned text no
  // longer depends on it.
  auto joined = [&](const char16_t* op, std::vector<CString> members) {
    room.Members = std::move(members);
    return GroupAgent::JoinedNotice(op, room);
  };
  auto names = [](std::vector<CString> jids) { return GroupAgent::JoinNoticeNames(jids); };
  const Case cases[] = {
      {"someone invites the user", joined(u"ann@example.org/pc", Jids({u"ann@example.org", kMe})),
       "Ann Lee邀请您加入群组"},
      {"the user creates, one other", joined(u"me@example.org/pc", Jids({kMe, u"ann@example.org"})),
       "您邀请Ann Lee加入了群组"},
      {"the user creates, three others",
       joined(kMe, Jids({kMe, u"ann@example.org", u"bob@example.org", u"cai@example.org"})),
       "您邀请Ann Lee、Bob Zhang、cai加入了群组"},
      {"the user creates, four others: members less one",
       joined(kMe, Jids({u"ann@example.org", kMe, u"bob@example.org", u"cai@example.org",
                         u"dan@example.org"})),
       "您邀请Ann Lee、Bob Zhang、cai等4个人加入了群组"},
      {"the user creates, six others",
       joined(kMe, Jids({kMe, u"a@x", u"b@x", u"c@x", u"d@x", u"e@x", u"f@x"})),
       "您邀请a、b、c等6个人加入了群组"},
      {"one name", names(Jids({u"bob@example.org/mobile"})), "Bob Zhang"},
      {"three names", names(Jids({u"a@x", u"b@x/r", u"c@x"})), "a、b、c"},
      {"four names count the whole list", names(Jids({u"a@x", u"b@x", u"c@x", u"d@x"})),
       "a、b、c等4个人"},
      {"the user's own JID, resource cut at the last slash",
       names(Jids({u"me@example.org/pc/x", u"me@example.org/pc"})), "me、您"},
      {"the user among others", names(Jids({u"ann@example.org", kMe})), "Ann Lee、您"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(c.text), c.expected) << c.name;
}

TEST_F(GroupAgentTest, ChangeNotices_EachChangeItsOwnNotice_InOrder) {
  ChatRoomUpdateEvent renamed = Change(u"ann@example.org/pc");
  renamed.Subject = u"发布群";
  // The description still equals its old value, so the rename is the only notice.
  std::vector<CString> notices = GroupAgent::ChangeNotices(renamed);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(U8(notices[0]), "Ann Lee修改群组名称为\"发布群\"");

  renamed.Description = u"周五发布";
  notices = GroupAgent::ChangeNotices(renamed);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(U8(notices[0]), "Ann Lee修改群组名称为\"发布群\"");
  EXPECT_EQ(U8(notices[1]), "Ann Lee修改群组签名为\"周五发布\"");

  // Carries over the new name and signature, so the invitation and the removal come third and
  // fourth. The operator is not among the five invited, and the count is the full 5.
  ChatRoomUpdateEvent all = renamed;
  all.InviteUsers = Jids({u"a@x", u"b@x", u"c@x", u"d@x", u"e@x"});
  all.RemoveUsers = Jids({kMe});
  notices = GroupAgent::ChangeNotices(all);
  ASSERT_EQ(notices.size(), 4u);
  EXPECT_EQ(U8(notices[2]), "Ann Lee邀请a、b、c等5个人加入了群组");
  EXPECT_EQ(U8(notices[3]), "Ann Lee把您请出了群组");

  // Rights alone change no text.
  ChatRoomUpdateEvent rights = Change(kMe);
  rights.CanInvite = 1;
  EXPECT_TRUE(GroupAgent::ChangeNotices(rights).empty());
}

TEST_F(GroupAgentTest, Invitation_IsStoredAsASystemMessageWithARecentLine) {
  GroupInfo room;
  room.Id = kRoom;
  room.Subject = u"项目群";
  room.Members = Jids({u"ann@example.org", kMe});
  groups->OnCreateChatRoom.Fire(u"ann@example.org/pc", &room);

  const std::vector<ImMsg> history = History();
  ASSERT_EQ(history.size(), 1u);
  const ImMsg& notice = history[0];
  // The id is generated for the notice and must be 32 hexadecimal digits, without braces or
  // dashes.
  EXPECT_TRUE(QRegularExpression("^[0-9A-Fa-f]{32}$").match(QString::fromStdString(U8(notice.Id))).hasMatch())
      << U8(notice.Id);
  EXPECT_EQ(notice.MsgType, 3);
  EXPECT_EQ(U8(notice.SessionId), U8(kRoom));
  // A notice has no sender; the room is found through SessionId, and the person who acted appears
  // only in the text.
  EXPECT_TRUE(notice.From.IsEmpty());
  ASSERT_EQ(notice.CItems.size(), 1u);
  EXPECT_EQ(U8(notice.CItems[0].at(kAttrId)), "0");
  EXPECT_EQ(U8(notice.CItems[0].at(kAttrType)), "Text");
  EXPECT_EQ(U8(notice.CItems[0].at(kAttrText)), "Ann Lee邀请您加入群组");

  const std::vector<NormalRecord> recent = Recent();
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(U8(recent[0].id), U8(kRoom));
  EXPECT_EQ(U8(recent[0].content), "Ann Lee邀请您加入群组");
  EXPECT_EQ(recent[0].idType, CHATGROUP_ID);

  // The main window is handed the stored message; another user's room opens nothing.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(U8(shown[0].Id), U8(notice.Id));
  EXPECT_EQ(calls, (std::vector<std::string>{"refreshChat " + U8(kRoom), "refreshLine " + U8(kRoom)}));

  // A room the user creates opens its window first.
  calls.clear();
  GroupInfo mine = room;
  // A second room keeps this history apart from the first, so exactly one notice is expected in
  // it.
  mine.Id = u"r2@riduzezezozo.example.org";
  groups->OnCreateChatRoom.Fire(u"me@example.org/pc", &mine);
  // Only the first call matters here: the window has to be opened before any refresh is sent to
  // it.
  EXPECT_EQ(calls.front(), "openChat r2@riduzezezozo.example.org");
  EXPECT_EQ(Texts(mine.Id), (std::vector<std::string>{"您邀请Ann Lee加入了群组"}));
}

TEST_F(GroupAgentTest, RoomChange_RenameAndSignature_TwoNoticesNameFirst_NoRecentLine) {
  ChatRoomUpdateEvent renamed = Change(u"bob@example.org/pc");
  renamed.Subject = u"发布群";
  groups->OnUpdateChatRoom.Fire(&renamed);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Bob Zhang修改群组名称为\"发布群\""}));

  // The old name in this event is again 项目群, not the 发布群 of the first push. The agent goes by the
  // old and new values inside each event, so one rename notice is still due.
  ChatRoomUpdateEvent both = Change(u"bob@example.org/pc");
  both.Subject = u"上线群";
  both.Description = u"今晚上线";
  groups->OnUpdateChatRoom.Fire(&both);
  const std::vector<std::string> texts = Texts();
  // One notice from the first push and two from the second.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], "Bob Zhang修改群组名称为\"上线群\"");
  EXPECT_EQ(texts[2], "Bob Zhang修改群组签名为\"今晚上线\"");
  for (const ImMsg& m : History()) EXPECT_EQ(m.MsgType, 3);
  // Unlike an invitation, a change to the room leaves the recent conversations alone, though each
  // of its notices is still handed to the main window.
  EXPECT_TRUE(Recent().empty());
  EXPECT_EQ(shown.size(), 3u);
}

TEST_F(GroupAgentTest, Removal_OfTheUserClosesSettingsAndLeavesTopContacts_OfOthersNeither) {
  ChatRoomUpdateEvent other = Change(u"ann@example.org/pc");
  other.RemoveUsers = Jids({u"bob@example.org"});
  groups->OnUpdateChatRoom.Fire(&other);
  EXPECT_EQ(calls, (std::vector<std::string>{"refreshChat " + U8(kRoom)}));

  calls.clear();
  ChatRoomUpdateEvent mine = Change(u"ann@example.org/pc");
  mine.RemoveUsers = Jids({u"me@example.org"});
  groups->OnUpdateChatRoom.Fire(&mine);
  const std::string r = U8(kRoom);
  // Being removed through a room change rebuilds the top contacts and later removes the room from
  // them; the direct push below has no rebuild and a different order.
  EXPECT_EQ(calls, (std::vector<std::string>{"refreshLine " + r, "rebuildTop", "refreshChat " + r,
                                             "closeSettings " + r, "removeTop " + r}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Ann Lee把Bob Zhang请出了群组", "Ann Lee把您请出了群组"}));

  // The controller's own push to the removed user.
  calls.clear();
  groups->OnRemoveChatRoom.Fire(u"ann@example.org/pc", kRoom);
  EXPECT_EQ(calls, (std::vector<std::string>{"refreshLine " + r, "removeTop " + r, "refreshChat " + r,
                                             "closeSettings " + r}));
  // The same removal is worded passively here, so the two routes can be told apart in the history.
  EXPECT_EQ(Texts().back(), "您被Ann Lee请出了群组");
}

TEST_F(GroupAgentTest, MemberEvents_ReachTheWindowsTheyConcern) {
  const std::string r = U8(kRoom);
  struct Case {
    const char* name;
    std::function<void()> fire;
    std::vector<std::string> calls;
    const char* notice;
  };
  // The cases capture these events by reference, so they are declared first and stay alive until
  // the loop has fired them.
  ChatRoomEvent otherLeft{u"bob@example.org", kRoom, 0};
  ChatRoomEvent userLeft{u"me@example.org", kRoom, 0};
  ChatRoomEvent dissolved{u"ann@example.org", kRoom, 0};
  ChatRoomAdminEvent granted{u"bob@example.org", kRoom, 0, 1, 1};
  ChatRoomAdminEvent givenUp{u"me@example.org", kRoom, 0, 1, 1};
  const Case cases[] = {
      {"someone else left", [&] { groups->OnExitChatRoom.Fire(&otherLeft); }, {"refreshChat " + r},
       "Bob Zhang退出了群组"},
      {"the user left", [&] { groups->OnExitChatRoom.Fire(&userLeft); },
       {"refreshLine " + r, "removeTop " + r, "refreshChat " + r, "closeSettings " + r}, "您退出了群组"},
      {"dissolved", [&] { groups->OnDelChatRoom.Fire(&dissolved); },
       {"refreshLine " + r, "removeTop " + r, "refreshChat " + r, "closeSettings " + r},
       "Ann Lee解散了群组"},
      {"administrator granted", [&] { groups->OnApplyAdmin.Fire(&granted); },
       {"refreshSettings " + r, "refreshChat " + r}, "Bob Zhang获取了管理员权限"},
      {"administrator given up", [&] { groups->OnGiveUpAdmin.Fire(&givenUp); },
       {"refreshSettings " + r, "refreshChat " + r}, "您放弃了管理员权限"},
  };
  // The call log is cleared for each case but the history keeps growing, hence the check of the
  // newest text only.
  for (const Case& c : cases) {
    calls.clear();
    c.fire();
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(Texts().back(), c.notice) << c.name;
  }
  EXPECT_TRUE(Recent().empty());
}

// A push naming someone the directory does not know yet (the pushes of a login come
// before the directory has loaded, someone outside it waits for a card) is written once
// the name is known: the history's line and the recent line say the person's name, not
// the account name; the room's later notices keep their place behind it. Someone who
// never becomes known is written after the wait, under the account name.
TEST_F(GroupAgentTest, NoticeNamingSomeoneNotYetKnown_WrittenWithTheNameOnceKnown) {
  GroupInfo room;
  room.Id = kRoom;
  room.Subject = u"项目群";
  room.Members = Jids({u"wu@example.org", kMe});
  groups->OnCreateChatRoom.Fire(u"wu@example.org/pc", &room);
  // Ann is in the directory, yet her notice has to wait as well: written at once, it would stand
  // ahead of the earlier invitation.
  ChatRoomEvent left{u"ann@example.org", kRoom, 0};
  groups->OnExitChatRoom.Fire(&left);
  EXPECT_TRUE(Texts().empty());
  EXPECT_TRUE(Recent().empty());

  // The person is added before the event is fired, so that the agent finds the name when it looks
  // again.
  Member(u"wu@example.org", u"吴 刚");
  FakeOrg::Instance()->OnMemberUpdated.Fire(u"wu@example.org");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"吴 刚邀请您加入群组", "Ann Lee退出了群组"}));
  // The invitation alone makes a recent line; the later departure neither adds one nor replaces
  // its text.
  ASSERT_EQ(Recent().size(), 1u);
  EXPECT_EQ(U8(Recent()[0].content), "吴 刚邀请您加入群组");

  // Shortened before the push so that the wait runs out quickly. The 10 s below is only an upper
  // limit for a slow machine.
  GroupAgent::SetNameWaitForTests(50);
  ChatRoomEvent stranger{u"nobody@example.org", kRoom, 0};
  groups->OnExitChatRoom.Fire(&stranger);
  EXPECT_TRUE(WaitUntil([&] { return Texts().size() == 3; }, 10000)) << "not written within 10 s";
  EXPECT_EQ(Texts().back(), "nobody退出了群组");
  EXPECT_EQ(agent->HeldNotices(), 0u);
}

TEST_F(GroupAgentTest, GetGroup_OnlyASuccessfulAnswerReachesTheWindows) {
  GroupInfo room;
  room.Id = kRoom;
  room.Subject = u"项目群";
  groups->rooms[kRoom] = room;
  GroupInfo out;
  EXPECT_EQ(agent->GetGroup(kRoom, out), 1);
  EXPECT_EQ(U8(out.Subject), "项目群");
  // The unknown room yields nothing at once but still queues a look-up, so two answers are now
  // outstanding.
  EXPECT_EQ(agent->GetGroup(u"unknown@riduzezezozo.example.org", out), 0);
  // Zero is the only success code. The positive 1 must count as a failure just like -1, although
  // GetGroup itself returns 1 when it finds a stored room.
  groups->Answer(1);  // the server could not answer
  groups->Answer(-1);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(History().empty());

  // Both earlier look-ups have been answered, so the refresh is the only one left for the next
  // answer.
  agent->RefreshGroup(kRoom);
  groups->Answer(0);
  const std::string r = U8(kRoom);
  EXPECT_EQ(calls, (std::vector<std::string>{"refreshLine " + r, "renameTop " + r, "refreshChat " + r,
                                             "reloadSettings " + r, "renameTip " + r}));
}

}  // namespace
