// Calls between two clients through Kamailio beside the development server, and to
// scripted SIPp far ends: each client is the program itself, headless, with its own
// HOME and file-based audio.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/SipSetup.h"
#include "tests/support/ToneWav.h"

namespace fs = std::filesystem;

namespace {

struct CallRow {
  std::string number;
  std::string contact;
  long long start = 0;
  int type = -1;
  int timeLen = -1;
};

std::vector<CallRow> ReadCallDb(const fs::path& file) {
  std::vector<CallRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT Number, ContactId, StartTime, Type, TimeLen FROM CallRecord", -1,
                     &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    CallRow row;
    auto text = [&](int i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    row.number = text(0);
    row.contact = text(1);
    row.start = sqlite3_column_int64(st, 2);
    row.type = sqlite3_column_int(st, 3);
    row.timeLen = sqlite3_column_int(st, 4);
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "address:port" of the process's UDP socket bound to one address (its SIP socket;
// the media sockets exist only during calls and are bound to every address).
std::string SipSocketOf(qint64 pid) {
  std::set<std::string> inodes;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/udp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    const size_t colon = local.find(':');
    if (!inodes.count(inode) || colon == std::string::npos) continue;
    in_addr address{};
    address.s_addr = static_cast<in_addr_t>(std::stoul(local.substr(0, colon), nullptr, 16));
    if (address.s_addr == 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(std::stoul(local.substr(colon + 1), nullptr, 16));
  }
  return {};
}

// One datagram from `fromAddress` (any port) to "address:port".
bool SendDatagram(const std::string& fromAddress, const std::string& to, const std::string& text) {
  const size_t colon = to.rfind(':');
  sockaddr_in from{}, dest{};
  from.sin_family = dest.sin_family = AF_INET;
  inet_pton(AF_INET, fromAddress.c_str(), &from.sin_addr);
  inet_pton(AF_INET, to.substr(0, colon).c_str(), &dest.sin_addr);
  dest.sin_port = htons(static_cast<uint16_t>(std::stoi(to.substr(colon + 1))));
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  const bool ok = bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof(from)) == 0 &&
                  sendto(s, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&dest),
                         sizeof(dest)) == static_cast<ssize_t>(text.size());
  close(s);
  return ok;
}

long long FieldNumber(const std::string& line, const std::string& key) {
  const size_t at = line.find(key + "=");
  return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size() + 1);
}

class CallE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DevServerOptions options;
    options.tls = "off";
    options.users = SeedUsers({"alice", "bob"}, SeedNames::kLatin);
    server_ = std::make_unique<DevServer>(SipServerOptions(options));
    ASSERT_FALSE(server_->SipAddress().empty());
    tone_ = server_->Dir() + "/tone.wav";
    WriteToneWav(tone_);
  }

  // A SIPp far end on port 50NN of the server's address, for one call.
  std::unique_ptr<SippFarEnd> StartSipp(const std::string& scenario, int port) {
    SippCall call;
    call.scenario = std::string(ZALVO_SIPP_DIR) + "/" + scenario;
    call.port = port;
    return std::make_unique<SippFarEnd>(*server_, call);
  }

  std::unique_ptr<DevServer> server_;
  std::string tone_;
};

// Runs of one installation that end without unregistering (killed, as by a crash or
// the end of the desktop session) register with the installation's own instance id,
// kept in the user's folder: each run replaces the last one's binding, so the bindings
// do not pile up until the registrar's answer no longer gets through.
TEST_F(CallE2eTest, KilledRunsOfOneInstallation_KeepOneBindingWithTheStoredInstanceId) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  std::string id;
  for (int run = 0; run < 3; ++run) {
    ProgramClient alice(*server_, "alice", "alice123", {}, tone_, home.path().toStdString());
    ASSERT_FALSE(alice.WaitForLine("sip registration: 200", 30000).empty())
        << "run " << run << ": " << alice.Output();
    alice.Kill();
    const fs::path file = alice.UserFolder("alice", server_->Domain()) / "sipInstance";
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    const std::string stored = ReadFile(file).substr(0, 36);
    if (run == 0) id = stored;
    EXPECT_EQ(stored, id) << "run " << run;
    const std::vector<std::string> bindings = RegistrarBindings(*server_, "13800000001");
    ASSERT_EQ(bindings.size(), 1u) << "run " << run;
    EXPECT_NE(bindings[0].find("<urn:uuid:" + id + ">"), std::string::npos) << bindings[0];
  }
}

