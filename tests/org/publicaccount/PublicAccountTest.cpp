// Public accounts: the answers and pushes the protocol layer reads and the list the
// controller keeps.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/module/ModuleRegistry.h"
#include "core/pinyin/CHz2Py.h"
#include "org/publicaccount/CCtrl_PublicAccount.h"
#include "org/publicaccount/CProto_PublicAccount.h"
#include "platform/base/TextConv.h"
#include "session/proto/StanzaHeader.h"
#include "session/records/SessionRecords.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/FakeRuvClient.h"

namespace {

std::string U(const CString& s) { return CStringToUtf8(s); }

// The four signals share one list, so a test sees their order too. OnCreate hands over the whole
// account, while the others carry only its jid.
struct Fired {
  std::vector<std::string> log;
  void Create(PublicAccountInfo a) { log.push_back("create " + U(a.Jid)); }
  void GetAdmin(CString j) { log.push_back("admin " + U(j)); }
  void LoseAdmin(CString j) { log.push_back("lose " + U(j)); }
  void Delete(CString j) { log.push_back("delete " + U(j)); }
};

// The parts are pasted in without escaping, so they must be valid XML text. The extra part goes
// inside the account element, which is how a test adds admins and flags.
std::string Account(const std::string& jid, const std::string& type, const std::string& name,
                    const std::string& extra = "") {
  return "<publicAccount jid='" + jid + "'><name>" + name + "</name><type>" + type +
         "</type><icon></icon>" + extra + "</publicAccount>";
}

class PublicAccountTest : public ::testing::Test {
 protected:
  // Both fakes are marked connected before InitAllModules, so the modules start with a live
  // connection. Domain and BareJid follow afterwards, but before any job or push; the admin pushes
  // need the BareJid to know whose rights change.
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    RegisterModule<IHz2Py, CHz2Py>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    FakeRuvClient::Instance()->connected = 1;
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    FakeUserSession::Instance()->connected = 1;
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<ICtrl_PublicAccount, CCtrl_PublicAccount>();
    RegisterModule<IProto_PublicAccount, CProto_PublicAccount>();
    InitAllModules();
    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.Domain = u"example.org";
    login.BareJid = u"alice@example.org";
    client = FakeRuvClient::Instance();
    session = FakeUserSession::Instance();
    ctrl = CCtrl_PublicAccount::Instance();
    ctrl->OnCreate.Connect(MakeDelegate(&fired, &Fired::Create));
    ctrl->OnGetAdmin.Connect(MakeDelegate(&fired, &Fired::GetAdmin));
    ctrl->OnLoseAdmin.Connect(MakeDelegate(&fired, &Fired::LoseAdmin));
    ctrl->OnDelete.Connect(MakeDelegate(&fired, &Fired::Delete));
  }
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // The default sender is the service itself; a test passes another one to see the push ignored.
  // The parsed document and the text live only until Push returns.
  void Push(const std::string& event, const std::string& from = "wypublic.example.org") {
    const std::string xml = "<message type='normal' from='" + from +
                            "'><wyEvent xmlns='http://zalvo.invalid/ruv/public'>" + event +
                            "</wyEvent></message>";
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    StanzaHeader header;
    ParseStanzaHeader(doc.RootElement(), header);
    const CString text = Utf8ToCString(xml);
    client->OnMsg.Fire(&header, doc.RootElement(), &text);
  }
  // Runs the login jobs, then looks for the list request by its text, so other requests sent by
  // those jobs do not matter. The ASSERT leaves only this helper: after a failure the calling test
  // goes on, with an empty list.
  void LoadList(const std::string& accounts) {
    session->RunJobs(kLoginGraph);
    const int i = client->Find("<getPublicAccounts returnType='full' />");
    ASSERT_GE(i, 0);
    client->AnswerResult(i, "<getPublicAccounts returnType='full'>" + accounts +
                                "</getPublicAccounts>");
  }

  FakeRuvClient* client = nullptr;
  FakeUserSession* session = nullptr;
  CCtrl_PublicAccount* ctrl = nullptr;
  Fired fired;
};

TEST_F(PublicAccountTest, ListAnswer_ReadsFieldsAndReportsEvent16EvenOnError) {
  // Login only registers the load item here. The request goes out later, when LoadList runs the
  // jobs of the login graph.
  session->OnLogin.Fire();
  EXPECT_EQ(session->registered, (std::vector<std::pair<int, int>>{{1, 16}}));
  LoadList(Account("a@wypublic.example.org", "company", "A",
                   "<isInteractive>true</isInteractive><isPresenceEnabled></isPresenceEnabled>"
                   "<admin>x@d</admin><admin>y@d</admin>") +
           Account("b@wypublic.example.org", "system", "B",
                   "<isInteractive>false</isInteractive><admin>z@d</admin>"));
  PublicAccountInfo a, b;
  ASSERT_EQ(ctrl->GetPublicAccount(u"a@wypublic.example.org", a), 1);
  ASSERT_EQ(ctrl->GetPublicAccount(u"b@wypublic.example.org", b), 1);
  // A flag is 0 only for the text "false". The element isPresenceEnabled is present but empty, and
  // so counts as 1.
  EXPECT_EQ(a.IsInteractive, 1);
  EXPECT_EQ(a.IsPresenceEnabled, 1);  // empty text
  EXPECT_EQ(b.IsInteractive, 0);      // only "false"
  EXPECT_EQ(a.Admins, (std::vector<CString>{u"x@d", u"y@d"}));
  EXPECT_EQ(b.Admins, std::vector<CString>{u"z@d"});
  EXPECT_EQ(session->events, std::vector<int32_t>{16});

  session->RunJobs(kReconnectGraph);
  // The login request holds the same text but is already answered, so the lookup has to give the
  // one sent by the reconnect job.
  client->AnswerError(client->Find("<getPublicAccounts"));
  EXPECT_EQ(ctrl->GetPublicAccount(u"a@wypublic.example.org", a), 1);  // kept
  // The failed reload reports event 16 a second time, although the list did not change. Whoever
  // waits for the event is not held up by an error.
  EXPECT_EQ(session->events, (std::vector<int32_t>{16, 16}));
  // Logout empties the list, which the failed reload had left alone.
  session->OnLogout.Fire(1);
  EXPECT_EQ(ctrl->GetPublicAccount(u"a@wypublic.example.org", a), 0);
}

