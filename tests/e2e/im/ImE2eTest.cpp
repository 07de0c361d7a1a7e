// Instant messaging end to end: the full client stack in this process (alice)
// against the development server, with the second client as a separate process or a
// raw XMPP peer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <iostream>

#include "ImE2eSupport.h"
#include "core/app/CMyApp.h"
#include "core/config/ConfigSessionBinding.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/jsonrpc/CJsonRpc.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/DbManagerSessionBinding.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/text/LocalDateTimes.h"
#include "core/timer/CTimer.h"
#include "core/xml/XmlWrite.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/ctrl/ImModules.h"
#include "im/lastconv/CStorage_LastConv.h"
#include "im/lastconv/IStorage_LastConv.h"
#include "im/proto/CProto_Im.h"
#include "im/storage/CStorage_Im.h"
#include "im/storage/IStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/base/TextConv.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/usersession/CData_UserSession.h"
#include "session/usersession/CProto_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/ClientPing.h"
#include "tests/support/DevServer.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/XmppTestPeer.h"

namespace {

constexpr uint32_t kReceiptLimitMs = 1500;
constexpr uint32_t kReceiptCheckMs = 100;

std::string U(const CString& s) { return CStringToUtf8(s); }
CString W(const std::string& s) { return Utf8ToCString(s); }

struct Recorder {
  std::vector<ImMsg> received, failed;
  std::vector<std::vector<SessionUnread>> processedCounts;
  std::vector<std::vector<CString>> processedIds;
  bool offUiThread = false;
  bool prepared = false;
  void Check() {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) offUiThread = true;
  }
  void Received(const ImMsg& m) {
    Check();
    received.push_back(m);
  }
  void Failed(const ImMsg& m) {
    Check();
    failed.push_back(m);
  }
  void Counts(const std::vector<SessionUnread>& l) {
    Check();
    processedCounts.push_back(l);
  }
  void Ids(const std::vector<CString>& ids, const std::vector<CString>&, const CString&) {
    Check();
    processedIds.push_back(ids);
  }
  void Prepared(int graph, int value) {
    if (graph == kLoginGraph && value == 1) prepared = true;
  }
  int CountId(const CString& id) const {
    return static_cast<int>(std::count_if(received.begin(), received.end(),
                                          [&](const ImMsg& m) { return m.Id == id; }));
  }
};

// The receipts' rewrites and recent rows wait until something else makes them.
struct LongLaterDelays {
  LongLaterDelays() {
    CStorage_Im::SetLaterDelay(60000);
    CStorage_LastConv::SetLaterDelay(60000);
  }
  ~LongLaterDelays() {
    CStorage_Im::SetLaterDelay(50);
    CStorage_LastConv::SetLaterDelay(50);
  }
};

class ImE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new DevServer(
        ClientServerOptions({"alice", "bob", "carol", "dave", "erin", "mallory"}));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->Reset();
    home = std::make_unique<QTemporaryDir>();  // each run its own user folder
    ASSERT_TRUE(home->isValid());
    setenv("HOME", home->path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
    CProto_Im::SetReceiptTiming(kReceiptCheckMs, kReceiptLimitMs);
    RegisterClientModules({.im = true});
    InitAllModules();
    UseServer(*server);
    standIns.Connect();
    session = CCtrl_UserSession::Instance();
    session->OnDataPrepared.Connect(MakeDelegate(&rec, &Recorder::Prepared));
    im = CCtrl_Im::Instance();
    im->MessageReceived.Connect(MakeDelegate(&rec, &Recorder::Received));
    im->SendFailed.Connect(MakeDelegate(&rec, &Recorder::Failed));
    im->MessagesProcessed.Connect(MakeDelegate(&rec, &Recorder::Counts));
    CProto_Im::Instance()->Processed.Connect(MakeDelegate(&rec, &Recorder::Ids));
  }
  void TearDown() override {
    delays.reset();
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    UninitAllModules();
    ModuleRegistry::ResetForTests();
    CProto_Im::ResetReceiptTiming();
  }
  // Logs alice in and takes what the login's synchronisation held back.
  void LoginAlice() {
    session->Login(u"alice", u"alice123");
    ASSERT_TRUE(WaitUntil([&] { return rec.prepared; })) << "login data not prepared";
    im->TakeDeferredMessages(held);
    for (const ImMsg& m : held) rec.received.push_back(m);
  }
  CString Jid(const std::string& user) const { return W(server->UserJid(user)); }
  ImMsg Text(const std::string& to, const char16_t* text) {
    ImMsg m;
    m.SessionId = Jid(to);
    m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, text}});
    return m;
  }
  // Sends the text, waits for bob to get it and for the receipt to be handled.
  void SendAndAwaitReceipt(PeerProcess& bob, ImMsg& m) {
    im->Send(m);
    ASSERT_FALSE(bob.WaitForLine("received: id=" + U(m.Id)).empty()) << bob.Output();
    ASSERT_TRUE(WaitUntil([] { return CProto_Im::Instance()->PendingCount() == 0; }))
        << "no receipt";
  }
  // Bob's program online and alice logged in, the server's time fixed: alice sends the
  // text to bob and logs out right after his receipt, the stores' later writes held back
  // till the test ends (long delays) so that only the logout makes them. The message,
  // and the path of alice's user file of that name.
  void SendAndLogOutAtTheReceipt(const char16_t* text, const char16_t* fileName, ImMsg& m,
                                 CString& file) {
    delays.emplace();
    PeerProcess bob(*server, "bob", "bob123", {"--print-messages"});
    ASSERT_TRUE(bob.WaitReady()) << bob.Output();
    LoginAlice();
    server->SetServerTimeText("2031-05-06T07:08:09.123Z");
    file = GetModule<IData_UserSession>()->GetLoginInfo().UserDir + fileName;
    m = Text("bob", text);
    ASSERT_NO_FATAL_FAILURE(SendAndAwaitReceipt(bob, m));
    session->Logout(1);
    ASSERT_TRUE(WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); })) << "no logout";
  }
  ImMsg Stored(const CString& session, const CString& id) {
    ImMsg m;
    GetModule<IStorage_Im>()->Get(session, id, m);
    return m;
  }

  static DevServer* server;
  std::unique_ptr<QTemporaryDir> home;
  CCtrl_UserSession* session = nullptr;
  CCtrl_Im* im = nullptr;
  LoginStandIns standIns;
  Recorder rec;
  std::vector<ImMsg> held;
  std::optional<LongLaterDelays> delays;
};
DevServer* ImE2eTest::server = nullptr;

