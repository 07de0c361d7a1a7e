// The directory and presence agents over a small directory and a scripted presence
// controller: which open windows each event reaches (recorded through the window
// hooks), the directory update's report and the members it passes on, and the member
// states a one-to-one window asks for.
#include <gtest/gtest.h>

#include <functional>

#include <set>
#include <string>
#include <vector>

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/proto/OrgProtoRecords.h"
#include "org/subscribe/ICtrl_Subscribe.h"
#include "platform/base/TextConv.h"
#include "tests/org/search/SearchFakes.h"
#include "ui/shell/agents/OrgAgent.h"

namespace {

// The forwarding test expects GetMyJid to return this address, so it has to match the user that
// FakeOrg reports. The "own card" and "own head" cases rest on that match: with another value here
// they would be treated as events about someone else.
constexpr char16_t kOrgAgentMe[] = u"me@example.org";
constexpr char16_t kBob[] = u"bob@example.org";

// Presence module without a server behind it: a presence reaches the agent when a test fires
// OnPresence by hand. The queries drop their delegates, so no answer ever arrives through them.
class ScriptedSubscribe : public ICtrl_Subscribe, public ModuleBase<ScriptedSubscribe> {
 public:
  // Show values in the order they were sent, read back by the forwarding test.
  std::vector<CString> sent;
  int GetPresence(const CString&, PresenceInfo&) override { return 0; }
  void SendOwnPresence(const CString& show) override { sent.push_back(show); }
  void GetChatRoomPresences(const std::vector<CString>&, const ResultDelegate&, AsyContext*) override {}
  void SubscribeUsers(const std::vector<CString>&, const ResultDelegate&, AsyContext*) override {}
  void SubscribeTopContacts(const ResultDelegate&, AsyContext*) override {}
  void QueryChatRoomPresences(const std::vector<CString>&, const ResultDelegate&, AsyContext*) override {}
  void QueryUserPresences(const std::vector<CString>&, const ResultDelegate&, AsyContext*) override {}
  void QueryTopContactPresences(const ResultDelegate&, AsyContext*) override {}
  void Init() override {}
  void Uninit() override {}
};

std::string Str(const CString& s) { return CStringToUtf8(s); }

// Puts fake modules below the agents and recording hooks above them. A test fires a signal on a
// module, or calls an agent directly, and reads from calls which windows were reached. Every hook
// writes a distinct label, so an expected set names its windows exactly.
class OrgAgentTest : public ::testing::Test {
 protected:
  // The order matters: the modules are registered and the directory is filled before the agents
  // are first asked for. After this the tests only fire signals on the modules, so the agents must
  // already be listening when SetUp returns.
  void SetUp() override {
    RegisterModule<ICtrl_Org, FakeOrg>();
    RegisterModule<ICtrl_Subscribe, ScriptedSubscribe>();
    OrgMember me;
    me.SetId(kOrgAgentMe);
    me.Kind = 1;
    FakeOrg::Instance()->tree.AddMember(me);
    OrgMember bob;
    bob.SetId(kBob);
    bob.Kind = 1;
    bob.WorkInfo.Edit().FullName = u"Bob Zhang";
    FakeOrg::Instance()->tree.AddMember(bob);
    OrgAgent::Instance();
    SubscribeAgent::Instance();
    ContactWindowHooks& w = GetContactWindowHooks();
    auto jid = [this](const char* what) {
      return [this, what](const CString& j) { calls.insert(std::string(what) + " " + Str(j)); };
    };
    // Same for hooks that take no argument: the label alone is recorded, so repeated calls leave a
    // single entry.
    auto plain = [this](const char* what) { return [this, what] { calls.insert(what); }; };
    w.refreshMember = jid("mainMember");
    w.memberPresence = jid("mainPresence");
    w.refreshTopContacts = plain("topRebuild");
    w.topContactHead = jid("topHead");
    w.topContactPresence = jid("topPresence");
    w.searchHead = jid("searchHead");
    w.renameTipMember = jid("tipName");
    w.tipHead = jid("tipHead");
    w.ownHead = plain("mainOwnHead");
    w.reportOrgUpdate = [this](bool ok) { calls.insert(ok ? "report 更新成功！" : "report 更新失败！"); };
    w.reloadOrgTree = plain("reloadTree");
    w.reloadTenantViews = plain("reloadTenant");
    w.reloadOwnAccount = plain("reloadAccount");
    w.refreshSingleChat = jid("chatInfo");
    w.singleChatHead = jid("chatHead");
    w.singleChatPresence = jid("chatTab");
    // The flag is part of the entry, so switching an input off (0) and on (1) are told apart.
    w.enableSingleChatInput = [this](const CString& j, int on) {
      calls.insert("chatInput " + Str(j) + " " + std::to_string(on));
    };
    w.roomsMember = jid("roomsMember");
    w.roomsHead = jid("roomsHead");
    w.roomsPresence = jid("roomsPresence");
    w.publicChatHead = jid("publicHead");
    w.ownHeadInChats = plain("chatsOwnHead");
    w.refillContactCard = jid("cardFill");
    w.contactCardHead = jid("cardHead");
    w.contactCardPresence = jid("cardPresence");
    w.ownRecordChanged = plain("profileChanged");
    w.ownProfileHead = plain("profileHead");
    w.callPresence = jid("callPresence");
  }

