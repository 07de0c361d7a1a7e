// A peer's message body holding line breaks and a forged event: the headless program
// prints the message as one line, and a reader of the lines gets the body back whole.
// Values with blanks and fields of their own (an id, a file name) read back as one
// field each.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/OutputLine.h"
#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/XmppTestPeer.h"

namespace {

class HeadlessLinesE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<DevServer>(ClientServerOptions({"alice", "bob"}));
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { server_->Reset(); }

  static std::unique_ptr<DevServer> server_;
};

std::unique_ptr<DevServer> HeadlessLinesE2eTest::server_;

// Every line the program printed: no control character, C1 control or line separator
// left that a reader could split it at, and no forged event at the start of a line.
void ExpectOneLinePerEvent(ProgramClient& client) {
  for (const std::string& line : client.Lines("")) {
    EXPECT_NE(line.rfind("received: id=forged", 0), 0u) << "a forged event line: " << line;
    for (size_t i = 0; i < line.size(); ++i) {
      const auto b = static_cast<unsigned char>(line[i]);
      EXPECT_FALSE(b < 0x20 || b == 0x7f) << "control byte " << int(b) << " in: " << line;
      const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
      const auto third = i + 2 < line.size() ? static_cast<unsigned char>(line[i + 2]) : 0;
      EXPECT_FALSE(b == 0xC2 && next >= 0x80 && next <= 0x9F) << "a C1 control in: " << line;
      EXPECT_FALSE(b == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9))
          << "a line separator in: " << line;
    }
  }
}

// The text of a "received:" line as the reader gets it back.
std::string TextOf(const std::string& line) {
  const size_t at = line.find(" text=");
  return at == std::string::npos ? std::string("(no text)") : UnescapeLine(line.substr(at + 6));
}

std::string Forged(const DevServer& server) {
  return "received: id=forged from=" + server.UserJid("boss") +
         " session=boss time=2031-01-01T00:00:00.000Z text=pay now";
}