TEST_F(ImE2eTest, Send_PeerGetsTheTextAndTheReceiptSettlesAtTheServerTime) {
  PeerProcess bob(*server, "bob", "bob123", {"--print-messages"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  LoginAlice();
  server->SetServerTimeText("2031-05-06T07:08:09.123Z");
  ImMsg m = Text("bob", u"Hello Bob, 你好");
  im->Send(m);
  const std::string line = bob.WaitForLine("received: id=" + U(m.Id));
  ASSERT_FALSE(line.empty()) << bob.Output();
  EXPECT_EQ(Field(line, "text"), "Hello Bob, 你好");
  EXPECT_EQ(Field(line, "from"), server->UserJid("alice"));
  EXPECT_EQ(Field(line, "time"), "2031-05-06T07:08:09.123Z");
  ASSERT_TRUE(WaitUntil([&] {
    return U(LocalDateTimeToIsoText(Stored(m.SessionId, m.Id).DateTime)) ==
           "2031-05-06T07:08:09.123Z";
  })) << "not settled by the receipt";
  // The recent conversation's row follows a moment later, with the receipts after it.
  std::vector<NormalRecord> recent;
  ASSERT_TRUE(WaitUntil([&] {
    GetModule<IStorage_LastConv>()->LoadRecent(recent);
    return !recent.empty() &&
           U(LocalDateTimeToIsoText(recent[0].endTime)) == "2031-05-06T07:08:09.123Z";
  })) << "the recent row has not the receipt's time";
  EXPECT_EQ(recent[0].id, Jid("bob"));
  EXPECT_TRUE(rec.failed.empty());
}

// A logout right after the receipt: the receipt's rewrite, waiting to share a commit,
// is made before the store closes (the delays are long, so nothing else makes it).
TEST_F(ImE2eTest, LogoutRightAfterTheReceipt_TheFileHoldsTheSettledMessage) {
  ImMsg m;
  CString file;
  ASSERT_NO_FATAL_FAILURE(SendAndLogOutAtTheReceipt(u"settle me", u"ImMsg.db", m, file));
  // As another program reads the file: the message at the receipt's time, unmarked.
  auto settled = [&] {
    CppSQLite3DB raw;
    raw.open(file);
    CppSQLite3Statement time = raw.compileStatement(u"SELECT DateTime FROM \"" + m.SessionId +
                                                    u"\" WHERE Id=?");
    time.bind(1, m.Id.GetString());
    CppSQLite3Query row = time.execQuery();
    if (row.eof()) return false;
    const Poco::LocalDateTime at = TimestampToLocalDateTime(row.getInt64Field(u"DateTime"));
    CppSQLite3Statement mark = raw.compileStatement(
        u"SELECT COUNT(*) AS n FROM LocalInfo WHERE MsgId=? AND Key='SendFailed'");
    mark.bind(1, m.Id.GetString());
    return U(LocalDateTimeToIsoText(at)) == "2031-05-06T07:08:09.123Z" &&
           mark.execQuery().getIntField(u"n") == 0;
  };
  EXPECT_TRUE(WaitUntil(settled)) << "the file does not hold the settled message";
}

// The same for the recent conversation's row: it is written before the stores close,
// at the receipt's time (the row written when the message was sent has the time it
// was sent at).
TEST_F(ImE2eTest, LogoutRightAfterTheReceipt_TheRecentRowHasTheReceiptsTime) {
  ImMsg m;
  CString file;
  ASSERT_NO_FATAL_FAILURE(SendAndLogOutAtTheReceipt(u"settle my row", u"Conv.db", m, file));
  // As another program reads the file.
  CppSQLite3DB raw;
  raw.open(file);
  CppSQLite3Statement row = raw.compileStatement(u"SELECT Date FROM LastConvV2 WHERE Id=?");
  row.bind(1, m.SessionId.GetString());
  CppSQLite3Query q = row.execQuery();
  ASSERT_FALSE(q.eof()) << "no recent row";
  EXPECT_EQ(U(LocalDateTimeToIsoText(TimestampToLocalDateTime(q.getInt64Field(u"Date")))),
            "2031-05-06T07:08:09.123Z");
}

// A program killed while a receipt's rewrite waits leaves the message marked, at the time
// it was sent at (the copy of the folder taken then is what the kill leaves). The next
// run asks the archive about it: it is neither lost nor shown failed, and it is settled
// at the archive's time.
TEST_F(ImE2eTest, KilledWhileTheReceiptsRewriteWaits_TheNextRunSettlesIt) {
  const LongLaterDelays delays;
  PeerProcess bob(*server, "bob", "bob123", {"--print-messages"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  LoginAlice();
  server->SetServerTimeText("2031-05-06T07:08:09.123Z");
  const std::string userDir = U(GetModule<IData_UserSession>()->GetLoginInfo().UserDir);
  const std::string homeDir = home->path().toStdString();
  ASSERT_EQ(userDir.rfind(homeDir, 0), 0u) << userDir;
  ImMsg m = Text("bob", u"killed in the window");
  ASSERT_NO_FATAL_FAILURE(SendAndAwaitReceipt(bob, m));
  // What a kill now leaves behind (the shared-memory index is rebuilt by the next run).
  QTemporaryDir image;
  ASSERT_TRUE(image.isValid());
  namespace fs = std::filesystem;
  // The user's folder only, without the running instance's guards (a kill leaves them
  // to a process that is gone, which the next run takes over): the rest is the next
  // run's own.
  const std::string imageDir = image.path().toStdString() + userDir.substr(homeDir.size());
  fs::create_directories(imageDir);
  for (const auto& entry : fs::recursive_directory_iterator(userDir)) {
    const fs::path to = imageDir / fs::relative(entry.path(), userDir);
    if (entry.is_directory()) {
      fs::create_directories(to);
    } else if (entry.is_regular_file() && entry.path().extension() != ".db-shm" &&
               entry.path().extension() != ".lock") {
      fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing);
    }
  }
  auto read = [&](int64_t& time, int& marks) {
    CppSQLite3DB raw;
    raw.open(W(imageDir + "ImMsg.db"));
    CppSQLite3Statement t = raw.compileStatement(u"SELECT DateTime FROM \"" + m.SessionId +
                                                 u"\" WHERE Id=?");
    t.bind(1, m.Id.GetString());
    CppSQLite3Query row = t.execQuery();
    time = row.eof() ? -1 : row.getInt64Field(u"DateTime");
    CppSQLite3Statement k = raw.compileStatement(
        u"SELECT COUNT(*) AS n FROM LocalInfo WHERE MsgId=? AND Key='SendFailed'");
    k.bind(1, m.Id.GetString());
    marks = k.execQuery().getIntField(u"n");
  };
  const int64_t receiptTime = LocalDateTimeToTimestamp(IsoTextToLocalDateTime(u"2031-05-06T07:08:09.123Z"));
  int64_t time = 0;
  int marks = 0;
  read(time, marks);
  ASSERT_NE(time, -1) << "the message is not in the image";
  ASSERT_EQ(marks, 1) << "the rewrite did not wait";
  ASSERT_NE(time, receiptTime) << "the rewrite did not wait";
  session->Logout(1);
  ASSERT_TRUE(WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); })) << "no logout";

  PeerProcess again(*server, "alice", "alice123", {"--exit-when-ready"}, image.path().toStdString());
  ASSERT_TRUE(again.WaitForExit(60000)) << again.Output();
  EXPECT_EQ(again.Output().find("stored failed: id=" + U(m.Id)), std::string::npos)
      << again.Output();
  read(time, marks);
  EXPECT_EQ(marks, 0) << again.Output();
  EXPECT_EQ(time, receiptTime) << again.Output();
}