  // Undoes SetUp from the top down. The global hooks are emptied first because they point into
  // this fixture, then the agents go while the modules they listen to still exist, and the modules
  // are released last.
  void TearDown() override {
    GetContactWindowHooks() = ContactWindowHooks();
    OrgAgent::DestroyInstance();
    SubscribeAgent::DestroyInstance();
    ScriptedSubscribe::Instance()->Release();
    FakeOrg::Instance()->Release();
  }

  // A set, so the comparison ignores the order in which windows are told and how often. A window
  // missing from it or one too many still fails the test.
  std::set<std::string> calls;
};

using Set = std::set<std::string>;

// Each module push, fired on the module, reaches exactly these windows.
TEST_F(OrgAgentTest, ModuleSignals_ReachTheOpenWindowsOfTheEvent) {
  // The signal is wrapped in a function so that it fires inside the loop, after calls has been
  // cleared, and not while the table is being built.
  struct Case {
    const char* name;
    std::function<void()> fire;
    Set expected;
  };
  auto* org = FakeOrg::Instance();
  // Events about the user differ from those about others. The own card leaves out cardFill and
  // adds profileChanged and chatsOwnHead. The own head leaves out publicHead and adds mainOwnHead,
  // profileHead and chatsOwnHead. A presence reaches the six presence hooks and no head or name
  // hook.
  const std::vector<Case> cases = {
      {"someone else's card", [org] { org->OnMemberUpdated.Fire(CString(kBob)); },
       Set{"mainMember bob@example.org", "topRebuild", "tipName bob@example.org", "chatInfo bob@example.org",
           "roomsMember bob@example.org", "cardFill bob@example.org"}},
      {"the user's own card", [org] { org->OnMemberUpdated.Fire(CString(kOrgAgentMe)); },
       Set{"mainMember me@example.org", "topRebuild", "tipName me@example.org", "chatInfo me@example.org",
           "roomsMember me@example.org", "profileChanged", "chatsOwnHead"}},
      {"someone else's head", [org] { org->OnAvatarUpdated.Fire(CString(kBob)); },
       Set{"mainMember bob@example.org", "searchHead bob@example.org", "topHead bob@example.org",
           "tipHead bob@example.org", "cardHead bob@example.org", "chatHead bob@example.org",
           "roomsHead bob@example.org", "publicHead bob@example.org"}},
      {"the user's own head", [org] { org->OnAvatarUpdated.Fire(CString(kOrgAgentMe)); },
       Set{"mainMember me@example.org", "searchHead me@example.org", "topHead me@example.org",
           "tipHead me@example.org", "cardHead me@example.org", "chatHead me@example.org",
           "roomsHead me@example.org", "mainOwnHead", "profileHead", "chatsOwnHead"}},
      {"a presence",
       [] { ScriptedSubscribe::Instance()->OnPresence.Fire(CString(kBob), CString(u"uc"), CString(u"away")); },
       Set{"mainPresence bob@example.org", "topPresence bob@example.org", "chatTab bob@example.org",
           "roomsPresence bob@example.org", "cardPresence bob@example.org", "callPresence bob@example.org"}},
  };
  for (const Case& c : cases) {
    // One fixture serves the whole table, so entries of the previous case have to go before the
    // next signal.
    calls.clear();
    c.fire();
    EXPECT_EQ(calls, c.expected) << c.name;
  }
}

// With every hook unset, the agents have to check each one before calling it. The recording hooks
// are gone too, so calls could not fill up in any case: what the test really shows is that all
// four signals return normally.
TEST_F(OrgAgentTest, ModuleSignals_WithoutOpenWindowsDoNothing) {
  GetContactWindowHooks() = ContactWindowHooks();
  FakeOrg::Instance()->OnMemberUpdated.Fire(CString(kOrgAgentMe));
  FakeOrg::Instance()->OnAvatarUpdated.Fire(CString(kBob));
  ScriptedSubscribe::Instance()->OnPresence.Fire(CString(kBob), CString(u"uc"), CString(u"away"));
  // A successful update with a changed member, so that handling goes past the report and on to the
  // member hooks, which are unset as well.
  DirectoryUpdate update;
  update.Succeeded = 1;
  update.UpdatedMembers = {kBob};
  FakeOrg::Instance()->OnDirectoryUpdated.Fire(&update);
  EXPECT_TRUE(calls.empty());
}

TEST_F(OrgAgentTest, OnOrgUpdated_ReportsAndPassesEveryMemberOn) {
  struct Case {
    const char* name;
    DirectoryUpdate update;
    Set expected;
  };
  // The four numbers in a row are success, departments, tenant and voice gateway, in that order. A
  // swapped pair would still compile, so check the position when adding a case.
  auto make = [](int ok, int departments, int tenant, int gateway, std::vector<CString> updated,
                 std::vector<CString> removed) {
    DirectoryUpdate u;
    u.Succeeded = ok;
    u.DepartmentsChanged = departments;
    u.TenementChanged = tenant;
    u.VoiceGatewayChanged = gateway;
    u.UpdatedMembers = std::move(updated);
    u.RemovedMembers = std::move(removed);
    return u;
  };
  // The failed case sets every change flag and both member lists, so any reload or member entry
  // would show that a failed update was used. In the last case the departments flag is 0 and
  // reloadTree is still expected: changed members alone reload the tree. Updated and removed
  // members reach the same hooks, one entry per JID, with topRebuild carrying no JID.
  const std::vector<Case> cases = {
      {"failed: the report only", make(0, 1, 1, 1, {kBob}, {kOrgAgentMe}), Set{"report 更新失败！"}},
      {"nothing changed", make(1, 0, 0, 0, {}, {}), Set{"report 更新成功！"}},
      {"departments", make(1, 1, 0, 0, {}, {}), Set{"report 更新成功！", "reloadTree"}},
      {"tenant and voice gateway", make(1, 0, 1, 1, {}, {}),
       Set{"report 更新成功！", "reloadTenant", "reloadAccount"}},
      {"an updated and a removed member", make(1, 0, 0, 0, {kBob}, {u"gone@example.org"}),
       Set{"report 更新成功！", "reloadTree", "mainMember bob@example.org", "mainMember gone@example.org",
           "topRebuild", "tipName bob@example.org", "tipName gone@example.org", "chatInfo bob@example.org",
           "chatInfo gone@example.org", "roomsMember bob@example.org", "roomsMember gone@example.org",
           "cardFill bob@example.org", "cardFill gone@example.org"}},
  };
  for (const Case& c : cases) {
    calls.clear();
    // The update is passed by address and belongs to the table. The result is compared on the next
    // line, so the agent has to finish its work within Fire.
    FakeOrg::Instance()->OnDirectoryUpdated.Fire(&c.update);
    EXPECT_EQ(calls, c.expected) << c.name;
  }
}

// The same answer is delivered twice and differs only in its code. With 3 nothing may be recorded,
// though both users are listed; with 0 each user's value becomes the flag of their chat input, 0
// for bob and 1 for ann. Nothing is cleared in between, as the first delivery must leave calls
// empty.
TEST_F(OrgAgentTest, OnMemberStates_OnlyASuccessfulAnswerSetsTheInputs) {
  ChatAvailabilityResult answer;
  answer.Users = {{kBob, 0}, {u"ann@example.org", 1}};
  answer.Code = 3;
  OrgAgent::Instance()->OnMemberStates(nullptr, &answer);
  EXPECT_TRUE(calls.empty());
  answer.Code = 0;
  OrgAgent::Instance()->OnMemberStates(nullptr, &answer);
  EXPECT_EQ(calls, (Set{"chatInput bob@example.org 0", "chatInput ann@example.org 1"}));
}

// The agents answer from the modules below them: the own JID and bob's card come from FakeOrg, and
// an unknown JID gives null instead of an empty member.
TEST_F(OrgAgentTest, Forwarders_PassToTheModules) {
  OrgAgent* agent = OrgAgent::Instance();
  EXPECT_EQ(Str(agent->GetMyJid()), "me@example.org");
  // ASSERT and not EXPECT, because the next line dereferences the result.
  ASSERT_NE(agent->GetMember(kBob), nullptr);
  EXPECT_EQ(Str(agent->GetMember(kBob)->WorkInfo->FullName), "Bob Zhang");
  EXPECT_EQ(agent->GetMember(u"nobody@example.org"), nullptr);
  SubscribeAgent::Instance()->SendPresence(u"away");
  ASSERT_EQ(ScriptedSubscribe::Instance()->sent.size(), 1u);
  EXPECT_EQ(Str(ScriptedSubscribe::Instance()->sent[0]), "away");
}

}  // namespace