TEST_F(CallE2eTest, AliceCallsBob_RingsConnectsHoldsSendsDtmfAndBobHangsUp) {
  ProgramClient bob(*server_, "bob", "bob123",
                    {"--auto-answer", "--answer-after-ms", "300", "--call-actions",
                     "wait:6000,hangup", "--exit-after-calls", "1"},
                    tone_);
  ASSERT_FALSE(bob.WaitForLine("sip registration: 200").empty()) << bob.Output();
  ProgramClient alice(
      *server_, "alice", "alice123",
      {"--call", "13800000002", "--call-actions", "wait:1500,hold,wait:1000,resume,wait:500,dtmf:5",
       "--exit-after-calls", "1"},
      tone_);

  EXPECT_FALSE(alice.WaitForLine("state=calling number=13800000002").empty()) << alice.Output();
  EXPECT_FALSE(bob.WaitForLine("state=incoming number=13800000001 record=0").empty())
      << bob.Output();
  EXPECT_FALSE(alice.WaitForLine("state=ringing").empty()) << alice.Output();
  EXPECT_FALSE(alice.WaitForLine("state=connected number=13800000002").empty()) << alice.Output();
  EXPECT_FALSE(bob.WaitForLine("state=connected number=13800000001").empty()) << bob.Output();
  // Hold and resume reach the far end as well.
  EXPECT_FALSE(alice.WaitForLine("state=held").empty()) << alice.Output();
  EXPECT_FALSE(bob.WaitForLine("state=held").empty()) << bob.Output();
  EXPECT_FALSE(bob.WaitForLine("state=resumed").empty()) << bob.Output();

  const std::string bobEnded = bob.WaitForLine("state=ended number=13800000001");
  EXPECT_EQ(FieldNumber(bobEnded, "record"), 1) << bob.Output();  // incoming, answered
  const std::string aliceEnded = alice.WaitForLine("state=ended number=13800000002");
  EXPECT_EQ(FieldNumber(aliceEnded, "record"), 2) << alice.Output();  // outgoing, answered
  EXPECT_FALSE(bob.WaitForLine("dtmf received=5").empty()) << bob.Output();
  // Media flowed both ways.
  EXPECT_GT(FieldNumber(alice.WaitForLine("rtp sent="), "received"), 50) << alice.Output();
  EXPECT_GT(FieldNumber(bob.WaitForLine("rtp sent="), "received"), 50) << bob.Output();
  ASSERT_TRUE(alice.WaitForExit());
  ASSERT_TRUE(bob.WaitForExit());
  // The exit after a call tears the call module down cleanly.
  EXPECT_TRUE(alice.ExitedCleanly()) << alice.Output();
  EXPECT_TRUE(bob.ExitedCleanly()) << bob.Output();

  const auto aliceRows = ReadCallDb(alice.UserFolder("alice", server_->Domain()) / "Call.db");
  ASSERT_EQ(aliceRows.size(), 1u);
  EXPECT_EQ(aliceRows[0].number, "13800000002");
  EXPECT_EQ(aliceRows[0].type, 2);
  EXPECT_GE(aliceRows[0].timeLen, 4);
  EXPECT_LE(aliceRows[0].timeLen, 15);
  const auto bobRows = ReadCallDb(bob.UserFolder("bob", server_->Domain()) / "Call.db");
  ASSERT_EQ(bobRows.size(), 1u);
  EXPECT_EQ(bobRows[0].number, "13800000001");
  EXPECT_EQ(bobRows[0].type, 0);
  EXPECT_GE(bobRows[0].timeLen, 4);

  const std::string aliceHistory =
      ReadFile(alice.UserFolder("alice", server_->Domain()) / "RecordHisrtory.xml");
  EXPECT_NE(aliceHistory.find("type=\"callRcdHis\" count=\"1\""), std::string::npos)
      << aliceHistory;
  EXPECT_NE(aliceHistory.find("&lt;callState&gt;:OUTGOING_CALL^&lt;telNumber&gt;:13800000002"),
            std::string::npos)
      << aliceHistory;
  const std::string bobHistory =
      ReadFile(bob.UserFolder("bob", server_->Domain()) / "RecordHisrtory.xml");
  EXPECT_NE(bobHistory.find("&lt;callState&gt;:INCOMING_CALL^&lt;telNumber&gt;:13800000001"),
            std::string::npos)
      << bobHistory;
}

// A hold and a resume asked for at once as the call connects: the call is still changing
// then (its own media update follows the answer, the hold is on its way when the resume
// comes), and each request waits for the call to settle instead of being refused. Both
// reach the far end, in order.
TEST_F(CallE2eTest, HoldAndResumeAskedAsTheCallConnects_BothReachTheFarEnd) {
  ProgramClient bob(*server_, "bob", "bob123", {"--auto-answer", "--answer-after-ms", "300"}, tone_);
  ASSERT_FALSE(bob.WaitForLine("sip registration: 200").empty()) << bob.Output();
  ProgramClient alice(*server_, "alice", "alice123", {"--call", "13800000002", "--call-actions", "hold,resume"},
                      tone_);
  ASSERT_FALSE(alice.WaitForLine("state=connected number=13800000002").empty()) << alice.Output();
  EXPECT_FALSE(alice.WaitForLine("state=held").empty()) << "the hold was lost\n" << alice.Output();
  EXPECT_FALSE(bob.WaitForLine("state=held").empty()) << bob.Output();
  EXPECT_FALSE(alice.WaitForLine("state=resumed").empty()) << "the resume was lost\n" << alice.Output();
  EXPECT_FALSE(bob.WaitForLine("state=resumed").empty()) << bob.Output();
}