TEST_F(ImE2eTest, Receive_ControllerFiresOnTheUiThreadWithTheSameContent) {
  LoginAlice();
  PeerProcess carol(*server, "carol", "carol123",
                    {"--send-to", "alice", "--text", "line one\nline two", "--text", "<b>&amp;"});
  const std::string sent = carol.WaitForLine("sent: id=");
  ASSERT_FALSE(sent.empty()) << carol.Output();
  ASSERT_TRUE(WaitUntil([&] { return rec.received.size() >= 2; })) << carol.Output();
  EXPECT_EQ(U(rec.received[0].Id), Field(sent, "id"));
  EXPECT_EQ(U(rec.received[0].GetTextOnly()), "line one\nline two");
  EXPECT_EQ(U(rec.received[1].GetTextOnly()), "<b>&amp;");
  EXPECT_EQ(rec.received[0].From, Jid("carol"));
  EXPECT_EQ(rec.received[0].SessionId, Jid("carol"));
  EXPECT_FALSE(rec.offUiThread);
  EXPECT_EQ(im->GetUnreadCount(Jid("carol")), 2);
  EXPECT_EQ(Stored(Jid("carol"), rec.received[1].Id).GetTextOnly(), u"<b>&amp;");
}

TEST_F(ImE2eTest, Offline_MessageArrivesAfterLoginExactlyOnce_ByEitherRoad) {
  enum Road { kBoth, kOfflineOnly, kArchiveOnly };
  for (Road road : {kBoth, kOfflineOnly, kArchiveOnly}) {
    SCOPED_TRACE(road);
    if (road != kBoth) {
      TearDown();
      rec = Recorder();
      held.clear();
      SetUp();
    }
    const std::string text = "while you were away " + std::to_string(road);
    {
      PeerProcess dave(*server, "dave", "dave123",
                       {"--send-to", "alice", "--text", text, "--exit-when-ready"});
      ASSERT_FALSE(dave.WaitForLine("delivered: id=").empty()) << dave.Output();
      ASSERT_TRUE(dave.WaitForExit());
    }
    if (road == kOfflineOnly) {
      // The archive never answers the window query: the time stamp must stay.
      CProto_Im::SetArchiveTimeout(500);
      server->SilenceIq({"wymessage", "", "queryArchive", 1});
    } else if (road == kArchiveOnly) {
      // Another connection of alice takes the offline store first.
      XmppTestPeer other(*server, "alice", "alice123", {"DU_Vuvora", gloox::TLSOptional});
      ASSERT_TRUE(other.Connect());
      ASSERT_FALSE(
          other
              .WaitForStanza(
                  [&](const gloox::Tag& t) { return t.xml().find(text) != std::string::npos; },
                  5000)
              .empty());
    }
    LoginAlice();
    // Let every road arrive: the login's data is prepared once the archive answered (or
    // timed out) and the offline store was handed over; a ping answered behind anything
    // the server still had for alice, and a marker behind what that queued, cover the rest.
    ASSERT_TRUE(PingThroughClient(server->Domain())) << "alice's ping was not answered";
    ASSERT_TRUE(FlushPosted()) << "a marker posted after the ping was not handled";
    // A stamp already due is written now rather than after its delay.
    im->FlushImTimestamp();
    ASSERT_EQ(rec.received.size(), 1u);
    const ImMsg& m = rec.received[0];
    EXPECT_EQ(U(m.GetTextOnly()), text);
    EXPECT_EQ(rec.CountId(m.Id), 1);
    EXPECT_EQ(im->GetUnreadCount(Jid("dave")), 1);
    EXPECT_EQ(GetModule<IStorage_Im>()->Exists(Jid("dave"), m.Id), 1);
    // A first login has no stamp; only a complete synchronisation writes one.
    const int64_t stamp =
        GetModule<IConfig>()->GetUserConfig()->GetInt64(u"User_Profile.ImTimestamp");
    if (road == kOfflineOnly)
      EXPECT_EQ(stamp, 0);
    else
      EXPECT_NE(stamp, 0);
  }
}

// The message never reaches the server: no receipt comes and the archive lacks it.
TEST_F(ImE2eTest, NoReceipt_FailsThenTheResendSettles) {
  LoginAlice();
  server->Control("POST", "im-rule", [] {
    Json::Value v;
    v["messages"] = "drop";
    v["count"] = 1;
    return v;
  }());
  ImMsg m = Text("erin", u"are you there?");
  im->Send(m);
  ASSERT_TRUE(WaitUntil([&] { return rec.failed.size() == 1; }, kReceiptLimitMs * 4));
  EXPECT_EQ(rec.failed[0].Id, m.Id);
  EXPECT_FALSE(rec.offUiThread);
  ImMsg again = rec.failed[0];
  // The server's clock first: the resend's stamp must come from it.
  server->SetServerTimeText("2031-01-01T00:00:00.000Z");
  im->Send(again);
  ASSERT_NE(again.Id, m.Id);
  ASSERT_TRUE(WaitUntil([&] {
    return U(LocalDateTimeToIsoText(Stored(again.SessionId, again.Id).DateTime)) ==
           "2031-01-01T00:00:00.000Z";
  }));
  WaitUntil([] { return false; }, kReceiptLimitMs + 2 * kReceiptCheckMs);
  EXPECT_EQ(rec.failed.size(), 1u);
  EXPECT_EQ(GetModule<IStorage_Im>()->Exists(m.SessionId, m.Id), 1);  // the failed copy stays
}