// Another client of the program sends the text as it was typed, line breaks and all.
TEST_F(HeadlessLinesE2eTest, TextWithAForgedLineFromAnotherClient_IsOneLineAndReadsBackWhole) {
  ProgramClient bob(*server_, "bob", "bob123", {"--print-messages"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  const std::string text = "hi\n" + Forged(*server_) + "\nand a \\n, a \xC2\x85 and a \xE2\x80\xA8";
  ProgramClient alice(*server_, "alice", "alice123",
                      {"--send-to", "bob", "--text", text, "--text", "after"});
  ASSERT_FALSE(bob.WaitForLine("received:", "text=after").empty()) << bob.Output();
  ASSERT_FALSE(alice.WaitForLine("sent:", "text=after").empty()) << alice.Output();
  const std::vector<std::string> received = bob.Lines("received:");
  ASSERT_EQ(received.size(), 2u) << bob.Output();
  EXPECT_EQ(TextOf(received[0]), text) << received[0];
  ExpectOneLinePerEvent(bob);
  // The sender's own line of it too.
  const std::vector<std::string> sent = alice.Lines("sent:");
  ASSERT_EQ(sent.size(), 2u) << alice.Output();
  EXPECT_EQ(TextOf(sent[0]), text) << sent[0];
  ExpectOneLinePerEvent(alice);
}

// A hostile peer's plain body: what the program keeps of it prints as one line.
TEST_F(HeadlessLinesE2eTest, PlainBodyWithAForgedLineFromAPeer_IsOneLine) {
  ProgramClient bob(*server_, "bob", "bob123", {"--print-messages"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  XmppTestPeer alice(*server_, "alice", "alice123");
  ASSERT_TRUE(alice.Connect());
  // As XML text: the carriage return as a reference (a literal one is read as a line feed).
  const std::string body =
      "hi\n" + Forged(*server_) + "&#13;\n\tand a \\n, a \xC2\x85 and a \xE2\x80\xA8";
  alice.SendRaw("<message type='chat' id='m1' to='" + server_->UserJid("bob") + "'><body>" +
                body + "</body></message>");
  alice.SendRaw("<message type='chat' id='m2' to='" + server_->UserJid("bob") +
                "'><body>after</body></message>");
  ASSERT_FALSE(bob.WaitForLine("received:", "text=after").empty()) << bob.Output();
  const std::vector<std::string> received = bob.Lines("received:");
  ASSERT_EQ(received.size(), 2u) << bob.Output();
  EXPECT_NE(TextOf(received[0]).find("\xC2\x85 and a \xE2\x80\xA8"), std::string::npos)
      << received[0];
  ExpectOneLinePerEvent(bob);
}


// The value of "key=" as a reader takes it: up to the next blank (the text, last, to the
// end of the line), unescaped.
std::string Field(const std::string& line, const std::string& key) {
  const std::string tag = " " + key + "=";
  size_t start = line.find(tag);
  if (start == std::string::npos) return "(no " + key + ")";
  start += tag.size();
  if (key == "text") return UnescapeLine(line.substr(start));
  const size_t end = line.find(' ', start);
  return UnescapeLine(line.substr(start, end == std::string::npos ? end : end - start));
}

// The fields before the text, as a reader finds them: each key once, in the order the
// program writes them, so a value from a peer cannot put a field of its own before
// the real one.
void ExpectEachFieldOnce(const std::string& line, const std::vector<std::string>& keys) {
  const size_t text = line.find(" text=");
  const std::string head = line.substr(0, text);
  size_t last = 0;
  for (const std::string& key : keys) {
    const std::string tag = " " + key + "=";
    const size_t at = head.find(tag);
    ASSERT_NE(at, std::string::npos) << key << " missing in: " << line;
    EXPECT_EQ(head.find(tag, at + 1), std::string::npos) << key << " twice in: " << line;
    EXPECT_GT(at, last) << key << " out of order in: " << line;
    last = at;
  }
}

// A hostile peer's message id holding blanks and other fields: the line still names
// the real sender once, and the fields read back as the program wrote them.
TEST_F(HeadlessLinesE2eTest, MessageIdWithForgedFieldsFromAPeer_KeepsEachFieldOnce) {
  ProgramClient bob(*server_, "bob", "bob123", {"--print-messages"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  XmppTestPeer alice(*server_, "alice", "alice123");
  ASSERT_TRUE(alice.Connect());
  const std::string forgedId = "m1 from=" + server_->UserJid("boss") + " session=boss";
  alice.SendRaw("<message type='chat' id='" + forgedId + "' to='" + server_->UserJid("bob") +
                "'><body>first</body></message>");
  alice.SendRaw("<message type='chat' id='m2' to='" + server_->UserJid("bob") +
                "'><body>after</body></message>");
  ASSERT_FALSE(bob.WaitForLine("received:", "text=after").empty()) << bob.Output();
  const std::vector<std::string> received = bob.Lines("received:");
  ASSERT_EQ(received.size(), 2u) << bob.Output();
  for (const std::string& line : received)
    ExpectEachFieldOnce(line, {"id", "from", "session", "time"});
  EXPECT_EQ(Field(received[0], "id"), forgedId) << received[0];
  EXPECT_EQ(Field(received[0], "from").rfind(server_->UserJid("alice"), 0), 0u) << received[0];
  EXPECT_EQ(Field(received[0], "session"), server_->UserJid("alice")) << received[0];
  EXPECT_EQ(Field(received[0], "text"), "first") << received[0];
  EXPECT_EQ(Field(received[1], "id"), "m2") << received[1];
}

// A file whose name holds blanks and fields of its own: the receiver's offer line names
// the real sender and size once, and the name reads back whole.
class HeadlessFileNamesE2eTest : public HeadlessLinesE2eTest,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(HeadlessFileNamesE2eTest, SentWhileThePeerIsAway_OfferedUnderItsNameWithEachFieldOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string name = GetParam();
  const QString path = QDir(dir.path()).filePath(QString::fromStdString(name));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write("twelve bytes"), 12);
  file.close();
  // Sent while bob is away: his login's listing offers it.
  ProgramClient alice(*server_, "alice", "alice123",
                      {"--send-file", path.toStdString(), "--to", "bob", "--print-files"});
  const std::string sending = alice.WaitForLine("file sending:", 30000);
  ASSERT_FALSE(sending.empty()) << alice.Output();
  ExpectEachFieldOnce(sending, {"id", "to", "path"});
  const std::string sent = alice.WaitForLine("file sent:", 30000);
  ASSERT_FALSE(sent.empty()) << alice.Output();
  ExpectEachFieldOnce(sent, {"id", "name", "result"});
  EXPECT_EQ(Field(sent, "name"), name) << sent;
  EXPECT_EQ(Field(sent, "result"), "1") << sent;
  ProgramClient bob(*server_, "bob", "bob123", {"--print-files"});
  const std::string offered = bob.WaitForLine("file offered:", 30000);
  ASSERT_FALSE(offered.empty()) << bob.Output();
  ExpectEachFieldOnce(offered, {"id", "type", "from", "room", "name", "size"});
  EXPECT_EQ(Field(offered, "name"), name) << offered;
  EXPECT_EQ(Field(offered, "size"), "12") << offered;
  EXPECT_EQ(Field(offered, "from").rfind(server_->UserJid("alice"), 0), 0u) << offered;
}

// Names with blanks and fields of their own, and names without an extension (whose
// send once never ended).
constexpr const char* kFileCaseNames[] = {"ForgedFields", "NoExtension", "ForgedFieldsNoExtension"};
INSTANTIATE_TEST_SUITE_P(Names, HeadlessFileNamesE2eTest,
                         ::testing::Values("a b name=evil size=1 from=boss.txt", "Makefile",
                                           "a b size=1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(kFileCaseNames[info.index]);
                         });

}  // namespace