struct FarEndCase {
  const char* scenario;
  int port;
  bool rings;
};

class CallFarEndTest : public CallE2eTest, public ::testing::WithParamInterface<FarEndCase> {};

TEST_P(CallFarEndTest, UnansweredCall_EndsOutgoingNotAnsweredWithNoTalkTime) {
  const FarEndCase& c = GetParam();
  auto sipp = StartSipp(c.scenario, c.port);
  const std::string number = std::to_string(c.port);
  ProgramClient alice(*server_, "alice", "alice123", {"--call", number, "--exit-after-calls", "1"},
                      tone_);
  EXPECT_FALSE(alice.WaitForLine("state=calling number=" + number).empty()) << alice.Output();
  if (c.rings) {
    EXPECT_FALSE(alice.WaitForLine("state=ringing").empty()) << alice.Output();
  }
  const std::string ended = alice.WaitForLine("state=ended number=" + number);
  ASSERT_FALSE(ended.empty()) << alice.Output();
  EXPECT_EQ(FieldNumber(ended, "record"), 3);  // outgoing, not answered
  EXPECT_TRUE(alice.Output().find("state=connected") == std::string::npos);
  ASSERT_TRUE(alice.WaitForExit());
  sipp->WaitForFinished(10000);

  const auto rows = ReadCallDb(alice.UserFolder("alice", server_->Domain()) / "Call.db");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].number, number);
  EXPECT_EQ(rows[0].type, 3);
  EXPECT_EQ(rows[0].timeLen, 0);
  const std::string history =
      ReadFile(alice.UserFolder("alice", server_->Domain()) / "RecordHisrtory.xml");
  // Not answered: the outgoing record keeps its state 3, written without a name.
  EXPECT_NE(history.find("&lt;callState&gt;:^&lt;telNumber&gt;:" + number), std::string::npos)
      << history;
}

INSTANTIATE_TEST_SUITE_P(SippParties, CallFarEndTest,
                         ::testing::Values(FarEndCase{"busy.xml", 5071, false},
                                           FarEndCase{"noanswer.xml", 5072, true}),
                         [](const auto& info) {
                           return std::string(info.param.rings ? "NoAnswer" : "Busy");
                         });

// One datagram used to crash the client: an INVITE whose From display name is 2000
// letters long. Through Kamailio it is dropped at every retransmission while an
// ordinary request right after it is answered; straight from another address it is
// dropped too; and bob still takes alice's call.
TEST_F(CallE2eTest, OversizedFromThroughServerAndFromOutsider_IsDroppedAndBobStillTakesCalls) {
  ProgramClient bob(*server_, "bob", "bob123",
                    {"--auto-answer", "--answer-after-ms", "300", "--call-actions",
                     "wait:1500,hangup", "--exit-after-calls", "1"},
                    tone_);
  ASSERT_FALSE(bob.WaitForLine("sip registration: 200").empty()) << bob.Output();

  SippCall longFrom;
  longFrom.scenario = ZALVO_SIPP_DIR "/longfrom.xml";
  longFrom.service = "13800000002";
  longFrom.port = 5093;
  longFrom.remote = server_->SipAddress();
  longFrom.timeout = "20s";
  longFrom.recvTimeoutMs = 10000;
  SippFarEnd sipp(*server_, longFrom);
  ASSERT_TRUE(sipp.Started());
  ASSERT_TRUE(sipp.WaitForFinished(30000));
  EXPECT_EQ(sipp.Process().exitCode(), 0) << sipp.ReadOutput() << "\nbob:\n" << bob.Output();

  const std::string sip = SipSocketOf(bob.Pid());
  ASSERT_FALSE(sip.empty()) << bob.Output();
  const std::string host = sip.substr(0, sip.rfind(':'));
  const std::string outsider = server_->Host() == "127.0.0.250" ? "127.0.0.251" : "127.0.0.250";
  const std::string invite = "INVITE sip:13800000002@" + sip +
                             " SIP/2.0\r\nVia: SIP/2.0/UDP " + outsider +
                             ":5099;branch=z9hG4bK-o1\r\nFrom: \"" + std::string(2000, 'A') +
                             "\" <sip:x@" + outsider + ">;tag=1\r\nTo: <sip:13800000002@" + host +
                             ">\r\nCall-ID: o1@" + outsider +
                             "\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  ASSERT_TRUE(SendDatagram(outsider, sip, invite));
  EXPECT_TRUE(bob.WaitForLine("state=incoming", 1500).empty()) << bob.Output();

  ProgramClient alice(*server_, "alice", "alice123",
                      {"--call", "13800000002", "--exit-after-calls", "1"}, tone_);
  EXPECT_FALSE(alice.WaitForLine("state=connected number=13800000002").empty()) << alice.Output();
  EXPECT_FALSE(bob.WaitForLine("state=ended number=13800000001").empty()) << bob.Output();
  ASSERT_TRUE(bob.WaitForExit());
  EXPECT_TRUE(bob.ExitedCleanly()) << bob.Output();
  EXPECT_EQ(bob.Count("state=incoming"), 1) << bob.Output();
}

}  // namespace