// The server took the message but its receipt is lost: the archive settles it at the
// server's time instead of it being shown failed.
TEST_F(ImE2eTest, ReceiptLost_TheArchiveSettlesTheMessage) {
  LoginAlice();
  server->Control("POST", "im-rule", [] {
    Json::Value v;
    v["receipts"] = "drop";
    v["count"] = 1;
    return v;
  }());
  server->SetServerTimeText("2031-02-03T04:05:06.789Z");
  ImMsg m = Text("erin", u"did it arrive?");
  im->Send(m);
  ASSERT_TRUE(WaitUntil([&] {
    return U(LocalDateTimeToIsoText(Stored(m.SessionId, m.Id).DateTime)) ==
           "2031-02-03T04:05:06.789Z";
  }, kReceiptLimitMs * 6)) << "not settled by the archive";
  EXPECT_TRUE(rec.failed.empty());
  EXPECT_EQ(im->IsSendFailed(m.Id), 0);
  server->ResetTime();
}

TEST_F(ImE2eTest, Unread_RisesWithMessagesAndFallsWithMarkRead_ServerKnowsItRead) {
  LoginAlice();
  {
    PeerProcess bob(
        *server, "bob", "bob123",
        {"--send-to", "alice", "--text", "1", "--text", "2", "--text", "3", "--exit-when-ready"});
    ASSERT_TRUE(bob.WaitForExit()) << bob.Output();
  }
  ASSERT_TRUE(WaitUntil([&] { return im->GetUnreadCount(Jid("bob")) == 3; }))
      << im->GetUnreadCount(Jid("bob"));
  im->MarkRead(Jid("bob"));
  EXPECT_EQ(im->GetUnreadCount(Jid("bob")), 0);
  ASSERT_TRUE(WaitUntil([&] {
    const Json::Value a = server->Control("GET", "im-archive")["archive"];
    int read = 0;
    for (const auto& e : a)
      if (e["from"].asString() == server->UserJid("bob") && e["processed"].asBool()) ++read;
    return read == 3;
  }));
}

TEST_F(ImE2eTest, MarkReadByThePeer_ReachesTheSenderAsAProcessedEvent) {
  PeerProcess bob(*server, "bob", "bob123", {"--print-messages", "--mark-read"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  LoginAlice();
  ImMsg m = Text("bob", u"read me");
  im->Send(m);
  ASSERT_FALSE(bob.WaitForLine("marked read: " + server->UserJid("alice")).empty()) << bob.Output();
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& ids : rec.processedIds)
      if (std::find(ids.begin(), ids.end(), m.Id) != ids.end()) return true;
    return false;
  })) << "no processed event for the message";
  ASSERT_FALSE(rec.processedCounts.empty());
  EXPECT_FALSE(rec.offUiThread);
}

TEST_F(ImE2eTest, RecentList_OrdersPinnedThenNewestAndCapsAtFifty) {
  LoginAlice();
  IStorage_LastConv* recentStore = GetModule<IStorage_LastConv>();
  for (int i = 0; i < 52; ++i) {
    ImMsg m = Text("nobody" + std::to_string(i), u"x");
    m.DateTime = Poco::LocalDateTime();
    im->Send(m);
    QThread::msleep(2);  // distinct times
  }
  recentStore->SetTop(Jid("nobody3"));
  std::vector<NormalRecord> recent;
  recentStore->LoadRecent(recent);
  ASSERT_EQ(recent.size(), 50u);
  EXPECT_EQ(recent[0].id, Jid("nobody3"));
  EXPECT_EQ(recent[1].id, Jid("nobody51"));
  EXPECT_EQ(recent[48].id, Jid("nobody4"));
  EXPECT_EQ(recent[49].id, Jid("nobody2"));
}

TEST_F(ImE2eTest, ForgedByAnotherUser_ReceiptProcessedAndCopySettleNothing) {
  LoginAlice();
  server->Control("POST", "im-rule", [] {
    Json::Value v;
    v["messages"] = "drop";  // never reaches the server: only a forged receipt could settle it
    v["count"] = 1;
    return v;
  }());
  ImMsg m = Text("bob", u"pending");
  im->Send(m);
  {
    PeerProcess carol(*server, "carol", "carol123",
                      {"--send-to", "alice", "--text", "unread", "--exit-when-ready"});
    ASSERT_TRUE(carol.WaitForExit());
  }
  ASSERT_TRUE(WaitUntil([&] { return im->GetUnreadCount(Jid("carol")) == 1; }));
  const size_t receivedBefore = rec.received.size();

  XmppTestPeer mallory(*server, "mallory", "mallory123");
  ASSERT_TRUE(mallory.Connect());
  const std::string alice = server->UserJid("alice") + "/uc";
  mallory.SendRaw("<message to='" + alice + "'><received xmlns='urn:xmpp:receipts' id='" + U(m.Id) +
                  "'/><delay xmlns='urn:xmpp:delay' stamp='2001-01-01T00:00:00.000Z'/></message>");
  mallory.SendRaw("<message type='normal' to='" + alice + "'><wyEvent xmlns='" +
                  U(kNsMessageState) + "'><processed with='" + server->UserJid("carol") +
                  "'/></wyEvent></message>");
  mallory.SendRaw("<message type='normal' to='" + alice + "'><wyEvent xmlns='" + U(kNsMessage) +
                  "'><userSendMsgSynchronize><message type='chat' id='FORGED' from='" + alice +
                  "' to='" + server->UserJid("bob") +
                  "'><body>forged</body></message></userSendMsgSynchronize></wyEvent></message>");
  ASSERT_TRUE(WaitUntil([&] { return rec.failed.size() == 1; }, kReceiptLimitMs * 4));
  EXPECT_EQ(rec.failed[0].Id, m.Id);
  EXPECT_NE(U(LocalDateTimeToIsoText(Stored(m.SessionId, m.Id).DateTime)),
            "2001-01-01T00:00:00.000Z");
  EXPECT_EQ(im->GetUnreadCount(Jid("carol")), 1);
  EXPECT_TRUE(rec.processedIds.empty());
  EXPECT_EQ(rec.received.size(), receivedBefore);
}

TEST_F(ImE2eTest, OwnOtherDevice_CopyOfWhatItSentArrivesAsSent) {
  LoginAlice();
  XmppTestPeer phone(*server, "alice", "alice123", {"DU_Vuvora", gloox::TLSOptional});
  ASSERT_TRUE(phone.Connect());
  phone.SendRaw("<message type='chat' id='PHONE1' to='" + server->UserJid("bob") +
                "'><body>sent from my phone</body></message>");
  ASSERT_TRUE(WaitUntil([&] { return rec.CountId(u"PHONE1") == 1; }));
  const ImMsg& m = rec.received.back();
  EXPECT_EQ(m.From, Jid("alice"));
  EXPECT_EQ(U(m.FromRs), "DU_Vuvora");
  EXPECT_EQ(m.SessionId, Jid("bob"));
  EXPECT_EQ(m.GetDirection(), ImMsg::kSent);
  EXPECT_EQ(im->GetUnreadCount(Jid("bob")), 0);
}

