// Calls between two clients through Kamailio beside the development server, and to
// scripted SIPp far ends: each client is the program itself, headless, with its own
// HOME and file-based audio.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DevServer.h"

namespace fs = std::filesystem;

namespace {

void WriteTone(const std::string& path) {
  const int rate = 8000, samples = rate * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + samples * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(samples * 2);
  for (int i = 0; i < samples; ++i)
    u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate))));
}

// One client: the program run headless, read line by line.
class Client {
 public:
  Client(const DevServer& server, const std::string& user, const std::string& password,
         const std::string& tone, const QStringList& options) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home_.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ZALVO_SIP_AUDIO_FILE", QString::fromStdString(tone));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args = {
        "--server",
        QString::fromStdString(server.Host() + ":" + std::to_string(server.C2sPort())),
        "--user",
        QString::fromStdString(user),
        "--password",
        QString::fromStdString(password)};
    args << options;
    process_.start(ZALVO_PROGRAM, args);
  }
  ~Client() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  // The first line holding the text; empty after the time-out.
  std::string WaitForLine(const std::string& text, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    for (;;) {
      Read();
      for (const std::string& line : lines_)
        if (line.find(text) != std::string::npos) return line;
      if (t.elapsed() > timeoutMs ||
          (process_.state() == QProcess::NotRunning && !process_.bytesAvailable()))
        return {};
      process_.waitForReadyRead(50);
      QCoreApplication::processEvents();
    }
  }
  bool WaitForExit(int timeoutMs = 20000) {
    const bool done = process_.waitForFinished(timeoutMs);
    Read();
    return done;
  }
  std::string Output() {
    Read();
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }
  // The user's folder (accounts/<user>#<domain>/) under this client's HOME.
  fs::path UserFolder(const std::string& user, const std::string& domain) const {
    return fs::path(home_.path().toStdString()) / "Documents/Zalvo/accounts" /
           (user + "#" + domain);
  }

 private:
  void Read() {
    buffer_ += process_.readAll().toStdString();
    size_t nl;
    while ((nl = buffer_.find('\n')) != std::string::npos) {
      lines_.push_back(buffer_.substr(0, nl));
      buffer_.erase(0, nl + 1);
    }
  }
  QTemporaryDir home_;
  QProcess process_;
  std::string buffer_;
  std::vector<std::string> lines_;
};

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

long long FieldNumber(const std::string& line, const std::string& key) {
  const size_t at = line.find(key + "=");
  return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size() + 1);
}

class CallE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DevServerOptions options;
    options.sip = true;
    options.tls = "off";
    options.users = {{"alice", "alice123", "13800000001", "", "Alice"},
                     {"bob", "bob123", "13800000002", "", "Bob"}};
    server_ = std::make_unique<DevServer>(options);
    ASSERT_FALSE(server_->SipAddress().empty());
    tone_ = server_->Dir() + "/tone.wav";
    WriteTone(tone_);
  }

  // A SIPp far end on port 50NN of the server's address, for one call.
  std::unique_ptr<QProcess> StartSipp(const std::string& scenario, int port) {
    auto sipp = std::make_unique<QProcess>();
    sipp->setProcessChannelMode(QProcess::MergedChannels);
    sipp->start("sipp",
                {"-sf", QString::fromStdString(std::string(ZALVO_SIPP_DIR) + "/" + scenario), "-i",
                 QString::fromStdString(server_->Host()), "-p", QString::number(port), "-m", "1",
                 "-nostdin", "-timeout", "30s"});
    sipp->waitForStarted(5000);
    return sipp;
  }

  std::unique_ptr<DevServer> server_;
  std::string tone_;
};

TEST_F(CallE2eTest, AliceCallsBob_RingsConnectsHoldsSendsDtmfAndBobHangsUp) {
  Client bob(*server_, "bob", "bob123", tone_,
             {"--auto-answer", "--answer-after-ms", "300", "--call-actions", "wait:6000,hangup",
              "--exit-after-calls", "1"});
  ASSERT_FALSE(bob.WaitForLine("sip registration: 200").empty()) << bob.Output();
  Client alice(*server_, "alice", "alice123", tone_,
               {"--call", "13800000002", "--call-actions",
                "wait:1500,hold,wait:1000,resume,wait:500,dtmf:5", "--exit-after-calls", "1"});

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
  Client alice(*server_, "alice", "alice123", tone_,
               {"--call", QString::fromStdString(number), "--exit-after-calls", "1"});
  EXPECT_FALSE(alice.WaitForLine("state=calling number=" + number).empty()) << alice.Output();
  if (c.rings) {
    EXPECT_FALSE(alice.WaitForLine("state=ringing").empty()) << alice.Output();
  }
  const std::string ended = alice.WaitForLine("state=ended number=" + number);
  ASSERT_FALSE(ended.empty()) << alice.Output();
  EXPECT_EQ(FieldNumber(ended, "record"), 3);  // outgoing, not answered
  EXPECT_TRUE(alice.Output().find("state=connected") == std::string::npos);
  ASSERT_TRUE(alice.WaitForExit());
  sipp->waitForFinished(10000);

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

}  // namespace