// The type outranks the name, so both system accounts lead although "alpha" sorts before "Beta".
// Among them 9 comes before B; among the companies a and z come before the underscore, giving s2,
// s1, c3, c1, c2.
TEST_F(PublicAccountTest, GetPublicAccounts_SystemFirstThenInitialsWithLettersBeforeOthers) {
  LoadList(Account("c1", "company", "zeta") + Account("c2", "company", "_under") +
           Account("s1", "system", "Beta") + Account("c3", "company", "alpha") +
           Account("s2", "system", "9lives"));
  std::vector<PublicAccountInfo> list;
  ctrl->GetPublicAccounts(list);
  std::vector<std::string> jids;
  for (const auto& a : list) jids.push_back(U(a.Jid));
  EXPECT_EQ(jids, (std::vector<std::string>{"s2", "s1", "c3", "c1", "c2"}));
}

// The admin events name only the account, so the user concerned is the one logged in, alice.
// Signals follow the pushes and not the changes: the second loseAdmin finds no alice to remove and
// still fires, as does the deletion of an unknown account.
TEST_F(PublicAccountTest, Pushes_AdminListsAndUnknownAccounts) {
  LoadList(Account("a", "company", "A", "<admin>alice@example.org</admin>"));
  Push("<asAdmin><publicAccount jid='a'/></asAdmin>");
  Push("<loseAdmin><publicAccount jid='a'/></loseAdmin>");
  Push("<loseAdmin><publicAccount jid='a'/></loseAdmin>");
  PublicAccountInfo a;
  ctrl->GetPublicAccount(u"a", a);
  EXPECT_TRUE(a.Admins.empty());
  Push("<delPublicAccount><publicAccount jid='unknown'/></delPublicAccount>");
  Push("<createPublicAccount>" + Account("n", "company", "N") + "</createPublicAccount>");
  EXPECT_EQ(ctrl->GetPublicAccount(u"n", a), 1);
  EXPECT_EQ(fired.log, (std::vector<std::string>{"admin a", "lose a", "lose a", "delete unknown",
                                                 "create n"}));
}

// The same kind of event from the service does fire OnDelete in the test above, so it is the
// sender alone that stops it. The list must stay as it was and no signal may fire.
TEST_F(PublicAccountTest, Pushes_FromAUserChangeNothing) {
  LoadList(Account("a", "company", "A"));
  Push("<delPublicAccount><publicAccount jid='a'/></delPublicAccount>", "bob@example.org/uc");
  Push("<delPublicAccount><publicAccount jid='a'/></delPublicAccount>",
       "news@wypublic.example.org");  // an account is not the service
  PublicAccountInfo a;
  EXPECT_EQ(ctrl->GetPublicAccount(u"a", a), 1);
  EXPECT_TRUE(fired.log.empty());
}

TEST_F(PublicAccountTest, SearchSubscribers_WritesItsPayloadAndReadsTheMap) {
  struct Answer {
    SubscribersResult r;
    void Got(AsyContext*, void* p) { r = *static_cast<SubscribersResult*>(p); }
  } answer;
  CProto_PublicAccount::Instance()->searchSubscribers(
      {u"a@wypublic.example.org"}, u"k<", 50, MakeDelegate(&answer, &Answer::Got), nullptr);
  // The payload is compared as one exact text, including the double quotes and the space after the
  // key element. The caller passes 50 as the maximum but no start index, which is written as 0,
  // and the key k< goes out escaped.
  EXPECT_NE(client->iqs.back().xml.find(
                "<searchSubscribers><publicAccount jid=\"a@wypublic.example.org\"/><key>k&lt;"
                "</key> <startIndex>0</startIndex><maxNumber>50</maxNumber></searchSubscribers>"),
            std::string::npos);
  // No login jobs ran in this test, so the search is the first request, at index 0.
  client->AnswerResult(0,
                       "<searchSubscribers><subscribers><subscriber jid='u@d' modification='m'/>"
                       "</subscribers></searchSubscribers>");
  EXPECT_EQ(answer.r.Code, 0);
  // Subscribers are looked up by jid, and the value is the text of their modification attribute.
  EXPECT_EQ(U(answer.r.Subscribers[u"u@d"]), "m");
}

}  // namespace