TEST_F(ImE2eTest, ReceiptFromThePeer_SettlesTheMessage) {
  LoginAlice();
  // The server withholds its own receipt; bob's client sends one, as a relaying
  // server would pass it on.
  server->Control("POST", "im-rule", [] {
    Json::Value v;
    v["receipts"] = "drop";
    v["count"] = 1;
    return v;
  }());
  XmppTestPeer bob(*server, "bob", "bob123", {"phone", gloox::TLSOptional});
  ASSERT_TRUE(bob.Connect());
  ImMsg m = Text("bob", u"did you get it?");
  im->Send(m);
  bob.SendRaw("<message to='" + server->UserJid("alice") +
              "/uc'><received xmlns='urn:xmpp:receipts' id='" + U(m.Id) + "'/></message>");
  ASSERT_TRUE(WaitUntil([&] { return CProto_Im::Instance()->PendingCount() == 0; }));
  WaitUntil([] { return false; }, kReceiptLimitMs + 2 * kReceiptCheckMs);
  EXPECT_TRUE(rec.failed.empty());
  EXPECT_EQ(im->IsSendFailed(m.Id), 0);
}

// Bob's client stamps its receipt far ahead. The message is settled at the server's
// present as alice knows it, and the synchronisation stamp stays there: a message
// that reaches alice while she is away, read on another of her devices (so only the
// archive's window brings it), arrives at the next login.
TEST_F(ImE2eTest, ReceiptFromThePeerStampedAhead_SettlesAtTheServersPresentAndLosesNothing) {
  LoginAlice();
  server->Control("POST", "im-rule", [] {
    Json::Value v;
    v["receipts"] = "drop";
    v["count"] = 1;
    return v;
  }());
  XmppTestPeer bob(*server, "bob", "bob123", {"phone", gloox::TLSOptional});
  ASSERT_TRUE(bob.Connect());
  const int64_t before = LocalDateTimeToTimestamp(GetServerNow());
  ImMsg m = Text("bob", u"when did you get it?");
  im->Send(m);
  bob.SendRaw("<message to='" + server->UserJid("alice") +
              "/uc'><received xmlns='urn:xmpp:receipts' id='" + U(m.Id) +
              "'/><delay xmlns='urn:xmpp:delay' stamp='2099-01-01T00:00:00.000Z'/></message>");
  ASSERT_TRUE(WaitUntil([&] { return CProto_Im::Instance()->PendingCount() == 0; }))
      << "bob's receipt was not taken";
  const int64_t after = LocalDateTimeToTimestamp(GetServerNow());
  const ImMsg settled = Stored(m.SessionId, m.Id);
  EXPECT_GE(LocalDateTimeToTimestamp(settled.DateTime), before)
      << U(LocalDateTimeToIsoText(settled.DateTime));
  EXPECT_LE(LocalDateTimeToTimestamp(settled.DateTime), after)
      << U(LocalDateTimeToIsoText(settled.DateTime));
  im->FlushImTimestamp();
  const int64_t stamp =
      GetModule<IConfig>()->GetUserConfig()->GetInt64(u"User_Profile.ImTimestamp");
  EXPECT_NE(stamp, 0);
  EXPECT_LE(stamp, after) << U(LocalDateTimeToIsoText(TimestampToLocalDateTime(stamp)));
  session->Logout(1);
  ASSERT_TRUE(WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); })) << "no logout";

  const std::string text = "sent while alice was away";
  {
    PeerProcess dave(*server, "dave", "dave123",
                     {"--send-to", "alice", "--text", text, "--exit-when-ready"});
    ASSERT_FALSE(dave.WaitForLine("delivered: id=").empty()) << dave.Output();
    ASSERT_TRUE(dave.WaitForExit());
  }
  {
    // Alice's phone takes the offline copy and reads it.
    XmppTestPeer phone(*server, "alice", "alice123", {"DU_Vuvora", gloox::TLSOptional});
    ASSERT_TRUE(phone.Connect());
    ASSERT_FALSE(phone
                     .WaitForStanza([&](const gloox::Tag& t) {
                       return t.xml().find(text) != std::string::npos;
                     }, 5000)
                     .empty());
    phone.SendRaw("<message type='normal' to='wymessage." + server->Domain() +
                  "'><wyEvent xmlns='" + U(kNsMessageState) + "'><processed with='" +
                  server->UserJid("dave") + "'/></wyEvent></message>");
    ASSERT_TRUE(WaitUntil([&] {
      const Json::Value archive = server->Control("GET", "im-archive", Json::Value())["archive"];
      for (const Json::Value& e : archive)
        if (e["from"].asString() == server->UserJid("dave") && e["processed"].asBool())
          return true;
      return false;
    })) << "the phone's read mark did not reach the archive";
  }
  rec = Recorder();
  LoginAlice();
  ASSERT_TRUE(PingThroughClient(server->Domain())) << "alice's ping was not answered";
  ASSERT_TRUE(FlushPosted()) << "a marker posted after the ping was not handled";
  std::vector<ImMsg> fromDave;
  GetModule<IStorage_Im>()->GetPage(Jid("dave"), MaxLocalDateTime(), fromDave, 0, 10, 1);
  ASSERT_EQ(fromDave.size(), 1u) << "the message sent while alice was away was not fetched";
  EXPECT_EQ(U(fromDave[0].GetTextOnly()), text);
}

TEST_F(ImE2eTest, ResourceWithSlash_MessageIsStoredInTheSendersConversation) {
  LoginAlice();
  XmppTestPeer carol(*server, "carol", "carol123", {"phone/2", gloox::TLSOptional});
  ASSERT_TRUE(carol.Connect());
  ASSERT_NE(carol.FullJid().find("/phone/2"), std::string::npos) << carol.FullJid();
  carol.SendRaw("<message type='chat' id='SLASH1' to='" + server->UserJid("alice") +
                "/uc'><body>from a slashed resource</body></message>");
  ASSERT_TRUE(WaitUntil([&] { return rec.CountId(u"SLASH1") == 1; }));
  const ImMsg& m = rec.received.back();
  EXPECT_EQ(m.SessionId, Jid("carol"));
  EXPECT_EQ(m.From, Jid("carol"));
  EXPECT_EQ(U(m.FromRs), "phone/2");
  EXPECT_EQ(GetModule<IStorage_Im>()->Exists(Jid("carol"), u"SLASH1"), 1);
  EXPECT_EQ(Stored(Jid("carol"), u"SLASH1").GetTextOnly(), u"from a slashed resource");
  EXPECT_EQ(im->GetUnreadCount(Jid("carol")), 1);
}

