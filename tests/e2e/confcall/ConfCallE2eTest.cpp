// Conferences with real calls: alice arranges one with bob and carol, the server's
// bridge calls all three through Kamailio and each program joins; alice mutes and
// removes carol and ends the conference. A plain user's call carrying the
// conference's marker is never answered. Every client is the program itself,
// headless, with its own HOME and file-based audio.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/SipSetup.h"
#include "tests/support/ToneWav.h"

namespace {

constexpr char kAlice[] = "13800000001";
constexpr char kBob[] = "13800000002";
constexpr char kCarol[] = "13800000003";

class ConfCallE2eTest : public ::testing::Test {
 protected:
  // A server of its own per test: Kamailio keeps the contacts of programs that ended.
  void SetUp() override {
    server = std::make_unique<DevServer>(SipServerOptions(
        ClientServerOptions({"alice", "bob", "carol"}, SeedNames::kLatin), ZALVO_CONF_BRIDGE));
    ASSERT_TRUE(dir.isValid());
    tone = dir.filePath("tone.wav").toStdString();
    WriteToneWav(tone);
  }
  // Runs a SIPp scenario as a caller towards the number; its exit code.
  int Sipp(const std::string& scenario, const std::string& number, const std::string& caller,
           const std::string& meet) {
    SippCall call;
    call.remote = server->Host() + ":5060";
    call.scenario = std::string(ZALVO_SIPP_DIR) + "/" + scenario;
    call.service = number;
    call.port = 5091;
    call.vars = {{"caller", caller}, {"meet", meet}};
    call.timeout = "20s";
    call.timeoutIsError = true;
    SippFarEnd sipp(*server, call);
    sipp.WaitForFinished(30000);
    sippOutput = sipp.ReadOutput();
    return sipp.ExitCode();
  }
  std::unique_ptr<DevServer> server;
  QTemporaryDir dir;
  std::string tone;
  std::string sippOutput;
};

TEST_F(ConfCallE2eTest, Conference_CalledInMutedRemovedAndEndedForEveryone) {
  ProgramClient bob(*server, "bob", "bob123", {"--join-conferences"}, tone);
  ProgramClient carol(*server, "carol", "carol123", {"--join-conferences"}, tone);
  ASSERT_FALSE(bob.WaitForLine("sip registration: 200").empty()) << bob.Output();
  ASSERT_FALSE(carol.WaitForLine("sip registration: 200").empty()) << carol.Output();
  ProgramClient alice(
      *server, "alice", "alice123",
      {"--conference", "bob,carol", "--conference-actions", "mute:carol,remove:carol,end"}, tone);
  ASSERT_NE(alice.WaitForLine("conference: created").find("code=0"), std::string::npos)
      << alice.Output();
  // The chairman acts once the bridge has everyone's answer, which can come before a
  // member's own program has taken her call as the conference's; a member removed by
  // then is rightly shown no conference. Alice waits, frozen, until the others are in.
  alice.Signal(SIGSTOP);

  // The bridge calls everyone in; each program takes the call as the conference's.
  for (ProgramClient* c : {&bob, &carol, &alice}) {
    if (c == &alice) alice.Signal(SIGCONT);
    EXPECT_FALSE(c->WaitForLine("conference: joined").empty()) << c->Output();
    EXPECT_FALSE(c->WaitForLine("state=connected number=met").empty()) << c->Output();
  }
  // Everyone is in, so alice mutes carol, removes her and ends the conference.
  for (const char* action : {"mute:carol code=0", "remove:carol code=0", "end code=0"})
    EXPECT_FALSE(alice.WaitForLine("conference: action ", action).empty()) << alice.Output();
  for (ProgramClient* c : {&alice, &bob}) {
    EXPECT_FALSE(c->WaitForLine(std::string("number=") + kCarol, "state=3 role=0").empty())
        << c->Output();
    EXPECT_FALSE(c->WaitForLine(std::string("number=") + kCarol, "state=5").empty()) << c->Output();
  }
  EXPECT_FALSE(carol.WaitForLine(std::string("number=") + kCarol, "state=5").empty())
      << carol.Output();
  // Every line goes: the bridge hangs each member up.
  for (ProgramClient* c : {&alice, &bob, &carol})
    EXPECT_FALSE(c->WaitForLine("state=ended number=met").empty()) << c->Output();
  EXPECT_FALSE(bob.WaitForLine(std::string("number=") + kBob, "state=5").empty()) << bob.Output();
}

TEST_F(ConfCallE2eTest, ForgedConferenceCall_NeverAnswered) {
  ProgramClient bob(*server, "bob", "bob123", {"--join-conferences"}, tone);
  // carol joins, then hangs up herself: she stays a member with a free line.
  ProgramClient carol(*server, "carol", "carol123",
                      {"--join-conferences", "--call-actions", "wait:300,hangup"}, tone);
  ASSERT_FALSE(bob.WaitForLine("sip registration: 200").empty()) << bob.Output();
  ASSERT_FALSE(carol.WaitForLine("sip registration: 200").empty()) << carol.Output();
  ProgramClient alice(*server, "alice", "alice123", {"--conference", "bob,carol"}, tone);
  const std::string created = alice.WaitForLine("conference: created");
  const size_t at = created.find("id=");
  ASSERT_NE(at, std::string::npos) << alice.Output();
  const std::string meet = created.substr(at + 3);
  ASSERT_FALSE(carol.WaitForLine("conference: joined").empty()) << carol.Output();
  ASSERT_FALSE(carol.WaitForLine("state=ended number=met").empty()) << carol.Output();
  ASSERT_FALSE(alice.WaitForLine(std::string("number=") + kCarol, "state=1").empty())
      << alice.Output();
  const int joined = carol.Count("conference: joined");

  // bob's number calls carol with the conference's marker: it rings and is cancelled.
  EXPECT_EQ(Sipp("forged_meet.xml", kCarol, kBob, meet), 0) << sippOutput;
  EXPECT_FALSE(carol.WaitForLine("state=incoming number=" + meet).empty()) << carol.Output();
  EXPECT_EQ(carol.Count("conference: call"), joined) << carol.Output();
  EXPECT_EQ(carol.Count("conference: joined"), joined) << carol.Output();

  // Nobody but the bridge calls as the conference's own account.
  EXPECT_EQ(Sipp("forged_from.xml", kCarol, meet, meet), 0) << sippOutput;
  EXPECT_EQ(carol.Count("conference: joined"), joined) << carol.Output();
}

}  // namespace
