// The development server as an XMPP client sees it: login, the service JIDs,
// requests to the server itself, pushes, silence and connection drops.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <utility>

#include "tests/support/DevServer.h"
#include "tests/support/XmppTestPeer.h"

namespace {

// Logs test peers in over XMPP, steers the server through its control calls and checks what the
// peers receive. Envelope and WithId build the text of a request; GetTime sends the simplest one
// and also serves to show that the server has gone past an earlier request. The fixture's tests
// share one server, which SetUp resets before it logs alice in anew. The restart, start and TLS
// tests run servers of their own, because they stop them, compare their addresses or start them
// with other options. The tests on address claims also point TMPDIR at a folder of their own and
// put it back afterwards.
constexpr int kDevServerXmppWaitMs = 5000;

// The request envelope the client writes (tabs and blanks included).
std::string Envelope(const std::string& type, const std::string& serviceJid, const std::string& ns,
                     const std::string& payload) {
  // The payload goes in as it is, so it must already be well-formed, escaped XML.
  return "<iq type='" + type + "' to='" + serviceJid + "'>\t\t\t\t\t\t<wyExtension xmlns='" + ns +
         "'>\t\t\t\t\t\t\t" + payload + "\t\t\t\t\t\t</wyExtension>\t\t\t\t\t   </iq>";
}

// The envelope with an id, as the XMPP component sends it.
std::string WithId(std::string iq, const std::string& id) {
  // 4 is the length of "<iq ", so the id becomes the first attribute: "<iq type='get'" turns into
  // "<iq id='t1' type='get'". The text has to begin with exactly these four characters.
  return iq.insert(4, "id='" + id + "' ");
}

// A missing tag gives a text of its own, so it cannot pass for a tag that is there but empty,
// which the clock test has to tell apart.
std::string Text(const gloox::Tag* tag) { return tag ? tag->cdata() : std::string("<missing>"); }

// Seconds since the epoch of "YYYY-MM-DDTHH:MM:SS.mmmZ"; -1 when malformed.
long long ParseUtc(const std::string& text) {
  static const std::regex format(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})Z)");
  std::smatch m;
  // The whole text must match. The milliseconds must be there, but they are not part of the
  // result.
  if (!std::regex_match(text, m, format)) return -1;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2015-03 is stored as 115 and 2.
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
  return static_cast<long long>(timegm(&tm));
}

long long NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

DevServerOptions SuiteOptions() {
  DevServerOptions options;
  options.users = {{"alice", "alice-pw", "13800000001", "", "Alice"},
                   {"bob", "bob-pw", "13800000002", "", ""},
                   {"carol", "carol-pw", "", "", ""}};
  return options;
}

class DevServerXmppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<DevServer>(SuiteOptions()); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    server_->Reset();
    alice_ = std::make_unique<XmppTestPeer>(*server_, "alice", "alice-pw");
    // When the login fails the test body is not run, so the tests use alice_ without asking again.
    ASSERT_TRUE(alice_->Connect()) << "login failed: " << alice_->LastError();
  }

  std::string UtilsNs() const { return server_->Namespace("/ruv/utils"); }

  // The namespace is a parameter so that a test can ask in one the server does not use itself.
  // Returns the raw stanza, or an empty string when no answer came in time.
  std::string GetTime(XmppTestPeer& peer, const std::string& ns) {
    const std::string id = "t" + std::to_string(++counter_);
    peer.SendRaw(WithId(Envelope("get", server_->ServiceJid("wyutils"), ns, "<getTime/>"), id));
    return peer.WaitForIqAnswer(id, kDevServerXmppWaitMs);
  }

  static std::unique_ptr<DevServer> server_;
  std::unique_ptr<XmppTestPeer> alice_;
  int counter_ = 0;
};

std::unique_ptr<DevServer> DevServerXmppTest::server_;