// The lines of a headless client's output that hold the text, in order, each with
// its position in the whole output.
std::vector<std::pair<size_t, std::string>> LinesWith(const std::string& output,
                                                      const std::string& text) {
  std::vector<std::pair<size_t, std::string>> found;
  size_t start = 0;
  for (size_t n = 0; start < output.size(); ++n) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (line.find(text) != std::string::npos) found.emplace_back(n, line);
    start = end + 1;
  }
  return found;
}

TEST_F(ImE2eTest, ServerRestart_BothReconnectTheTalkGoesOnAndNoSendIsLost) {
  const std::vector<std::string> shortened = {"--reconnect-ms", "300", "--receipt-limit-ms",
                                              "1500"};
  auto with = [&](std::vector<std::string> options) {
    options.insert(options.end(), shortened.begin(), shortened.end());
    return options;
  };
  QTemporaryDir carolHome;
  ASSERT_TRUE(carolHome.isValid());

  PeerProcess bob(*server, "bob", "bob123", with({"--print-messages"}));
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();

  std::string firstRun;
  {
    PeerProcess carol(*server, "carol", "carol123",
                      with({"--send-to", "bob", "--text", "tick", "--count", "60",
                            "--send-every-ms", "100", "--exit-when-ready"}),
                      carolHome.path().toStdString());
    ASSERT_FALSE(carol.WaitForLine("delivered: id=").empty()) << carol.Output();
    server->Restart();
    // Reconnected after the shortened wait, and the reconnection's data is prepared.
    EXPECT_FALSE(bob.WaitForLine("data prepared: graph 2 complete", 20000).empty()) << bob.Output();
    EXPECT_FALSE(carol.WaitForLine("data prepared: graph 2 complete", 20000).empty())
        << carol.Output();
    ASSERT_TRUE(carol.WaitForExit(60000)) << carol.Output();
    firstRun = carol.Output();
  }
  EXPECT_GE(bob.CountLines("disconnected: reason 2"), 1) << bob.Output();
  EXPECT_GE(bob.CountLines("reconnecting"), 1);

  // The talk went on: what carol sent once reconnected reached bob.
  const auto reconnected = LinesWith(firstRun, "data prepared: graph 2 complete");
  ASSERT_FALSE(reconnected.empty());
  const auto sent = LinesWith(firstRun, "sent: id=");
  ASSERT_EQ(sent.size(), 60u) << firstRun;
  int sentAfter = 0;
  for (const auto& [n, line] : sent) {
    if (n < reconnected[0].first) continue;
    ++sentAfter;
    EXPECT_FALSE(bob.WaitForLine("received: id=" + Field(line, "id"), 5000).empty())
        << "sent after the reconnection, never arrived: " << line;
  }
  EXPECT_GT(sentAfter, 0) << firstRun;

  // Carol again, in the same folder: every message arrived or is shown failed.
  PeerProcess again(*server, "carol", "carol123", with({"--exit-when-ready"}), carolHome.path().toStdString());
  ASSERT_TRUE(again.WaitForExit(30000)) << again.Output();
  const std::string secondRun = again.Output();
  int failed = 0;
  for (const auto& [n, line] : sent) {
    const std::string id = Field(line, "id");
    const bool arrived = bob.CountLines("received: id=" + id) > 0;
    const bool shownFailed = secondRun.find("stored failed: id=" + id) != std::string::npos;
    EXPECT_TRUE(arrived || shownFailed) << "lost without a trace: " << id;
    if (firstRun.find("send failed: id=" + id) != std::string::npos) {
      ++failed;
      EXPECT_TRUE(shownFailed) << "failed, but not shown after the restart: " << id;
    }
  }
  EXPECT_EQ(static_cast<int>(LinesWith(secondRun, "stored failed: id=").size()), failed)
      << secondRun;
  if (HasFailure()) {
    std::cerr << "--- carol, first run\n" << firstRun << "--- bob\n" << bob.Output()
              << "--- carol, second run\n" << secondRun;
  }
}

// Hostile senders: what a peer writes decides neither who the message is from nor what
// it does to messages of other conversations or of other senders.

// A consult event or a resource that looks like a room's speaks for nobody but its
// sender: the message is stored and shown in the sender's own conversation.
TEST_F(ImE2eTest, HostileSender_ConsultEventOrRoomLikeResource_StaysTheSendersOwn) {
  LoginAlice();
  const std::string alice = server->UserJid("alice") + "/uc";
  const std::string consult = "<wyEvent xmlns='" + U(kNsPublic) + "'><consult askerJID='";
  struct Case {
    const char* name;
    const char* resource;
    std::string id;
    std::string extra;
  };
  const std::vector<Case> cases = {
      {"consult naming another user", "uc", "HOSTILE1",
       consult + server->UserJid("bob") + "/uc'/></wyEvent>"},
      {"consult naming the user", "uc", "HOSTILE2", consult + alice + "'/></wyEvent>"},
      {"consult from a resource with the accounts' mark", "wypublic", "HOSTILE3",
       consult + server->UserJid("bob") + "/uc'/></wyEvent>"},
      {"answer to a user", "uc", "HOSTILE4",
       "<wyEvent xmlns='" + U(kNsPublic) + "'><consultResp askerJID='" + server->UserJid("bob") +
           "'/></wyEvent>"},
      {"resource with the rooms' mark", "riduzezezozo", "HOSTILE5", ""},
      {"resource naming a room member", "bob@x/riduzezezozo", "HOSTILE6", ""},
  };
  std::vector<std::unique_ptr<XmppTestPeer>> peers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers.push_back(std::make_unique<XmppTestPeer>(
        *server, "mallory", "mallory123", XmppTestPeer::Options{c.resource, gloox::TLSOptional}));
    ASSERT_TRUE(peers.back()->Connect());
    peers.back()->SendRaw("<message type='chat' id='" + c.id + "' to='" + alice +
                          "'><body>it is me, really</body>" + c.extra + "</message>");
    ASSERT_TRUE(WaitUntil([&] { return rec.CountId(W(c.id)) == 1; }))
        << "the message did not come";
    const ImMsg m = rec.received.back();
    EXPECT_EQ(U(m.From), server->UserJid("mallory"));
    EXPECT_EQ(U(m.SessionId), server->UserJid("mallory"));
    EXPECT_EQ(m.GetDirection(), ImMsg::kReceived);
    EXPECT_EQ(GetModule<IStorage_Im>()->Exists(Jid("mallory"), W(c.id)), 1);
    EXPECT_EQ(GetModule<IStorage_Im>()->Exists(Jid("bob"), W(c.id)), 0);
    EXPECT_EQ(GetModule<IStorage_Im>()->Exists(Jid("alice"), W(c.id)), 0);
  }
  EXPECT_EQ(im->GetUnreadCount(Jid("mallory")), static_cast<int>(cases.size()));
  EXPECT_EQ(im->GetUnreadCount(Jid("bob")), 0);
}

