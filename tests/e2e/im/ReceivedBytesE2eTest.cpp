// A faulty server's bytes in a chat message (not UTF-8, NUL, control characters,
// references to characters XML forbids), written raw to the client's connection by
// the development server: the message arrives with its text, U+FFFD standing in for
// each bad character, and the connection stays up for the next message.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "ImE2eSupport.h"
#include "core/module/ModuleRegistry.h"
#include "im/ctrl/CCtrl_Im.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"

namespace {

// Writes two lowercase digits per byte, high half first, so 0x1b becomes "1b". PushRaw needs this
// because a JSON string cannot carry invalid UTF-8 as it stands.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Read as unsigned, a byte gives table indexes 0 to 15; where char is signed, 0xFF would shift
  // to -1 and index before the table.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct ReceivedBytesSeen {
  bool prepared = false;
  std::vector<ImMsg> received;
  void Prepared(int graph, int value) {
    if (graph == kLoginGraph && value == 1) prepared = true;
  }
  void Received(const ImMsg& m) { received.push_back(m); }
};

class ReceivedBytesE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions o = ClientServerOptions({"alice", "bob"});
    server = new DevServer(o);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->Reset();
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({.im = true});
    InitAllModules();
    UseServer(*server);
    standIns.Connect();
    session = CCtrl_UserSession::Instance();
    // Both handlers are connected before Login, so nothing announced during it can be missed.
    session->OnDataPrepared.Connect(MakeDelegate(&seen, &ReceivedBytesSeen::Prepared));
    CCtrl_Im::Instance()->MessageReceived.Connect(MakeDelegate(&seen, &ReceivedBytesSeen::Received));
    session->Login(u"alice", u"alice123");
    ASSERT_TRUE(WaitUntil([&] { return seen.prepared; }, 30000)) << "login data not prepared";
    // What was held back up to now is dropped; messages after this call are announced through
    // MessageReceived, which Find relies on.
    std::vector<ImMsg> held;
    CCtrl_Im::Instance()->TakeDeferredMessages(held);
  }
  void TearDown() override {
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // The raw stanza, then a sound one: true once the sound one arrived.
  void PushRaw(const std::string& id, const std::string& bodyBytes, const std::string& extra = "") {
    const std::string from = server->UserJid("bob") + "/uc";
    const std::string to = server->UserJid("alice") + "/uc";
    // Nothing is escaped here: bodyBytes and extra go in exactly as the caller wrote them, and
    // extra lands beside the body, not inside it.
    const std::string raw = "<message type='chat' id='" + id + "' from='" + from + "' to='" + to +
                            "'><body>" + bodyBytes + "</body>" + extra + "</message>";
    Json::Value args;
    args["to"] = "alice";
    args["hex"] = Hex(raw);
    // A failed ASSERT leaves only this helper; the calling test goes on to its own wait.
    ASSERT_EQ(server->Control("POST", "im-raw", args)["delivered"].asInt(), 1);
  }
  // The pointer goes into seen.received and may dangle once another message is appended, so the
  // tests call Find again instead of keeping it.
  const ImMsg* Find(const std::string& id) {
    for (const ImMsg& m : seen.received)
      if (CStringToUtf8(m.Id) == id) return &m;
    return nullptr;
  }

  static DevServer* server;
  QTemporaryDir home;
  CCtrl_UserSession* session = nullptr;
  LoginStandIns standIns;
  ReceivedBytesSeen seen;
};
DevServer* ReceivedBytesE2eTest::server = nullptr;

TEST_F(ReceivedBytesE2eTest, BadBytesInTheText_BecomeReplacementCharactersInPlace) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  // The literals are split where a hex escape is followed by c or d, which would otherwise be read
  // as more of its digits, and the NUL case passes a length because a plain C string would end at
  // the NUL. In the cut-off case E4 BD are two bytes of a three-byte character and must yield one
  // U+FFFD, not two. The last case holds valid multibyte text, which must come through unchanged
  // apart from the decoded entity.
  const struct {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"byte that is not UTF-8", "ab\xFF" "cd", "ab" + R + "cd"},
      {"cut-off sequence", "ab\xE4\xBD" "cd", "ab" + R + "cd"},
      {"NUL", std::string("ab\0cd", 5), "ab" + R + "cd"},
      {"control characters", "ab\x01" "c\x1b" "d", "ab" + R + "c" + R + "d"},
      {"reference to a control character", "ab&#1;cd", "ab" + R + "cd"},
      {"reference to NUL", "ab&#0;cd", "ab" + R + "cd"},
      {"sound text stays", "\xE4\xBD\xA0\xE5\xA5\xBD &amp; \xF0\x9F\x98\x80", "\xE4\xBD\xA0\xE5\xA5\xBD & \xF0\x9F\x98\x80"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id per case, bytes-0 to bytes-6, keeps an earlier message from satisfying the wait.
    const std::string id = "bytes-" + std::to_string(n++);
    PushRaw(id, c.body);
    ASSERT_TRUE(WaitUntil([&] { return Find(id) != nullptr; }, 5000))
        << "the message did not arrive; connected: " << GlooxApi::Instance()->IsConnected();
    EXPECT_EQ(CStringToUtf8(Find(id)->GetTextOnly()), c.text);
  }
  EXPECT_TRUE(GlooxApi::Instance()->IsConnected());
}

// A rich part nested deeper than the connection lets through does not cost the
// message its plain body.
TEST_F(ReceivedBytesE2eTest, RichPartNestedTooDeep_PlainBodyStillArrives) {
  std::string deep = "<html xmlns='http://jabber.org/protocol/xhtml-im'><body>";
  // Every span is closed again below, so the rich part is well-formed and only its depth is
  // unusual: 5000 levels, 65,000 bytes of span tags.
  for (int i = 0; i < 5000; ++i) deep += "<span>";
  deep += "rich";
  for (int i = 0; i < 5000; ++i) deep += "</span>";
  deep += "</body></html>";
  PushRaw("deep-1", "plain text", deep);
  ASSERT_TRUE(WaitUntil([&] { return Find("deep-1") != nullptr; }, 10000));
  EXPECT_EQ(CStringToUtf8(Find("deep-1")->GetTextOnly()), "plain text");
  EXPECT_TRUE(GlooxApi::Instance()->IsConnected());
}

}  // namespace