TEST_F(DevServerXmppTest, Login_ResourceUc_ServerBindsJidOnAddressDomain) {
  EXPECT_EQ(alice_->FullJid(), "alice@" + server_->Host() + "/uc");
  EXPECT_TRUE(server_->WaitForSession(alice_->FullJid()));
}

TEST_F(DevServerXmppTest, Login_WrongPassword_AuthenticationFails) {
  XmppTestPeer intruder(*server_, "bob", "wrong");
  EXPECT_FALSE(intruder.Connect());
  // The reason matters as much as the failure: a server that could not be reached would make
  // Connect fail too.
  EXPECT_EQ(intruder.LastError(), gloox::ConnAuthenticationFailed);
}

TEST_F(DevServerXmppTest, GetTime_Wyutils_AnswersCurrentUtcInRequestNamespace) {
  const std::string answer = GetTime(*alice_, UtilsNs());
  ASSERT_FALSE(answer.empty()) << "no answer";
  std::unique_ptr<gloox::Tag> iq = XmppTestPeer::Parse(answer);
  ASSERT_TRUE(iq);
  EXPECT_EQ(iq->findAttribute("type"), "result");
  EXPECT_EQ(iq->findAttribute("from"), server_->ServiceJid("wyutils"));
  const gloox::Tag* ext = iq->findChild("wyExtension");
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->findAttribute("xmlns"), UtilsNs());
  const std::string utc = Text(iq->findTag("/iq/wyExtension/getTime/UTC"));
  const long long seconds = ParseUtc(utc);
  // A malformed time is -1 and stops the test here, before it is compared with the clock.
  ASSERT_GE(seconds, 0) << utc;
  // A minute either way leaves room for a slow answer and for the seconds being rounded down.
  EXPECT_LE(std::llabs(seconds - NowSeconds()), 60) << utc;
}

TEST_F(DevServerXmppTest, GetTime_OtherNamespaceBase_AnsweredInThatNamespace) {
  // Ends like the server's own namespace but has another base. The answer must carry the one asked
  // with.
  const std::string ns = "https://elsewhere.example/ruv/utils";
  std::unique_ptr<gloox::Tag> iq = XmppTestPeer::Parse(GetTime(*alice_, ns));
  ASSERT_TRUE(iq);
  EXPECT_EQ(iq->findAttribute("type"), "result");
  EXPECT_EQ(iq->findChild("wyExtension")->findAttribute("xmlns"), ns);
}

TEST_F(DevServerXmppTest, GetTime_ClockSettings_ChangeTheAnswer) {
  const long long tenDays = 10LL * 24 * 3600;
  // The skew is in milliseconds: ten days are 864000 seconds, so 864000000 is sent.
  server_->SetTimeSkew(tenDays * 1000);
  // The parsed tree is a temporary that lives to the end of this statement; Text returns a copy,
  // so the time can still be used after it.
  long long seconds = ParseUtc(Text(
      XmppTestPeer::Parse(GetTime(*alice_, UtilsNs()))->findTag("/iq/wyExtension/getTime/UTC")));
  EXPECT_LE(std::llabs(seconds - (NowSeconds() + tenDays)), 60);

  struct Case {
    const char* fixed;
  } cases[] = {{"2015-03-07T04:05:06.007Z"}, {""}};
  for (const Case& c : cases) {
    // The text is given out as it stands and wins over the skew, which is still set here.
    server_->SetServerTimeText(c.fixed);
    std::unique_ptr<gloox::Tag> iq = XmppTestPeer::Parse(GetTime(*alice_, UtilsNs()));
    ASSERT_TRUE(iq) << c.fixed;
    EXPECT_EQ(Text(iq->findTag("/iq/wyExtension/getTime/UTC")), c.fixed);
  }

  // Must undo both the fixed text and the skew: with the ten days left in place the check below
  // would be far outside its minute.
  server_->ResetTime();
  seconds = ParseUtc(Text(
      XmppTestPeer::Parse(GetTime(*alice_, UtilsNs()))->findTag("/iq/wyExtension/getTime/UTC")));
  EXPECT_LE(std::llabs(seconds - NowSeconds()), 60);
}