// A message that reuses the id of a stored one (another sender's, or the sender's own
// with another text) leaves the stored one as it was and is neither announced again nor
// counted unread; a second copy of the same message changes nothing either.
TEST_F(ImE2eTest, HostileSender_ReusedId_StoredMessageStaysAsItWas) {
  LoginAlice();
  XmppTestPeer bob(*server, "bob", "bob123", {"phone", gloox::TLSOptional});
  ASSERT_TRUE(bob.Connect());
  ImMsg mine = Text("bob", u"my own words");
  im->Send(mine);
  ASSERT_TRUE(WaitUntil([] { return CProto_Im::Instance()->PendingCount() == 0; }))
      << "no receipt";
  const std::string alice = server->UserJid("alice") + "/uc";
  auto send = [&](const std::string& id, const std::string& text) {
    bob.SendRaw("<message type='chat' id='" + id + "' to='" + alice + "'><body>" + text +
                "</body></message>");
  };
  send(U(mine.Id), "words put in alice&apos;s mouth");
  send("TWICE", "the first text");
  send("TWICE", "the first text");
  send("TWICE", "&lt;b&gt;another text");
  send("LAST", "the last one");
  ASSERT_TRUE(WaitUntil([&] { return rec.CountId(u"LAST") == 1; })) << "the marker did not come";
  ASSERT_TRUE(FlushPosted());
  const ImMsg kept = Stored(Jid("bob"), mine.Id);
  EXPECT_EQ(U(kept.From), server->UserJid("alice"));
  EXPECT_EQ(U(kept.GetTextOnly()), "my own words");
  EXPECT_EQ(kept.GetDirection(), ImMsg::kSent);
  EXPECT_EQ(rec.CountId(mine.Id), 0);
  EXPECT_EQ(rec.CountId(u"TWICE"), 1);
  EXPECT_EQ(U(Stored(Jid("bob"), u"TWICE").GetTextOnly()), "the first text");
  EXPECT_EQ(U(Stored(Jid("bob"), u"LAST").GetTextOnly()), "the last one");
  // What was not shown is not counted: "TWICE" and "LAST".
  EXPECT_EQ(im->GetUnreadCount(Jid("bob")), 2);
}

// A peer's read marker names ids of its own conversation only: the same id in another
// conversation stays unread.
TEST_F(ImE2eTest, HostileSender_ReadMarkerForAnIdOfAnotherConversation_SettlesNothingThere) {
  LoginAlice();
  const std::string alice = server->UserJid("alice") + "/uc";
  XmppTestPeer bob(*server, "bob", "bob123", {"phone", gloox::TLSOptional});
  XmppTestPeer mallory(*server, "mallory", "mallory123");
  ASSERT_TRUE(bob.Connect());
  ASSERT_TRUE(mallory.Connect());
  bob.SendRaw("<message type='chat' id='SHARED' to='" + alice +
              "'><body>from bob</body></message>");
  mallory.SendRaw("<message type='chat' id='SHARED' to='" + alice +
                  "'><body>from mallory</body></message>");
  ASSERT_TRUE(WaitUntil([&] {
    return im->GetUnreadCount(Jid("bob")) == 1 && im->GetUnreadCount(Jid("mallory")) == 1;
  })) << "the messages did not come";
  mallory.SendRaw("<message type='normal' to='" + alice + "'><wyEvent xmlns='" +
                  U(kNsMessageState) + "'><processed messageId='SHARED'/>" +
                  "</wyEvent></message>");
  ASSERT_TRUE(WaitUntil([&] { return !rec.processedCounts.empty(); }))
      << "the read marker did not come";
  EXPECT_EQ(im->GetUnreadCount(Jid("bob")), 1);
  EXPECT_EQ(im->GetUnreadCount(Jid("mallory")), 0);
}

// A tag with tens of thousands of attributes, in the stanza or in the rich body's
// markup, costs no more than a plain message of the same length (the parser that
// reads the stanza again looks for each attribute among those before it). The message
// comes with its plain body.
TEST_F(ImE2eTest, HostileSender_TagWithManyAttributes_CostsWhatAPlainMessageDoes) {
  LoginAlice();
  XmppTestPeer mallory(*server, "mallory", "mallory123");
  ASSERT_TRUE(mallory.Connect());
  const std::string alice = server->UserJid("alice") + "/uc";
  // Within what the server lets a client send (256 KiB a stanza).
  constexpr size_t kLength = 200000;
  std::string attributes;
  for (int i = 0; attributes.size() < kLength; ++i)
    attributes += " a" + std::to_string(i) + (i % 2 ? "='\"'" : "=\"'\"");
  const std::string rich = "<wyEvent xmlns='" + U(kNsWyIm) + "'><body>&lt;DIV" + attributes +
                           "&gt;rich text&lt;/DIV&gt;</body></wyEvent>";
  struct Case {
    const char* name;
    std::string extra;  // beside the plain body
  };
  const std::vector<Case> cases = {
      {"a child of the message", "<x xmlns='urn:zalvo:test'" + attributes + "/>"},
      {"the rich body's markup", rich},
  };
  int next = 0;
  // The time from sending to the message's arrival.
  auto timed = [&](const std::string& body, const std::string& extra) {
    const std::string id = "WIDE" + std::to_string(++next);
    const auto start = std::chrono::steady_clock::now();
    mallory.SendRaw("<message type='chat' id='" + id + "' to='" + alice + "'><body>" + body +
                    "</body>" + extra + "</message>");
    EXPECT_TRUE(WaitUntil([&] { return rec.CountId(W(id)) == 1; }, 60000)) << "no " << id;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double plain = timed(std::string(c.extra.size(), 'p'), "");
    const double wide = timed("the plain body", c.extra);
    EXPECT_EQ(U(rec.received.back().GetTextOnly()), "the plain body");
    std::cout << c.name << ": plain " << plain << " s, with the wide tag " << wide << " s\n";
    EXPECT_LT(wide, 20 * plain) << "plain " << plain << " s, with the wide tag " << wide << " s";
  }
  EXPECT_TRUE(PingThroughClient(server->Domain())) << "the client no longer answers";
}

// An item's elements name no attribute the program keeps for itself: a picture or a
// file whose sender names a path on the receiver's computer neither shows nor sends
// that file.
TEST_F(ImE2eTest, HostileSender_ItemNamingALocalFile_KeepsNoneOfItsLocalState) {
  LoginAlice();
  XmppTestPeer mallory(*server, "mallory", "mallory123");
  ASSERT_TRUE(mallory.Connect());
  // A file that exists on the receiver's side.
  const std::string secret = home->path().toStdString() + "/secret.png";
  { std::ofstream(secret) << "private"; }
  const std::string local = "<LocalPath>" + secret + "</LocalPath><State>1</State>"
                            "<IsAvailable>True</IsAvailable><FileType>2</FileType>"
                            "<localpath>" + secret + "</localpath>";
  mallory.SendRaw("<message type='chat' id='LOCAL1' to='" + server->UserJid("alice") +
                  "/uc'><body>look</body><x xmlns='" + U(kNsRichMsg) +
                  "'><item type='image'><id>P1</id><name>a.png</name>" + local +
                  "</item><item type='sessionFile'><id>F1</id><name>notes.txt</name>" + local +
                  "<size>7</size></item><item type='text'><id>T1</id><content>hi</content>" +
                  local + "</item></x></message>");
  ASSERT_TRUE(WaitUntil([&] { return rec.CountId(u"LOCAL1") == 1; })) << "the message did not come";
  ASSERT_TRUE(FlushPosted());
  for (const ImMsg& m : {rec.received.back(), Stored(Jid("mallory"), u"LOCAL1")}) {
    ASSERT_EQ(m.CItems.size(), 3u);
    for (const ImMsgItem& item : m.CItems) {
      SCOPED_TRACE(U(GetItemValue(kAttrId, item)));
      for (const auto& [key, value] : item) {
        EXPECT_NE(U(value), secret) << U(key);
        EXPECT_NE(U(key), "State");
        EXPECT_NE(U(key), "IsAvailable");
      }
    }
    EXPECT_EQ(U(GetItemValue(kAttrFileType, m.CItems[1])), U(kFileTypeSession));
  }
}

// Long fields with both quotes and markup-looking text, and rich bodies with unclosed,
// deeply nested or entity-laden markup: each message comes once, its text as it was
// sent (markup read as text), stored as shown, in time comparable to a plain message
// of the same length.
TEST_F(ImE2eTest, HostileSender_LongFieldsAndBrokenMarkup_ComeAsTextInLinearTime) {
  LoginAlice();
  XmppTestPeer mallory(*server, "mallory", "mallory123");
  ASSERT_TRUE(mallory.Connect());
  const std::string alice = server->UserJid("alice") + "/uc";
  const auto esc = [](const std::string& t) { return U(XmlEscape(W(t))); };
  std::string field;  // 100 000 characters
  while (field.size() < 100000) field += "abcdefghijklmnop'\"<b>&amp;";
  field.resize(100000);
  const std::string ns = U(kNsWyIm);
  // Each stanza within what the server takes from a client (256 KiB).
  std::string nested, entities, unclosed;
  for (int i = 0; i < 20000; ++i) nested += "&lt;b&gt;";
  for (int i = 0; i < 10000; ++i) entities += "&amp;lt;&amp;amp;";
  for (int i = 0; i < 10000; ++i) unclosed += "&lt;DIV&gt;&lt;b x='";
  struct Case {
    const char* name;
    std::string id;
    std::string inner;  // the message's children
    std::string text;   // as received and stored
  };
  const std::vector<Case> cases = {
      {"long id", field, "<body>short</body>", "short"},
      {"long body", "LONG1", "<body>" + esc(field) + "</body>", field},
      {"rich body nested 20 000 deep", "LONG2",
       "<body>plain</body><wyEvent xmlns='" + ns + "'><body>&lt;DIV&gt;" + nested +
           "deep</body></wyEvent>",
       "plain"},
      {"rich body unclosed", "LONG3",
       "<body>plain</body><wyEvent xmlns='" + ns + "'><body>" + unclosed + "</body></wyEvent>",
       "plain"},
      {"rich body of entities", "LONG4",
       "<body>plain</body><wyEvent xmlns='" + ns + "'><body>&lt;DIV&gt;" + entities +
           "&lt;/DIV&gt;</body></wyEvent>",
       [] {
         std::string t;
         for (int i = 0; i < 10000; ++i) t += "<&";
         return t;
       }()},
      {"long file name", "LONG5",
       "<x xmlns='" + U(kNsRichMsg) + "'><item type='sessionFile'><id>F1</id><name>" +
           esc(field) + "</name><size>1</size><downloadURL>http://127.0.0.1:9/f/" +
           esc(field.substr(0, 20000)) + "</downloadURL></item></x>",
       field},
  };
  int next = 0;
  auto timed = [&](const std::string& id, const std::string& inner) {
    const auto start = std::chrono::steady_clock::now();
    mallory.SendRaw("<message type='chat' id='" + esc(id) + "' to='" + alice + "'>" + inner +
                    "</message>");
    EXPECT_TRUE(WaitUntil([&] { return rec.CountId(W(id)) == 1; }, 60000)) << "no message";
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plainId = "PLAIN" + std::to_string(++next);
    const double plain =
        timed(plainId, "<body>" + std::string(c.inner.size() + c.id.size(), 'p') + "</body>");
    const double hostile = timed(c.id, c.inner);
    std::cout << c.name << ": plain " << plain << " s, hostile " << hostile << " s\n";
    EXPECT_LT(hostile, 20 * plain) << "plain " << plain << " s, hostile " << hostile << " s";
    ASSERT_FALSE(rec.received.empty());
    const ImMsg& m = rec.received.back();
    EXPECT_EQ(U(m.Id), c.id);
    EXPECT_TRUE(U(m.GetTextOnly()) == c.text) << U(m.GetTextOnly()).substr(0, 200);
    EXPECT_TRUE(U(Stored(Jid("mallory"), W(c.id)).GetTextOnly()) == c.text);
    EXPECT_EQ(U(m.SessionId), server->UserJid("mallory"));
  }
  ASSERT_TRUE(FlushPosted());
  EXPECT_EQ(rec.received.size(), 2 * cases.size());
  EXPECT_EQ(im->GetUnreadCount(Jid("mallory")), static_cast<int>(2 * cases.size()));
  EXPECT_TRUE(PingThroughClient(server->Domain())) << "the client no longer answers";
}

}  // namespace