TEST_F(DevServerXmppTest, QuerySipAccount_NoTo_AnsweredByServerWithAccountItem) {
  // The empty second argument is the address: the request names no service, and the server itself
  // has to answer it.
  const std::string id = alice_->SendIq(
      "get", "", "<querysipaccount xmlns='" + server_->Namespace("/ruv/groupanduser") + "'/>");
  std::unique_ptr<gloox::Tag> iq = XmppTestPeer::Parse(alice_->WaitForIqAnswer(id, kDevServerXmppWaitMs));
  ASSERT_TRUE(iq);
  EXPECT_EQ(iq->findAttribute("type"), "result");
  const gloox::Tag* item = iq->findTag("/iq/querysipaccount/accountitem");
  ASSERT_TRUE(item) << iq->xml();
  // The user name is the phone number alice has in SuiteOptions, not her login name.
  EXPECT_EQ(item->findAttribute("username"), "13800000001");
  EXPECT_EQ(item->findAttribute("server"), server_->Domain());
  EXPECT_FALSE(item->findAttribute("type").empty());
  EXPECT_FALSE(item->findAttribute("port").empty());
}

TEST_F(DevServerXmppTest, GetPrivacySipConfig_NamesTheServerAsSipServerAndBothSbcs) {
  const std::string id = alice_->SendIq("get", server_->ServiceJid("cti"),
                                        "<wyExtension xmlns='" + server_->Namespace("/ruv/cti") +
                                            "'><getPrivacySipConfig/></wyExtension>");
  std::unique_ptr<gloox::Tag> iq = XmppTestPeer::Parse(alice_->WaitForIqAnswer(id, kDevServerXmppWaitMs));
  ASSERT_TRUE(iq);
  EXPECT_EQ(iq->findAttribute("type"), "result") << iq->xml();
  const gloox::Tag* config = iq->findTag("/iq/wyExtension/getPrivacySipConfig");
  ASSERT_TRUE(config) << iq->xml();
  EXPECT_EQ(Text(config->findChild("sipServer")), server_->Domain());
  const std::string sbc = server_->Domain() + ":5060";
  EXPECT_EQ(Text(config->findChild("sbcServer")), sbc + ";" + sbc);
}

TEST_F(DevServerXmppTest, SilentService_RequestReceivedButNeverAnswered) {
  const std::string silentId = "silent1";
  alice_->SendRaw(
      WithId(Envelope("get", server_->ServiceJid("wynoreply"), UtilsNs(), "<getTime/>"), silentId));
  // A later request that is answered proves the earlier one had its chance.
  ASSERT_FALSE(GetTime(*alice_, UtilsNs()).empty());
  // 200 ms are enough because the later request has already been answered; waiting the full time
  // would only slow the test.
  EXPECT_EQ(alice_->WaitForIqAnswer(silentId, 200), "");

  // No answer alone could also mean that the request got lost. The server's own log shows that it
  // arrived and was left unanswered on purpose.
  bool logged = false;
  for (const Json::Value& iq : server_->ReceivedIqs()) {
    if (iq["id"].asString() == silentId) {
      logged = true;
      EXPECT_EQ(iq["service"].asString(), "wynoreply");
      EXPECT_EQ(iq["outcome"].asString(), "silent");
    }
  }
  EXPECT_TRUE(logged);
}

TEST_F(DevServerXmppTest, IqRules_ChangeHowAServiceAnswers) {
  struct Case {
    const char* mode;
    const char* expectType;  // "" = no answer
    const char* expectInXml;
  } cases[] = {
      {"silent", "", ""},
      {"error", "error", "item-not-found"},
      {"result", "result", "<UTC>1999-01-01T00:00:00.000Z</UTC>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Drops a rule the round before may have left unused, so that it cannot answer in this one.
    server_->ClearIqRules();
    const DevServerIqMatch match{"wyutils", "/ruv/utils", "getTime", 1};
    if (std::string(c.mode) == "silent") server_->SilenceIq(match);
    if (std::string(c.mode) == "error") server_->AnswerIqWithError(match, "item-not-found");
    if (std::string(c.mode) == "result") {
      server_->AnswerIqWith(match, "<getTime><UTC>1999-01-01T00:00:00.000Z</UTC></getTime>");
    }
    const std::string id = "rule" + std::string(c.mode);
    // Sent without waiting, so that this request is the first to meet the rule and uses it up
    // before GetTime asks.
    alice_->SendRaw(
        WithId(Envelope("get", server_->ServiceJid("wyutils"), UtilsNs(), "<getTime/>"), id));
    // The rule holds once: the next request is answered normally.
    const std::string next = GetTime(*alice_, UtilsNs());
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(XmppTestPeer::Parse(next)->findAttribute("type"), "result");
    // The answer may have come in while GetTime waited for its own, so this counts on the peer
    // keeping what it has received.
    const std::string answer = alice_->WaitForIqAnswer(id, 200);
    if (*c.expectType == '\0') {
      EXPECT_EQ(answer, "");
      continue;
    }
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(XmppTestPeer::Parse(answer)->findAttribute("type"), c.expectType);
    // Searched in the raw stanza, since the expected part is an error condition in one case and an
    // element with its text in another.
    EXPECT_NE(answer.find(c.expectInXml), std::string::npos) << answer;
  }
}

TEST_F(DevServerXmppTest, UnknownRequest_ToService_Refused) {
  const std::string id = "unknown1";
  alice_->SendRaw(WithId(Envelope("get", server_->ServiceJid("wyvfs"),
                                  server_->Namespace("/ruv/filesystem"), "<noSuchThing/>"),
                         id));
  std::unique_ptr<gloox::Tag> iq = XmppTestPeer::Parse(alice_->WaitForIqAnswer(id, kDevServerXmppWaitMs));
  ASSERT_TRUE(iq);
  // A request the service does not know gets an error and not silence, so a client need not wait
  // for its time-out.
  EXPECT_EQ(iq->findAttribute("type"), "error");
}

TEST_F(DevServerXmppTest, Push_Stanza_ReachesConnectedUserOnly) {
  const std::string message =
      "<message type='chat' from='bob@" + server_->Domain() + "/uc'><body>hi 你好</body></message>";
  // The result is the number of sessions reached: 1 for alice, and 0 for bob, who has an account
  // but is not logged in.
  EXPECT_EQ(server_->Push("alice", message), 1);
  EXPECT_EQ(server_->Push("bob", message), 0);
  const std::string got = alice_->WaitForStanza(
      [](const gloox::Tag& t) { return t.name() == "message" && t.hasChild("body"); }, kDevServerXmppWaitMs);
  ASSERT_FALSE(got.empty());
  std::unique_ptr<gloox::Tag> tag = XmppTestPeer::Parse(got);
  // The Chinese text shows that UTF-8 comes through the control channel and the stream unchanged.
  EXPECT_EQ(tag->findChild("body")->cdata(), "hi 你好");
  // The pushed message had no "to"; the server put in alice's address.
  EXPECT_EQ(tag->findAttribute("to"), server_->UserJid("alice"));
}

TEST_F(DevServerXmppTest, PushEvent_PayloadInsideWyEventOfNamespace) {
  // The caller gives the payload, the end of the namespace and the service's short name. The
  // server builds the message around them, with the type, sender and full namespace checked below.
  EXPECT_EQ(server_->PushEvent(
                "alice", "/ruv/utils",
                "<uploadBlackBox><uploadDir>http://x/logs</uploadDir></uploadBlackBox>", "wyutils"),
            1);
  const std::string got = alice_->WaitForStanza(
      [](const gloox::Tag& t) { return t.name() == "message" && t.hasChild("wyEvent"); }, kDevServerXmppWaitMs);
  ASSERT_FALSE(got.empty());
  std::unique_ptr<gloox::Tag> tag = XmppTestPeer::Parse(got);
  EXPECT_EQ(tag->findAttribute("type"), "normal");
  EXPECT_EQ(tag->findAttribute("from"), server_->ServiceJid("wyutils"));
  EXPECT_EQ(tag->findChild("wyEvent")->findAttribute("xmlns"), UtilsNs());
  EXPECT_EQ(Text(tag->findTag("/message/wyEvent/uploadBlackBox/uploadDir")), "http://x/logs");
}

TEST_F(DevServerXmppTest, UserStatus_Lock_PushesUserStatusChanged) {
  // One session is told. The event carries the old status as well as the new one, so the server
  // has to know that alice was "normal" before.
  EXPECT_EQ(server_->SetUserStatus("alice", "lock"), 1);
  const std::string got = alice_->WaitForStanza(
      [](const gloox::Tag& t) { return t.findTag("/message/wyEvent/userStatusChanged"); }, kDevServerXmppWaitMs);
  ASSERT_FALSE(got.empty());
  std::unique_ptr<gloox::Tag> tag = XmppTestPeer::Parse(got);
  EXPECT_EQ(tag->findAttribute("type"), "normal");
  EXPECT_EQ(tag->findChild("wyEvent")->findAttribute("xmlns"),
            server_->Namespace("/ruv/organization"));
  EXPECT_EQ(Text(tag->findTag("/message/wyEvent/userStatusChanged/oldStatus")), "normal");
  EXPECT_EQ(Text(tag->findTag("/message/wyEvent/userStatusChanged/newStatus")), "lock");
  // The server outlives this test, so alice gets her status back for the tests after it.
  server_->SetUserStatus("alice", "normal", false);
}

TEST_F(DevServerXmppTest, UserStatus_Delete_RefusesTheNextLogin) {
  XmppTestPeer carol(*server_, "carol", "carol-pw");
  ASSERT_TRUE(carol.Connect());
  EXPECT_EQ(server_->SetUserStatus("carol", "delete", true, true), 1);
  // The session that is already open must end as well, not just later logins fail.
  EXPECT_TRUE(carol.WaitForDisconnect(kDevServerXmppWaitMs));
  // The same peer logs in again with the password that worked before, so the refusal comes from
  // the status alone.
  EXPECT_FALSE(carol.Connect());
  EXPECT_EQ(carol.LastError(), gloox::ConnAuthenticationFailed);
  // Lifting the status is enough: the login below works with the old password, so the account
  // itself was kept.
  server_->SetUserStatus("carol", "normal", false);
  EXPECT_TRUE(carol.Connect());
}

TEST_F(DevServerXmppTest, DropUser_Modes_PeerSeesTheMatchingDisconnect) {
  struct Case {
    const char* mode;
    const char* condition;
    gloox::ConnectionError error;
  } cases[] = {
      {"error", "conflict", gloox::ConnStreamError},
      {"abrupt", "", gloox::ConnNoError},  // any error: the socket just goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // A new peer in each round, so that the error read below cannot be left over from the round
    // before.
    XmppTestPeer bob(*server_, "bob", "bob-pw");
    ASSERT_TRUE(bob.Connect());
    EXPECT_EQ(server_->DropUser("bob", c.mode, c.condition), 1);
    EXPECT_TRUE(bob.WaitForDisconnect(kDevServerXmppWaitMs));
    if (c.error != gloox::ConnNoError) {
      EXPECT_EQ(bob.LastError(), c.error);
      EXPECT_EQ(bob.LastStreamError(), gloox::StreamErrorConflict);
    } else {
      // A cut without a word must look like a failure: neither a clean end nor one the peer asked
      // for itself.
      EXPECT_NE(bob.LastError(), gloox::ConnNoError);
      EXPECT_NE(bob.LastError(), gloox::ConnUserDisconnected);
    }
  }
  // Dropping bob must leave the other users' connections alone.
  EXPECT_TRUE(alice_->IsConnected());
}

TEST(DevServerRestartTest, Restart_SamePortsAndAccounts_ClientsReconnect) {
  // A server of its own, as a restart would cut off the users of the one the fixture shares.
  DevServer server(SuiteOptions());
  // Dave is added while the server runs, so his login further down shows that the restart keeps
  // accounts that were not in the start options.
  server.PutUser({"dave", "dave-pw", "", "", ""});
  XmppTestPeer alice(server, "alice", "alice-pw");
  ASSERT_TRUE(alice.Connect());
  const int c2sPort = server.C2sPort();

  server.Restart();

  // The old connection has to be seen ending first, so that the Connect below is a new login to
  // the restarted server.
  EXPECT_TRUE(alice.WaitForDisconnect(kDevServerXmppWaitMs));
  EXPECT_EQ(server.C2sPort(), c2sPort);
  ASSERT_TRUE(alice.Connect());
  XmppTestPeer dave(server, "dave", "dave-pw");
  EXPECT_TRUE(dave.Connect());
  // A login alone would not show that the services came back, so one of them is asked as well.
  const std::string id = alice.SendIq(
      "get", server.ServiceJid("wyutils"),
      "<wyExtension xmlns='" + server.Namespace("/ruv/utils") + "'><getTime/></wyExtension>");
  EXPECT_FALSE(alice.WaitForIqAnswer(id, kDevServerXmppWaitMs).empty());
}

// While a server is down its address stays its own: a server started meanwhile (by
// another test, or another suite on the machine) goes to another address, and the
// restart finds its ports free.
TEST(DevServerRestartTest, Restart_AfterAServerStartedWhileDown_SameAddressAndPorts) {
  DevServer first(SuiteOptions());
  const std::string host = first.Host();
  const int c2sPort = first.C2sPort();
  const int httpPort = first.HttpPort();
  // Kill and Restart are apart here to leave a gap in which the second server picks its address.
  first.Kill();
  DevServer second(SuiteOptions());
  EXPECT_NE(second.Host(), host);
  // The second server is still running, so the restart succeeds only if that one took neither the
  // address nor a port of the first.
  ASSERT_NO_THROW(first.Restart());
  EXPECT_EQ(first.Host(), host);
  EXPECT_EQ(first.C2sPort(), c2sPort);
  EXPECT_EQ(first.HttpPort(), httpPort);
  XmppTestPeer alice(first, "alice", "alice-pw");
  EXPECT_TRUE(alice.Connect());
}

TEST(DevServerStartTest, SecondServer_Port9090Taken_MovesToAnotherLoopbackAddress) {
  DevServer first(SuiteOptions());
  DevServer second(SuiteOptions());
  // Both can have port 9090 because a port is taken for one address only: the second server moves
  // to another loopback address and keeps the number.
  EXPECT_EQ(first.HttpPort(), 9090);
  EXPECT_EQ(second.HttpPort(), 9090);
  EXPECT_NE(first.Host(), second.Host());
  EXPECT_EQ(second.Domain(), second.Host());
  XmppTestPeer alice(second, "alice", "alice-pw");
  ASSERT_TRUE(alice.Connect());
  EXPECT_EQ(alice.FullJid(), "alice@" + second.Host() + "/uc");
}

// A server stopped and its folder removed (as the tests' fixture does, without the
// script's "stop") leaves its address free at once. The claim such a server left
// behind held its address for a minute after it, and a machine running many tests ran
// out of addresses ("no address to listen on"). Here every address carries such a
// claim, just made, in a claims folder of the test's own.
TEST(DevServerStartTest, ClaimsOfServersWhoseFolderWent_HoldNoAddress) {
  std::string own = std::filesystem::temp_directory_path().string() + "/zalvo-claims-test-XXXXXX";
  // mkdtemp writes the folder's real name over the six X in the string itself and makes the folder
  // with mode 0700.
  ASSERT_NE(mkdtemp(own.data()), nullptr);
  // Prosody, under its own account, enters the server's folder inside this one.
  std::filesystem::permissions(own, std::filesystem::perms::owner_all |
                                        std::filesystem::perms::group_exec |
                                        std::filesystem::perms::others_exec);
  const std::string claims = own + "/zalvo-devserver-claims";
  std::filesystem::create_directories(claims);
  for (int i = 1; i < 255; ++i)
    std::ofstream(claims + "/127.0.0." + std::to_string(i)) << own << "/gone-" << i;
  const char* before = getenv("TMPDIR");
  // Copied, because the text getenv points to may change once setenv is called.
  const std::string saved = before ? before : "";
  // Has to come before the server starts, since that is when it looks for claims under TMPDIR.
  setenv("TMPDIR", own.c_str(), 1);
  std::string host;
  // An exception must not leave the test here: TMPDIR would stay changed for the tests that
  // follow, and the folder would remain.
  try {
    // The server is a temporary and is gone at the end of this statement, before the folder it
    // used is removed.
    host = DevServer(SuiteOptions()).Host();
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  // A variable that was not set is removed again; setting it to an empty text would not be the
  // same.
  if (before)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  std::error_code ignored;
  // With an error code given, a failed removal does not throw and cannot hide the test's own
  // result.
  std::filesystem::remove_all(own, ignored);
  EXPECT_FALSE(host.empty());
}

// A claim holds for the folder it names exactly: a server's folder may have spaces
// and quotes in its name, and at its end. Every address but one carries a claim just
// made by such a folder, which exists: the server takes the one left.
TEST(DevServerStartTest, FreshClaimsOfFoldersEndingInASpace_HoldTheirAddresses) {
  std::string own = std::filesystem::temp_directory_path().string() + "/zalvo-claims-test-XXXXXX";
  ASSERT_NE(mkdtemp(own.data()), nullptr);
  std::filesystem::permissions(own, std::filesystem::perms::owner_all |
                                        std::filesystem::perms::group_exec |
                                        std::filesystem::perms::others_exec);
  const std::string claims = own + "/zalvo-devserver-claims";
  std::filesystem::create_directories(claims);
  const int left = 250;  // far from where the machine's other servers start
  for (int i = 1; i < 255; ++i) {
    if (i == left) continue;
    const std::string folder = own + "/a 'server\" " + std::to_string(i) + " ";
    // Unlike in the test above these folders exist, so their claims are good and must be
    // respected.
    std::filesystem::create_directories(folder);
    // Written without a line feed, so the space at the end is the last byte of the name. A reader
    // that trimmed it would look for "... 7" where the folder is "... 7 ", take the claim for a
    // dead one and use that address.
    std::ofstream(claims + "/127.0.0." + std::to_string(i)) << folder;
  }
  const char* before = getenv("TMPDIR");
  const std::string saved = before ? before : "";
  setenv("TMPDIR", own.c_str(), 1);
  std::string host;
  try {
    host = DevServer(SuiteOptions()).Host();
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  if (before)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  std::error_code ignored;
  std::filesystem::remove_all(own, ignored);
  EXPECT_EQ(host, "127.0.0." + std::to_string(left)) << "took an address another server holds";
}

// A claim file anything else wrote (bytes that are not text, of any length) does not
// make the script's "stop" fail once the server stopped.
TEST(DevServerStartTest, StopWhileTheClaimHoldsGarbage_Succeeds) {
  std::string own = std::filesystem::temp_directory_path().string() + "/zalvo-claims-test-XXXXXX";
  ASSERT_NE(mkdtemp(own.data()), nullptr);
  std::filesystem::permissions(own, std::filesystem::perms::owner_all |
                                        std::filesystem::perms::group_exec |
                                        std::filesystem::perms::others_exec);
  const char* before = getenv("TMPDIR");
  const std::string saved = before ? before : "";
  setenv("TMPDIR", own.c_str(), 1);
  // Stays -1 when the server does not start, so the check at the end cannot pass without "stop"
  // having run.
  int status = -1;
  try {
    DevServer server(SuiteOptions());
    // Replaces the claim of the running server, a file named after its address. The bytes 0xff and
    // 0xfe are not valid UTF-8; the quotes and the 100000 letters test odd characters and length.
    std::ofstream(own + "/zalvo-devserver-claims/" + server.Host(), std::ios::binary)
        << "\xff\xfe'\"" << std::string(100000, 'x');
    // Runs the script's own "stop" while the server object still exists. The single quotes keep a
    // folder name with spaces in one piece.
    const std::string command = std::string("'") + ZALVO_DEVSERVER_SCRIPT + "' stop --dir '" +
                                server.Dir() + "' 2>&1";
    // The status is 0 only when the command ran and ended with exit code 0.
    status = std::system(command.c_str());
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  if (before)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  std::error_code ignored;
  std::filesystem::remove_all(own, ignored);
  EXPECT_EQ(status, 0) << "stop failed";
}

// The ports it picks lie outside the range the kernel gives the local ends of outgoing
// connections: while the server is down for a restart, no client's connection elsewhere
// on the machine can be given one of them and keep the restarted server from it.
TEST(DevServerStartTest, PickedPorts_LieOutsideTheRangeOfOutgoingConnections) {
  // The file holds the first and last port of the range, such as "32768 60999".
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0, high = 0;
  ASSERT_TRUE(range >> low >> high);
  DevServerOptions options = SuiteOptions();
  // With the fixed port the HTTP side would be asked for on 9090; here the server has to pick that
  // one too.
  options.fixedHttpPort = false;
  DevServer server(options);
  for (const auto& [name, port] :
       {std::pair{"c2s", server.C2sPort()}, {"http", server.HttpPort()}}) {
    SCOPED_TRACE(name);
    // Both ends belong to the range: with 32768 as the first port, 32767 passes and 32768 does
    // not.
    EXPECT_TRUE(port < low || port > high) << port << " in " << low << "-" << high;
  }
}

TEST(DevServerTlsTest, TlsModes_ClientPolicies) {
  // With "on" the server takes clients with and without TLS. "off" fails a client that insists on
  // it, and "required" turns away one that will not use it. ConnNoError beside a failed login
  // means that its error is not checked.
  struct Case {
    const char* serverTls;
    gloox::TLSPolicy clientTls;
    bool connects;
    gloox::ConnectionError error;
  } cases[] = {
      {"on", gloox::TLSRequired, true, gloox::ConnNoError},
      {"on", gloox::TLSDisabled, true, gloox::ConnNoError},
      {"off", gloox::TLSRequired, false, gloox::ConnTlsNotAvailable},
      {"required", gloox::TLSDisabled, false, gloox::ConnNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.serverTls) + " policy " + std::to_string(c.clientTls));
    DevServerOptions options = SuiteOptions();
    options.tls = c.serverTls;
    // These servers do not need port 9090, so they leave it to tests that do.
    options.fixedHttpPort = false;
    // TLS is chosen when the server starts, so each case needs a server of its own.
    DevServer server(options);
    XmppTestPeer alice(server, "alice", "alice-pw", {"uc", c.clientTls});
    EXPECT_EQ(alice.Connect(), c.connects);
    if (!c.connects && c.error != gloox::ConnNoError) {
      EXPECT_EQ(alice.LastError(), c.error);
    }
  }
}

}  // namespace
