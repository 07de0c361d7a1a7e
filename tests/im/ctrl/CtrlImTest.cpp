// The IM controller with the real protocol layer, message store, recent-conversation
// store, configuration, timer and dispatcher, over a scripted XMPP client and a
// session double whose graphs the test drives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <functional>

#include "core/config/ConfigSessionBinding.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/log/InstallRoot.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/DbManagerSessionBinding.h"
#include "core/text/LocalDateTimes.h"
#include "core/timer/CTimer.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/lastconv/CStorage_LastConv.h"
#include "im/proto/CProto_Im.h"
#include "im/storage/CStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/WaitUntil.h"

namespace {

// Every log file of the folder, one after another.
std::string ReadLogFolder(const QString& folder) {
  std::string log;
  for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files)) {
    QFile f(entry.filePath());
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << entry.filePath().toStdString();
    log += f.readAll().toStdString();
  }
  return log;
}

std::string U(const CString& s) { return CStringToUtf8(s); }
std::string Ns(const char16_t* ns) { return CStringToUtf8(ns); }

struct Signals {
  std::vector<ImMsg> received, failed;
  std::vector<std::vector<SessionUnread>> processed;
  bool offUiThread = false;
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
  void Processed(const std::vector<SessionUnread>& list) {
    Check();
    processed.push_back(list);
  }
};

// A chat message as the server passes it on, with its stamp (delayFrom empty: a delay
// that names no one; "none": no delay at all).
std::string Chat(const std::string& from, const std::string& id, const std::string& text,
                 const std::string& stamp = "2030-01-02T03:04:05.000Z",
                 const std::string& to = "alice@example.test/uc",
                 const std::string& delayFrom = "example.test") {
  std::string delay;
  if (delayFrom != "none") {
    delay = "<delay xmlns='urn:xmpp:delay'" +
            (delayFrom.empty() ? std::string() : " from='" + delayFrom + "'") + " stamp='" +
            stamp + "'/>";
  }
  return "<message type='chat' id='" + id + "' from='" + from + "' to='" + to + "'><body>" + text +
         "</body>" + delay + "</message>";
}

std::string Receipt(const std::string& id, const std::string& stamp) {
  return "<message from='example.test' to='alice@example.test/uc'><received "
         "xmlns='urn:xmpp:receipts' id='" +
         id + "'/><delay xmlns='urn:xmpp:delay' stamp='" + stamp + "'/></message>";
}

std::string ArchiveAnswer(const std::vector<std::pair<bool, std::string>>& entries) {
  std::string x = "<iq type='result' id='1'><wyExtension xmlns='" + Ns(kNsMessage) +
                  "'><queryArchive><archives>";
  for (const auto& [processed, stanza] : entries) {
    x += std::string("<archive><isProcessed>") + (processed ? "true" : "false") +
         "</isProcessed><content>" + stanza + "</content></archive>";
  }
  return x + "</archives></queryArchive></wyExtension></iq>";
}

// The answer to a look-up of messages by id: the archived stanzas given.
std::string ByIdAnswer(const std::vector<std::string>& stanzas) {
  std::string x = "<iq type='result' id='1'><wyExtension xmlns='" + Ns(kNsMessage) +
                  "'><queryArchivesById><archives>";
  for (const std::string& stanza : stanzas) {
    x += "<archive><isProcessed>true</isProcessed><content>" + stanza + "</content></archive>";
  }
  return x + "</archives></queryArchivesById></wyExtension></iq>";
}

// A message alice sent, as the server archived it.
std::string Sent(const CString& id, const std::string& to, const std::string& stamp) {
  return "<message type='chat' id='" + U(id) + "' from='alice@example.test/uc' to='" + to +
         "'><body>x</body><delay xmlns='urn:xmpp:delay' stamp='" + stamp + "'/></message>";
}

ImMsg Outgoing(const char16_t* session, const char16_t* text) {
  ImMsg m;
  m.SessionId = session;
  m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, text}});
  return m;
}

class CtrlImTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
    CProto_Im::SetReceiptTiming(20, 300);
    CCtrl_Im::SetTimestampDelay(20);
    RegisterConfigModule<ICtrl_UserSession, IData_UserSession, ICtrl_Org>();
    RegisterDbManagerModule<ICtrl_UserSession, ICtrl_Org>();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<ITimer, CTimer>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    FakeRuvClient::Instance()->disconnectOnLogout = true;
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IStorage_Im, CStorage_Im>();
    RegisterModule<IStorage_LastConv, CStorage_LastConv>();
    RegisterModule<IProto_Im, CProto_Im>();
    RegisterModule<ICtrl_Im, CCtrl_Im>();
    InitAllModules();
    client = FakeRuvClient::Instance();
    session = FakeUserSession::Instance();
    ctrl = CCtrl_Im::Instance();
    ctrl->MessageReceived.Connect(MakeDelegate(&sig, &Signals::Received));
    ctrl->SendFailed.Connect(MakeDelegate(&sig, &Signals::Failed));
    ctrl->MessagesProcessed.Connect(MakeDelegate(&sig, &Signals::Processed));

    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.BareJid = u"alice@example.test";
    login.FullJid = u"alice@example.test/uc";
    login.Domain = u"example.test";
    login.Resource = u"uc";
    login.UserDir = Utf8ToCString(home.filePath("user/").toStdString());
    QDir().mkpath(home.filePath("user"));
    // The server's present as the client knows it lies after every time its stamps carry
    // here (up to 2031); 2099 is beyond it.
    GetModule<IData_UserSession>()->GetServerInfo().ServerTimeOffset =
        IsoTextToLocalDateTime(u"2032-01-01T00:00:00.000Z") - Poco::LocalDateTime();
    session->OnLogin.Fire();  // configuration and stores open
    ASSERT_TRUE(CStorage_Im::Instance()->IsOpen());
    session->connected = 1;
    session->OnConnect.Fire();
  }
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
    CProto_Im::ResetReceiptTiming();
    CCtrl_Im::SetTimestampDelay(1000);
  }
  // The login's synchronisation: both archive queries answered as given.
  void Synchronise(const std::string& windowAnswer = ArchiveAnswer({}),
                   const std::string& unreadAnswer = ArchiveAnswer({})) {
    const size_t first = client->iqs.size();
    session->RunJobs(kLoginGraph, kDataTenement);
    std::vector<size_t> queries;  // look-ups of unconfirmed sends may come first
    for (size_t i = first; i < client->iqs.size(); ++i)
      if (client->iqs[i].xml.find("<queryArchive>") != std::string::npos) queries.push_back(i);
    ASSERT_EQ(queries.size(), 2u);
    session->RunJobs(kLoginGraph, kDataSubscriptions);
    client->AnswerIq(queries[0], windowAnswer);
    client->AnswerIq(queries[1], unreadAnswer);
  }
  // Answers every open look-up by id with the archived stanzas; how many it answered.
  int AnswerLookups(const std::vector<std::string>& archived = {}) {
    int answered = 0;
    for (int i = client->Find("<queryArchivesById>"); i >= 0;
         i = client->Find("<queryArchivesById>")) {
      client->AnswerIq(static_cast<size_t>(i), ByIdAnswer(archived));
      ++answered;
    }
    return answered;
  }
  // The IQ that asks the archive about a sent message without a receipt; -1 when none
  // came.
  int WaitForArchiveLookup(const ImMsg& m) {
    int lookup = -1;
    WaitUntil([&] {
      lookup = client->Find("<messageId>" + U(m.Id) + "</messageId>");
      return lookup >= 0;
    });
    return lookup;
  }
  void SynchroniseAndTake() {
    Synchronise();
    std::vector<ImMsg> held;
    ctrl->TakeDeferredMessages(held);
  }
  int64_t ImTimestamp() {
    return GetModule<IConfig>()->GetUserConfig()->GetInt64(u"User_Profile.ImTimestamp");
  }

  QTemporaryDir home;
  FakeRuvClient* client = nullptr;
  FakeUserSession* session = nullptr;
  CCtrl_Im* ctrl = nullptr;
  Signals sig;
};

TEST_F(CtrlImTest, Connect_AsksForOfflineMessagesAndRaisesEvent17) {
  EXPECT_EQ(client->SentContaining("http://jabber.org/protocol/offline").size(), 1u);
  EXPECT_NE(std::find(session->events.begin(), session->events.end(), kDataOfflineMessages),
            session->events.end());
}

TEST_F(CtrlImTest, Send_GivesIdentityStoresRecordsAndSends) {
  ImMsg m = Outgoing(u"bob@example.test", u"hello");
  ctrl->Send(m);
  EXPECT_EQ(m.Id.GetLength(), 36);
  CString upper = m.Id;
  upper.MakeUpper();
  EXPECT_EQ(m.Id, upper);
  EXPECT_EQ(U(m.From), "alice@example.test");
  EXPECT_EQ(U(m.FromRs), "uc");
  EXPECT_EQ(U(m.To), "bob@example.test");
  EXPECT_TRUE(m.FromAs.IsEmpty());
  EXPECT_EQ(m.NeedAck, 1);
  EXPECT_EQ(m.SetRead, 1);
  EXPECT_EQ(CStorage_Im::Instance()->Exists(u"bob@example.test", m.Id), 1);
  CString local;
  EXPECT_EQ(CStorage_Im::Instance()->GetLocalInfo(m.Id, u"", u"LocalSend", local), 1);
  EXPECT_EQ(U(local), "True");
  std::vector<NormalRecord> recent;
  CStorage_LastConv::Instance()->LoadRecent(recent);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(U(recent[0].content), "hello");
  EXPECT_EQ(client->SentContaining("id='" + U(m.Id) + "'").size(), 1u);
}

// Sending is no fault: a plain message and one whose file the peer is offered write
// no log line.
TEST_F(CtrlImTest, Send_WritesNoLogLine) {
  const CString stateRoot = GetStateRoot();
  Logger::DestroyInstance();
  SetStateRoot(Utf8ToCString(home.filePath("state").toStdString()));
  LogText(u"before sending");
  ImMsg plain = Outgoing(u"bob@example.test", u"hello");
  ctrl->Send(plain);
  ImMsg file;
  file.SessionId = u"bob@example.test";
  file.CItems.push_back({{kAttrId, u"f1"}, {kAttrType, kItemFile}, {kAttrName, u"a.txt"},
                         {kAttrLocalPath, u"/nonexistent/a.txt"}});
  ctrl->Send(file);
  LogText(u"after sending");
  Logger::DestroyInstance();
  SetStateRoot(stateRoot);
  const std::string log = ReadLogFolder(home.filePath("state/Log"));
  const size_t before = log.find("before sending"), after = log.find("after sending");
  ASSERT_NE(before, std::string::npos) << log;
  ASSERT_NE(after, std::string::npos) << log;
  // Between the two entries only the header of the second.
  const std::string between = log.substr(before, after - before);
  size_t headers = 0;
  for (size_t at = between.find("-->"); at != std::string::npos; at = between.find("-->", at + 1))
    ++headers;
  EXPECT_EQ(headers, 1u) << between;
  EXPECT_EQ(between.find("CCtrl_Im::Send"), std::string::npos) << between;
}

TEST_F(CtrlImTest, Send_PublicAccountConversation_SpeaksAsTheAccount) {
  ImMsg m = Outgoing(u"pa.wypublic@example.test~bob@example.test", u"hi");
  ctrl->Send(m);
  EXPECT_EQ(U(m.FromAs), "pa.wypublic@example.test");
  EXPECT_EQ(U(m.To), "bob@example.test");
  ImMsg none;
  none.SessionId = u"bob@example.test";
  const size_t sent = client->sentXml.size();
  ctrl->Send(none);
  EXPECT_TRUE(none.Id.IsEmpty());
  EXPECT_EQ(client->sentXml.size(), sent);
}

TEST_F(CtrlImTest, Receipt_SettlesAtTheServerTimeAndMovesTheTimestamp) {
  SynchroniseAndTake();
  ImMsg m = Outgoing(u"bob@example.test", u"hello");
  ctrl->Send(m);
  client->Deliver(Receipt(U(m.Id), "2031-05-06T07:08:09.123Z"));
  ImMsg stored;
  ASSERT_EQ(CStorage_Im::Instance()->Get(u"bob@example.test", m.Id, stored), 1);
  EXPECT_EQ(U(LocalDateTimeToIsoText(stored.DateTime)), "2031-05-06T07:08:09.123Z");
  EXPECT_TRUE(
      WaitUntil([&] { return ImTimestamp() == LocalDateTimeToTimestamp(stored.DateTime); }));
  EXPECT_TRUE(sig.failed.empty());
}

TEST_F(CtrlImTest, NoReceipt_FailsThenResendGetsNewIdAndSettles) {
  ImMsg m = Outgoing(u"bob@example.test", u"hello");
  ctrl->Send(m);
  ASSERT_TRUE(WaitUntil([&] {
    AnswerLookups();  // the server does not have it
    return sig.failed.size() == 1;
  }));
  EXPECT_EQ(sig.failed[0].Id, m.Id);
  EXPECT_FALSE(sig.offUiThread);
  ImMsg again = sig.failed[0];
  ctrl->Send(again);
  EXPECT_NE(again.Id, m.Id);
  client->Deliver(Receipt(U(again.Id), "2031-05-06T07:08:09.123Z"));
  ImMsg stored;
  ASSERT_EQ(CStorage_Im::Instance()->Get(u"bob@example.test", again.Id, stored), 1);
  EXPECT_EQ(U(LocalDateTimeToIsoText(stored.DateTime)), "2031-05-06T07:08:09.123Z");
  EXPECT_EQ(CStorage_Im::Instance()->Exists(u"bob@example.test", m.Id), 1);  // failed copy kept
  EXPECT_FALSE(WaitUntil([&] { return sig.failed.size() > 1; }, 500));
}

// With no link to ask the archive on, an unconfirmed send still fails in this run: at
// once when the server ended the session, at the receipt's limit when the link is only
// lost. It is marked failed as the archive's answer would leave it, and shown failed once.
TEST_F(CtrlImTest, NoLinkToAsk_UnconfirmedSendFailsInThisRun) {
  const struct {
    int reason;
    const char* what;
  } cases[] = {{3, "the server ended the session"}, {2, "the link was lost"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sig.failed.clear();
    session->connected = 1;
    ImMsg m = Outgoing(u"bob@example.test", u"hello");
    ctrl->Send(m);
    session->connected = 0;
    session->OnDisConnect.Fire(c.reason);
    ASSERT_TRUE(WaitUntil([&] { return sig.failed.size() == 1; }))
        << "the unconfirmed message was not shown failed";
    EXPECT_EQ(sig.failed[0].Id, m.Id);
    EXPECT_EQ(ctrl->IsSendFailed(m.Id), 1);
    EXPECT_EQ(ctrl->GetSendState(m.Id), ICtrl_Im::kSendFailed);
    EXPECT_FALSE(WaitUntil([&] { return sig.failed.size() > 1; }, 500)) << "shown failed twice";
  }
}

TEST_F(CtrlImTest, FailedSend_IsKeptWithTheMessageAcrossARestartUntilResent) {
  ImMsg failed = Outgoing(u"bob@example.test", u"lost");
  ctrl->Send(failed);
  ImMsg settled = Outgoing(u"bob@example.test", u"arrived");
  ctrl->Send(settled);
  client->Deliver(Receipt(U(settled.Id), "2031-05-06T07:08:09.123Z"));
  ASSERT_TRUE(WaitUntil([&] {
    AnswerLookups();
    return sig.failed.size() == 1;
  }));
  ImMsg waiting = Outgoing(u"bob@example.test", u"still waiting");
  ctrl->Send(waiting);
  EXPECT_EQ(ctrl->IsSendFailed(failed.Id), 1);
  EXPECT_EQ(ctrl->IsSendFailed(settled.Id), 0);
  EXPECT_EQ(ctrl->IsSendFailed(waiting.Id), 0);  // its outcome is not known yet

  // The program ends before the last one's receipt, and starts again: both are
  // unconfirmed until the server says it has neither.
  TearDown();
  sig = Signals();
  SetUp();
  EXPECT_EQ(ctrl->IsSendFailed(failed.Id), 0);
  EXPECT_EQ(ctrl->IsSendFailed(waiting.Id), 0);
  Synchronise();
  EXPECT_EQ(AnswerLookups(), 1);
  EXPECT_EQ(ctrl->IsSendFailed(failed.Id), 1);
  EXPECT_EQ(ctrl->IsSendFailed(waiting.Id), 1);
  EXPECT_EQ(ctrl->IsSendFailed(settled.Id), 0);
  // The stored message itself is as it was.
  ImMsg stored;
  ASSERT_EQ(CStorage_Im::Instance()->Get(u"bob@example.test", failed.Id, stored), 1);
  EXPECT_EQ(U(stored.GetTextOnly()), "lost");

  ImMsg again = stored;
  ctrl->Send(again);
  EXPECT_NE(again.Id, failed.Id);
  EXPECT_EQ(ctrl->IsSendFailed(failed.Id), 0);
  EXPECT_EQ(ctrl->IsSendFailed(again.Id), 0);
  client->Deliver(Receipt(U(again.Id), "2031-05-06T07:08:10.000Z"));
  EXPECT_EQ(ctrl->IsSendFailed(again.Id), 0);
  EXPECT_EQ(ctrl->IsSendFailed(waiting.Id), 1);
}

std::string ProcessedFrom(const std::string& from, const std::string& inner) {
  return "<message type='normal' from='" + from + "' to='alice@example.test/uc'><wyEvent xmlns='" +
         Ns(kNsMessageState) + "'><processed>" + inner + "</processed></wyEvent></message>";
}

TEST_F(CtrlImTest, ProcessedFromThePeer_CountsOnlyForItsOwnConversation) {
  SynchroniseAndTake();
  client->Deliver(Chat("bob@example.test/uc", "B1", "one"));
  client->Deliver(Chat("carol@example.test/uc", "C1", "two"));
  ImMsg mine = Outgoing(u"bob@example.test", u"to bob");
  ctrl->Send(mine);
  ASSERT_EQ(ctrl->GetUnreadCount(u"carol@example.test"), 1);
  ASSERT_EQ(ctrl->GetUnreadCount(u"bob@example.test"), 1);

  // Bob cannot speak for Carol's conversation, nor Mallory for Bob's.
  client->Deliver(ProcessedFrom("bob@example.test/uc",
                                "<messageId>C1</messageId><with>carol@example.test</with>"));
  client->Deliver(ProcessedFrom("mallory@example.test/uc",
                                "<messageId>" + U(mine.Id) +
                                    "</messageId><with>bob@example.test</with>"));
  EXPECT_EQ(ctrl->GetUnreadCount(u"carol@example.test"), 1);
  EXPECT_EQ(ctrl->GetUnreadCount(u"bob@example.test"), 1);
  EXPECT_TRUE(sig.processed.empty());

  // Bob's client read what was sent to it: relayed by a server, it counts.
  client->Deliver(ProcessedFrom("bob@example.test/uc", "<messageId>" + U(mine.Id) + "</messageId>"));
  EXPECT_EQ(sig.processed.size(), 1u);
  client->Deliver(ProcessedFrom("bob@example.test/phone", "<with>bob@example.test</with>"));
  ASSERT_EQ(sig.processed.size(), 2u);
  EXPECT_EQ(ctrl->GetUnreadCount(u"bob@example.test"), 0);
  EXPECT_EQ(ctrl->GetUnreadCount(u"carol@example.test"), 1);
}

TEST_F(CtrlImTest, ReceiptFromThePeer_SettlesOnlyWhatWasSentToIt) {
  SynchroniseAndTake();
  ImMsg toBob = Outgoing(u"bob@example.test", u"for bob");
  ctrl->Send(toBob);
  ImMsg toCarol = Outgoing(u"carol@example.test", u"for carol");
  ctrl->Send(toCarol);
  auto receiptFrom = [](const std::string& from, const CString& id) {
    return "<message from='" + from + "' to='alice@example.test/uc'><received " +
           "xmlns='urn:xmpp:receipts' id='" + U(id) + "'/></message>";
  };
  client->Deliver(receiptFrom("bob@example.test/uc", toCarol.Id));  // not its message
  client->Deliver(receiptFrom("bob@example.test/uc", toBob.Id));
  ASSERT_TRUE(WaitUntil([&] {
    AnswerLookups();
    return sig.failed.size() == 1;
  }));
  EXPECT_EQ(sig.failed[0].Id, toCarol.Id);
  EXPECT_FALSE(WaitUntil([&] { return sig.failed.size() > 1; }, 500));
  EXPECT_EQ(ctrl->IsSendFailed(toBob.Id), 0);
}

// Where a time from outside settles a message or moves the synchronisation stamp: the
// server's own stamps are kept; a peer's, or any beyond the server's present, are not.
struct StampCase {
  const char* name;
  bool receipt;          // else a received chat message
  const char* from;      // the receipt's or message's sender
  const char* delayFrom;  // a chat's delay names it ("": no one; "none": no delay)
  const char* stamp;
  bool keptAsStamped;  // else stored at the server's present as known
};

const StampCase kStampCases[] = {
    {"PeersReceiptAhead", true, "bob@example.test/phone", "", "2099-01-01T00:00:00.000Z", false},
    {"PeersReceiptBehind", true, "bob@example.test/phone", "", "2001-01-01T00:00:00.000Z", false},
    {"ServersReceipt", true, "example.test", "", "2031-05-06T07:08:09.123Z", true},
    {"ServersReceiptAhead", true, "example.test", "", "2099-01-01T00:00:00.000Z", true},
    {"ChatWithTheSendersOwnDelay", false, "bob@example.test/uc", "bob@example.test/uc",
     "2099-01-01T00:00:00.000Z", false},
    {"ChatWithADelayNamingNoOne", false, "bob@example.test/uc", "", "2001-01-01T00:00:00.000Z",
     false},
    {"ChatWithoutADelay", false, "bob@example.test/uc", "none", "", false},
    {"ChatAsTheServerStampsIt", false, "bob@example.test/uc", "example.test",
     "2031-05-06T07:08:09.123Z", true},
    {"ChatTheServerStampedAhead", false, "bob@example.test/uc", "example.test",
     "2099-01-01T00:00:00.000Z", true},
};

class CtrlImStampTest : public CtrlImTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(CtrlImStampTest, OnlyTheServersTimeSettlesAndTheStampStaysInItsPresent) {
  const StampCase& c = GetParam();
  SynchroniseAndTake();
  const int64_t before = LocalDateTimeToTimestamp(GetServerNow());
  CString id = u"F1";
  if (c.receipt) {
    ImMsg m = Outgoing(u"bob@example.test", u"hello");
    ctrl->Send(m);
    id = m.Id;
    client->Deliver("<message from='" + std::string(c.from) +
                    "' to='alice@example.test/uc'><received xmlns='urn:xmpp:receipts' id='" +
                    U(id) + "'/><delay xmlns='urn:xmpp:delay' stamp='" + c.stamp +
                    "'/></message>");
    ASSERT_EQ(CProto_Im::Instance()->PendingCount(), 0u) << "not settled";
  } else {
    client->Deliver(Chat(c.from, "F1", "hello", c.stamp, "alice@example.test/uc", c.delayFrom));
  }
  const int64_t after = LocalDateTimeToTimestamp(GetServerNow());
  ImMsg stored;
  ASSERT_EQ(CStorage_Im::Instance()->Get(u"bob@example.test", id, stored), 1);
  const int64_t storedAt = LocalDateTimeToTimestamp(stored.DateTime);
  if (c.keptAsStamped) {
    EXPECT_EQ(U(LocalDateTimeToIsoText(stored.DateTime)), c.stamp);
  } else {
    EXPECT_GE(storedAt, before) << U(LocalDateTimeToIsoText(stored.DateTime));
    EXPECT_LE(storedAt, after) << U(LocalDateTimeToIsoText(stored.DateTime));
  }
  // The stamp goes to the message's time, but never beyond the server's present.
  const int64_t wanted = std::min(storedAt, after);
  EXPECT_TRUE(WaitUntil([&] {
    const int64_t stamp = ImTimestamp();
    return storedAt <= before ? stamp == storedAt : stamp >= before && stamp <= wanted;
  })) << "stamp " << U(LocalDateTimeToIsoText(TimestampToLocalDateTime(ImTimestamp())));
  session->OnLogout.Fire(1);
  EXPECT_LE(ImTimestamp(), after);
}

INSTANTIATE_TEST_SUITE_P(Sources, CtrlImStampTest, ::testing::ValuesIn(kStampCases),
                         [](const ::testing::TestParamInfo<StampCase>& info) {
                           return std::string(info.param.name);
                         });

// A stamp that an earlier version let a peer move beyond the server's present: the
// login fetches the default window instead of nothing.
TEST_F(CtrlImTest, StampBeyondTheServersPresent_LoginFetchesTheDefaultWindow) {
  GetModule<IConfig>()->GetUserConfig()->SetInt64(
      u"User_Profile.ImTimestamp",
      LocalDateTimeToTimestamp(IsoTextToLocalDateTime(u"2099-01-01T00:00:00.000Z")));
  const size_t first = client->iqs.size();
  SynchroniseAndTake();
  std::string window;
  for (size_t i = first; i < client->iqs.size() && window.empty(); ++i)
    if (client->iqs[i].xml.find("<queryArchive>") != std::string::npos) window = client->iqs[i].xml;
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(window.find("<startTime>2098"), std::string::npos) << window;
  EXPECT_NE(window.find("<startTime>2031-12"), std::string::npos) << window;
  EXPECT_TRUE(WaitUntil([&] {
    return ImTimestamp() > 0 && ImTimestamp() <= LocalDateTimeToTimestamp(GetServerNow());
  }));
}

TEST_F(CtrlImTest, Receive_AnnouncesOnceCountsUnreadAndMarkReadClears) {
  SynchroniseAndTake();
  client->Deliver(Chat("bob@example.test/uc", "B1", "one"));
  client->Deliver(Chat("bob@example.test/uc", "B1", "one"));  // again: stored, not announced
  client->Deliver(Chat("bob@example.test/uc", "B2", "two"));
  client->Deliver(Chat("carol@example.test/uc", "C1", "three"));
  ASSERT_EQ(sig.received.size(), 3u);
  EXPECT_EQ(U(sig.received[0].GetTextOnly()), "one");
  EXPECT_EQ(ctrl->GetUnreadCount(u"bob@example.test"), 2);
  EXPECT_EQ(ctrl->GetUnreadCount(u"BOB@example.test"), 0);
  EXPECT_EQ(ctrl->GetUnreadCount(u"carol@example.test"), 1);
  client->sentXml.clear();
  ctrl->MarkRead(u"bob@example.test");
  EXPECT_EQ(ctrl->GetUnreadCount(u"bob@example.test"), 0);
  EXPECT_EQ(ctrl->GetUnreadCount(u"carol@example.test"), 1);
  const auto marks = client->SentContaining("<processed");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_NE(marks[0].find("<with>bob@example.test</with>"), std::string::npos) << marks[0];
  EXPECT_EQ(marks[0].find("messageId"), std::string::npos);
  EXPECT_TRUE(WaitUntil(
      [&] { return ImTimestamp() == LocalDateTimeToTimestamp(sig.received.back().DateTime); }));
  EXPECT_FALSE(sig.offUiThread);
}

// An open chat marks each message read as it comes, and the tabs count unread messages:
// neither passes over every other conversation's unread messages. Timed against the same
// calls with no other conversation unread.
TEST_F(CtrlImTest, MarkReadAndCount_AmongManyUnreadOfOthers_AboutAsQuickAsAlone) {
  SynchroniseAndTake();
  constexpr int kOthers = 5000;
  for (int i = 0; i < kOthers; ++i)
    client->Deliver(Chat("carol@example.test/uc", "C" + std::to_string(i), "c"));
  ASSERT_EQ(ctrl->GetUnreadCount(u"carol@example.test"), kOthers);
  // This thread's processor time (the store's background work may take the processor
  // meanwhile), the quickest of three rounds of 200 messages.
  auto threadNow = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::nanoseconds(int64_t{t.tv_sec} * 1000000000 + t.tv_nsec);
  };
  auto marking = [&](const std::string& prefix) {
    std::chrono::nanoseconds best = std::chrono::nanoseconds::max();
    for (int round = 0; round < 3; ++round) {
      std::chrono::nanoseconds spent{0};
      for (int i = 0; i < 200; ++i) {
        client->Deliver(Chat("bob@example.test/uc", prefix + std::to_string(round * 1000 + i), "b"));
        const auto start = threadNow();
        ctrl->MarkRead(u"bob@example.test");
        int counted = ctrl->GetUnreadCount(u"bob@example.test");
        for (int k = 0; k < 10; ++k) counted += ctrl->GetUnreadCount(u"dave@example.test");
        spent += threadNow() - start;
        EXPECT_EQ(counted, 0);
      }
      best = std::min(best, spent);
    }
    return best;
  };
  const auto crowded = marking("X");
  EXPECT_EQ(ctrl->GetUnreadCount(u"carol@example.test"), kOthers);
  ctrl->MarkRead(u"carol@example.test");
  EXPECT_EQ(ctrl->GetUnreadCount(u"carol@example.test"), 0);
  const auto alone = marking("Y");
  // Passing over the others' 5 000 took 25 times as long.
  RecordProperty("crowded_us", static_cast<int>(crowded.count() / 1000));
  RecordProperty("alone_us", static_cast<int>(alone.count() / 1000));
  EXPECT_LT(crowded.count(), 5 * alone.count())
      << "crowded " << crowded.count() / 1000 << " us, alone " << alone.count() / 1000 << " us";
  // What is left unread is right: carol's again, after bob's were marked.
  client->Deliver(Chat("carol@example.test/uc", "C-last", "c"));
  client->Deliver(Chat("bob@example.test/uc", "B-last", "b"));
  EXPECT_EQ(ctrl->GetUnreadCount(u"carol@example.test"), 1);
  EXPECT_EQ(ctrl->GetUnreadCount(u"bob@example.test"), 1);
  ctrl->MarkRead(u"bob@example.test");
  EXPECT_EQ(ctrl->GetUnreadCount(u"carol@example.test"), 1);
  std::vector<ImMsg> unread;
  ctrl->GetUnreadMessages(unread);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(U(unread[0].Id), "C-last");
}

// A message the user was told about is on disk already: a crash right after the
// announcement loses nothing.
TEST_F(CtrlImTest, Receive_AnnouncesOnlyStoredMessages) {
  SynchroniseAndTake();
  struct StoredCheck {
    std::vector<int> storedWhenAnnounced;
    void On(const ImMsg& m) {
      storedWhenAnnounced.push_back(CStorage_Im::Instance()->Exists(m.SessionId, m.Id));
    }
  } check;
  ctrl->MessageReceived.Connect(MakeDelegate(&check, &StoredCheck::On));
  client->Deliver(Chat("bob@example.test/uc", "S1", "one"));
  client->Deliver(Chat("carol@example.test/uc", "S2", "two"));
  EXPECT_EQ(check.storedWhenAnnounced, (std::vector<int>{1, 1}));
}

// Each message moves the stamp, but the file is rewritten once per delay: the latest
// value lands at its end, or at logout.
TEST_F(CtrlImTest, Timestamp_ManyMessagesWithinTheDelay_LatestValueWrittenOnce) {
  SynchroniseAndTake();
  ASSERT_TRUE(WaitUntil([&] { return ImTimestamp() != 0; }));
  const std::string file = CStringToUtf8(GetModule<IConfig>()->GetUserConfig()->GetPath());
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  CCtrl_Im::SetTimestampDelay(60000);
  client->Deliver(Chat("bob@example.test/uc", "T1", "1", "2030-01-02T03:04:05.000Z"));
  client->Deliver(Chat("bob@example.test/uc", "T2", "2", "2030-01-02T03:04:07.000Z"));
  client->Deliver(Chat("bob@example.test/uc", "T3", "3", "2030-01-02T03:04:06.000Z"));
  QCoreApplication::processEvents();
  struct stat during {};
  ASSERT_EQ(::stat(file.c_str(), &during), 0);
  EXPECT_EQ(during.st_ino, before.st_ino);  // not rewritten
  EXPECT_NE(ImTimestamp(), LocalDateTimeToTimestamp(sig.received.back().DateTime));
  session->OnLogout.Fire(1);
  EXPECT_EQ(ImTimestamp(), LocalDateTimeToTimestamp(sig.received.back().DateTime));
  EXPECT_EQ(U(LocalDateTimeToIsoText(sig.received.back().DateTime)), "2030-01-02T03:04:06.000Z");
}

TEST_F(CtrlImTest, Receive_DropsOtherResourcesRoomEchoesAndCountsOwnMessagesRead) {
  SynchroniseAndTake();
  client->Deliver(Chat("bob@example.test/uc", "X1", "phone", "2030-01-02T03:04:05.000Z",
                       "alice@example.test/DU_Vuvora"));
  client->Deliver(Chat("r1riduzezezozo.example.test", "X2", "room", "2030-01-02T03:04:05.000Z",
                       "r1riduzezezozo.example.test"));
  EXPECT_TRUE(sig.received.empty());
  // Sent by the user from another device: shown, never unread.
  client->Deliver(Chat("alice@example.test/DU_Vuvora", "X3", "mine", "2030-01-02T03:04:05.000Z",
                       "bob@example.test"));
  ASSERT_EQ(sig.received.size(), 1u);
  EXPECT_EQ(ctrl->GetUnreadCount(u"bob@example.test"), 0);
}

TEST_F(CtrlImTest, DuringSync_NewMessagesAreHeldBackOldestFirst) {
  session->RunJobs(kLoginGraph, kDataSubscriptions);
  client->Deliver(Chat("bob@example.test/uc", "L", "later", "2030-01-02T03:04:09.000Z"));
  client->Deliver(Chat("bob@example.test/uc", "E", "earlier", "2030-01-02T03:04:01.000Z"));
  EXPECT_TRUE(sig.received.empty());
  std::vector<ImMsg> held;
  ctrl->TakeDeferredMessages(held);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(U(held[0].Id), "E");
  EXPECT_EQ(U(held[1].Id), "L");
  ctrl->TakeDeferredMessages(held);
  EXPECT_TRUE(held.empty());
  client->Deliver(Chat("bob@example.test/uc", "N", "now"));
  EXPECT_EQ(sig.received.size(), 1u);
}

// No front end takes the held messages: once the graph that ran the synchronisation
// has finished, the controller delivers them itself, each once, oldest first; a front
// end that asks afterwards gets none of them again.
TEST_F(CtrlImTest, GraphFinished_HeldMessagesDeliveredOnceWithoutAnyoneTakingThem) {
  Synchronise(ArchiveAnswer({{false, Chat("carol@example.test/uc", "A0", "old",
                                          "2029-12-30T00:00:00.000Z")}}));
  client->Deliver(Chat("bob@example.test/uc", "L", "later", "2030-01-02T03:04:09.000Z"));
  client->Deliver(Chat("bob@example.test/uc", "E", "earlier", "2030-01-02T03:04:01.000Z"));
  EXPECT_TRUE(sig.received.empty());
  session->OnDataPrepared.Fire(kLoginGraph, 1);
  ASSERT_TRUE(WaitUntil([&] { return sig.received.size() >= 3; }, 5000))
      << sig.received.size() << " of the 3 held messages delivered";
  ASSERT_EQ(sig.received.size(), 3u);
  EXPECT_EQ(U(sig.received[0].Id), "A0");
  EXPECT_EQ(U(sig.received[1].Id), "E");
  EXPECT_EQ(U(sig.received[2].Id), "L");
  std::vector<ImMsg> held;
  ctrl->TakeDeferredMessages(held);
  EXPECT_TRUE(held.empty());
  client->Deliver(Chat("bob@example.test/uc", "N", "now"));
  ASSERT_EQ(sig.received.size(), 4u);
  EXPECT_EQ(U(sig.received[3].Id), "N");
}

// A front end that takes them in its own handler of the graph's end gets them, and the
// controller delivers none of them a second time; after a reconnection as well.
TEST_F(CtrlImTest, GraphFinished_FrontEndTakesThem_NotDeliveredTwice) {
  struct FrontEnd {
    CCtrl_Im* ctrl;
    std::vector<ImMsg> taken;
    void OnPrepared(int, int value) {
      if (value != 1) return;
      std::vector<ImMsg> held;
      ctrl->TakeDeferredMessages(held);
      taken.insert(taken.end(), held.begin(), held.end());
    }
  } front{ctrl, {}};
  session->OnDataPrepared.Connect(MakeDelegate(&front, &FrontEnd::OnPrepared));
  // A later timer of the same module: once it has fired, the release has had its turn.
  struct Marker {
    bool fired = false;
    void OnTimer(AsyContext*, const TimerInfo*) { fired = true; }
  };
  auto releaseHadItsTurn = [] {
    Marker marker;
    GetModule<ITimer>()->SetTimer(50, MakeDelegate(&marker, &Marker::OnTimer), 1, nullptr);
    return WaitUntil([&] { return marker.fired; }, 5000);
  };
  Synchronise();
  client->Deliver(Chat("bob@example.test/uc", "H1", "held"));
  session->OnDataPrepared.Fire(kLoginGraph, 1);
  ASSERT_EQ(front.taken.size(), 1u);
  ASSERT_TRUE(releaseHadItsTurn());
  EXPECT_TRUE(sig.received.empty());
  // A reconnection's synchronisation holds again; its end releases again.
  session->RunJobs(kReconnectGraph, kDataSubscriptions);
  client->Deliver(Chat("bob@example.test/uc", "H2", "held again"));
  EXPECT_TRUE(sig.received.empty());
  session->OnDataPrepared.Fire(kReconnectGraph, 1);
  ASSERT_EQ(front.taken.size(), 2u);
  EXPECT_EQ(U(front.taken[1].Id), "H2");
  ASSERT_TRUE(releaseHadItsTurn());
  EXPECT_TRUE(sig.received.empty());
  client->Deliver(Chat("bob@example.test/uc", "N", "now"));
  ASSERT_EQ(sig.received.size(), 1u);
  EXPECT_EQ(U(sig.received[0].Id), "N");
  session->OnDataPrepared.Disconnect(MakeDelegate(&front, &FrontEnd::OnPrepared));
}

TEST_F(CtrlImTest, Sync_StoresTheArchiveHoldsNewOnesAndRaisesEvent20) {
  const size_t first = client->iqs.size();
  session->RunJobs(kLoginGraph, kDataTenement);
  ASSERT_EQ(client->iqs.size(), first + 2);
  const std::string window = client->iqs[first].xml;
  const std::string unread = client->iqs[first + 1].xml;
  EXPECT_EQ(window.find("inOrOutBound"), std::string::npos);
  EXPECT_NE(unread.find("<inOrOutBound>inbound</inOrOutBound>"), std::string::npos);
  EXPECT_NE(unread.find("<onlyUnProcessed>true</onlyUnProcessed>"), std::string::npos);
  session->RunJobs(kLoginGraph, kDataSubscriptions);
  // The same message by offline delivery before the archive answers.
  client->Deliver(Chat("bob@example.test/uc", "A1", "unread"));
  client->AnswerIq(first, ArchiveAnswer({{false, Chat("bob@example.test/uc", "A1", "unread")},
                                         {true, Chat("bob@example.test/uc", "A2", "read")}}));
  EXPECT_EQ(std::count(session->events.begin(), session->events.end(), kDataMessageUpdate), 0);
  client->AnswerIq(first + 1, ArchiveAnswer({{false, Chat("carol@example.test/uc", "A0", "old",
                                                          "2029-12-30T00:00:00.000Z")}}));
  EXPECT_EQ(std::count(session->events.begin(), session->events.end(), kDataMessageUpdate), 1);
  EXPECT_TRUE(sig.received.empty());
  std::vector<ImMsg> held;
  ctrl->TakeDeferredMessages(held);
  ASSERT_EQ(held.size(), 3u);  // A1 once
  EXPECT_EQ(U(held[0].Id), "A0");
  EXPECT_EQ(ctrl->GetUnreadCount(u"bob@example.test"), 1);
  EXPECT_EQ(ctrl->GetUnreadCount(u"carol@example.test"), 1);
  EXPECT_EQ(CStorage_Im::Instance()->Exists(u"bob@example.test", u"A2"), 1);
  EXPECT_TRUE(WaitUntil([&] { return ImTimestamp() != 0; }));
}

TEST_F(CtrlImTest, SyncWhoseArchiveTimesOut_KeepsTheTimestampUntilASyncSucceeds) {
  const int64_t kept =
      LocalDateTimeToTimestamp(IsoTextToLocalDateTime(u"2030-01-02T00:00:00.000Z"));
  GetModule<IConfig>()->GetUserConfig()->SetInt64(u"User_Profile.ImTimestamp", kept);
  Synchronise("", ArchiveAnswer({}));  // the window query times out
  EXPECT_EQ(std::count(session->events.begin(), session->events.end(), kDataMessageUpdate), 1);
  EXPECT_EQ(ImTimestamp(), kept);
  std::vector<ImMsg> held;
  ctrl->TakeDeferredMessages(held);
  // Neither a receipt nor a received message moves it past the gap.
  ImMsg m = Outgoing(u"bob@example.test", u"x");
  ctrl->Send(m);
  client->Deliver(Receipt(U(m.Id), "2031-05-06T07:08:09.123Z"));
  client->Deliver(Chat("bob@example.test/uc", "B1", "one"));
  EXPECT_EQ(ImTimestamp(), kept);
  // The reconnection's run fetches the gap and moves it.
  const size_t first = client->iqs.size();
  session->RunJobs(kReconnectGraph, kDataTenement);
  ASSERT_EQ(client->iqs.size(), first + 2);
  // It starts from the kept stamp, 5 s before it.
  EXPECT_NE(client->iqs[first].xml.find("<startTime>2030-01-01T23:59:55.001Z</startTime>"),
            std::string::npos)
      << client->iqs[first].xml;
  client->AnswerIq(first, ArchiveAnswer({}));
  client->AnswerIq(first + 1, ArchiveAnswer({}));
  EXPECT_TRUE(WaitUntil([&] { return ImTimestamp() != kept; }));
}

TEST_F(CtrlImTest, Processed_FromAnotherClientClearsAndReportsCounts) {
  SynchroniseAndTake();
  client->Deliver(Chat("bob@example.test/uc", "B1", "1"));
  client->Deliver(Chat("carol@example.test/uc", "C1", "2"));
  client->Deliver(Chat("carol@example.test/uc", "C2", "3"));
  client->Deliver(
      "<message type='normal' from='wymessage.example.test' to='alice@example.test/uc'>"
      "<wyEvent xmlns='" +
      Ns(kNsMessageState) +
      "'><processed><with>bob@example.test</with><messageId>C1</messageId>"
      "</processed></wyEvent></message>");
  ASSERT_EQ(sig.processed.size(), 1u);
  ASSERT_EQ(sig.processed[0].size(), 2u);
  EXPECT_EQ(U(sig.processed[0][0].first), "bob@example.test");
  EXPECT_EQ(sig.processed[0][0].second, 0);
  EXPECT_EQ(U(sig.processed[0][1].first), "carol@example.test");
  EXPECT_EQ(sig.processed[0][1].second, 1);
  EXPECT_EQ(ctrl->GetUnreadCount(u"bob@example.test"), 0);
}

TEST_F(CtrlImTest, MarkRead_PublicAccountConversationSendsMessageIds) {
  SynchroniseAndTake();
  client->sentXml.clear();
  ctrl->MarkRead(u"pa.wypublic@example.test~alice@example.test");
  const auto marks = client->SentContaining("<processed");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].find("<with>"), std::string::npos);
}

}  // namespace

namespace {

// A receipt that does not come is not yet a failure: the archive says whether the
// server took the message.
TEST_F(CtrlImTest, NoReceipt_TheArchiveDecidesWhetherItFailed) {
  enum Answer { kArchived, kNotThere, kError };
  const struct {
    const char* name;
    Answer answer;
    bool failed;
    bool stillMarked;
  } cases[] = {
      {"the server has it", kArchived, false, false},
      {"the server does not", kNotThere, true, true},
      {"the archive does not answer", kError, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sig = Signals();
    SynchroniseAndTake();
    ImMsg m = Outgoing(u"bob@example.test", u"hello");
    ctrl->Send(m);
    const int lookup = WaitForArchiveLookup(m);
    ASSERT_GE(lookup, 0) << "the archive was not asked about the unconfirmed message";
    EXPECT_TRUE(sig.failed.empty());
    EXPECT_EQ(ctrl->IsSendFailed(m.Id), 0);  // still unconfirmed
    if (c.answer == kArchived)
      client->AnswerIq(lookup, ByIdAnswer({Sent(m.Id, "bob@example.test", "2031-01-02T03:04:05.678Z")}));
    else if (c.answer == kNotThere)
      client->AnswerIq(lookup, ByIdAnswer({}));
    else
      client->TimeOut(lookup);
    EXPECT_EQ(sig.failed.size(), c.failed ? 1u : 0u);
    EXPECT_EQ(ctrl->IsSendFailed(m.Id), c.failed ? 1 : 0);
    CString marker;
    EXPECT_EQ(CStorage_Im::Instance()->GetLocalInfo(m.Id, u"", u"SendFailed", marker),
              c.stillMarked ? 1 : 0);
    if (c.answer == kArchived) {
      ImMsg stored;
      ASSERT_EQ(CStorage_Im::Instance()->Get(u"bob@example.test", m.Id, stored), 1);
      EXPECT_EQ(U(LocalDateTimeToIsoText(stored.DateTime)), "2031-01-02T03:04:05.678Z");
    }
  }
}

// A sent message the user deletes while the archive is asked about it stays deleted
// when the archive says the server has it.
TEST_F(CtrlImTest, DeletedWhileTheArchiveIsAsked_IsNotWrittenBack) {
  SynchroniseAndTake();
  ImMsg m = Outgoing(u"bob@example.test", u"hello");
  ctrl->Send(m);
  const int lookup = WaitForArchiveLookup(m);
  ASSERT_GE(lookup, 0) << "the archive was not asked about the unconfirmed message";
  CStorage_Im::Instance()->Delete(u"bob@example.test", m.Id);
  client->AnswerIq(lookup, ByIdAnswer({Sent(m.Id, "bob@example.test", "2031-01-02T03:04:05.678Z")}));
  EXPECT_EQ(CStorage_Im::Instance()->Exists(u"bob@example.test", m.Id), 0)
      << "the deleted message came back";
  EXPECT_TRUE(sig.failed.empty());
}

// What an earlier run left unconfirmed (killed before receipts, or before the stanza
// left) is settled or shown failed by the archive, before the login's data is ready.
TEST_F(CtrlImTest, Restart_UnconfirmedSendsAreAskedOfTheArchiveBeforeEvent20) {
  ImMsg reached = Outgoing(u"bob@example.test", u"reached the server");
  ctrl->Send(reached);
  ImMsg lost = Outgoing(u"carol@example.test", u"never left");
  ctrl->Send(lost);
  TearDown();
  sig = Signals();
  SetUp();
  EXPECT_EQ(ctrl->IsSendFailed(reached.Id), 0);
  EXPECT_EQ(ctrl->IsSendFailed(lost.Id), 0);
  Synchronise();
  const int lookup = client->Find("<queryArchivesById>");
  ASSERT_GE(lookup, 0);
  EXPECT_NE(client->iqs[lookup].xml.find(U(reached.Id)), std::string::npos) << client->iqs[lookup].xml;
  EXPECT_NE(client->iqs[lookup].xml.find(U(lost.Id)), std::string::npos);
  EXPECT_FALSE(session->Reported(kDataMessageUpdate)) << "event 20 waits for the archive";
  client->AnswerIq(lookup, ByIdAnswer({Sent(reached.Id, "bob@example.test",
                                            "2031-01-02T03:04:05.678Z")}));
  EXPECT_TRUE(session->Reported(kDataMessageUpdate));
  EXPECT_EQ(ctrl->IsSendFailed(reached.Id), 0);
  EXPECT_EQ(ctrl->IsSendFailed(lost.Id), 1);
  EXPECT_TRUE(sig.failed.empty());  // shown with its conversation, not announced again
  ImMsg stored;
  ASSERT_EQ(CStorage_Im::Instance()->Get(u"bob@example.test", reached.Id, stored), 1);
  EXPECT_EQ(U(LocalDateTimeToIsoText(stored.DateTime)), "2031-01-02T03:04:05.678Z");
}

// A received message that cannot be stored (the file cannot grow, as on a full disk)
// is not announced and the time stamp stays before it, so the next synchronisation
// fetches it again.
TEST_F(CtrlImTest, ReceivedButNotStorable_NotAnnouncedStampHeldFetchedAgain) {
  struct Notices {
    std::vector<int> codes;
    void On(int code) { codes.push_back(code); }
  } notices;
  ctrl->StoreFailed.Connect(MakeDelegate(&notices, &Notices::On));
  SynchroniseAndTake();
  client->Deliver(Chat("bob@example.test/uc", "B1", "stored", "2025-01-02T03:04:05.000Z"));
  ASSERT_EQ(sig.received.size(), 1u);
  ctrl->FlushImTimestamp();
  const int64_t before = ImTimestamp();
  ASSERT_NE(before, 0);

  CStorage_Im::Instance()->LimitGrowthForTests(0);
  // New conversations need new pages: none of these can be stored.
  const char* senders[] = {"carol", "dave", "erin", "frank"};
  for (int i = 0; i < 4; ++i) {
    client->Deliver(Chat(std::string(senders[i]) + "@example.test/uc", "L" + std::to_string(i),
                         "lost " + std::to_string(i), "2025-01-02T03:05:0" + std::to_string(i) + ".000Z"));
  }
  EXPECT_EQ(sig.received.size(), 1u) << "announced although not stored";
  EXPECT_EQ(notices.codes, (std::vector<int>{13}));  // SQLITE_FULL, once
  // The window hears of it through the stores' problems, and of its end.
  auto writeFailures = [] {
    int n = 0;
    for (const IDbManager::StoreProblem& p : GetModule<IDbManager>()->StoreProblems())
      n += p.kind == IDbManager::StoreProblemKind::kWriteFailed && p.detail == u"SQLITE_FULL";
    return n;
  };
  EXPECT_EQ(writeFailures(), 1);
  for (const char* who : {"carol", "dave"})
    EXPECT_EQ(ctrl->GetUnreadCount(Utf8ToCString(std::string(who) + "@example.test")), 0);
  ctrl->FlushImTimestamp();
  EXPECT_EQ(ImTimestamp(), before);

  // Space again: later messages are stored and shown, but the stamp waits for the
  // synchronisation that fetches what was lost.
  CStorage_Im::Instance()->LimitGrowthForTests(-1);
  client->Deliver(Chat("bob@example.test/uc", "B2", "after", "2025-01-02T03:06:00.000Z"));
  EXPECT_EQ(sig.received.size(), 2u);
  EXPECT_EQ(writeFailures(), 0) << "still told after a message was stored again";
  ctrl->FlushImTimestamp();
  EXPECT_EQ(ImTimestamp(), before);

  std::vector<std::pair<bool, std::string>> archive;
  for (int i = 0; i < 4; ++i) {
    archive.push_back({false, Chat(std::string(senders[i]) + "@example.test/uc",
                                   "L" + std::to_string(i), "lost " + std::to_string(i))});
  }
  Synchronise(ArchiveAnswer(archive));
  std::vector<ImMsg> held;
  ctrl->TakeDeferredMessages(held);
  EXPECT_EQ(held.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(CStorage_Im::Instance()->Exists(
                  Utf8ToCString(std::string(senders[i]) + "@example.test"),
                  Utf8ToCString("L" + std::to_string(i))),
              1);
  }
  ctrl->FlushImTimestamp();
  EXPECT_GT(ImTimestamp(), before);
  ctrl->StoreFailed.Disconnect(MakeDelegate(&notices, &Notices::On));
}

// Messages that come while the store did not open are told as such (in the window, the
// signal and the log), not as a failure with SQLite's "no error", nor with the code of
// an earlier failure of the store.
TEST_F(CtrlImTest, ReceivedWhileTheStoreIsNotOpen_ToldAsNotOpen) {
  struct Notices {
    std::vector<int> codes;
    void On(int code) { codes.push_back(code); }
  } notices;
  ctrl->StoreFailed.Connect(MakeDelegate(&notices, &Notices::On));
  const CString stateRoot = GetStateRoot();
  Logger::DestroyInstance();
  SetStateRoot(Utf8ToCString(home.filePath("state").toStdString()));
  SynchroniseAndTake();
  // An earlier failure with a code of its own, then a message stored again.
  CStorage_Im::Instance()->LimitGrowthForTests(0);
  client->Deliver(Chat("dave@example.test/uc", "D1", "full", "2025-01-02T03:04:00.000Z"));
  CStorage_Im::Instance()->LimitGrowthForTests(-1);
  client->Deliver(Chat("dave@example.test/uc", "D2", "kept", "2025-01-02T03:04:30.000Z"));
  ASSERT_EQ(sig.received.size(), 1u);
  ASSERT_EQ(notices.codes, (std::vector<int>{13}));

  CStorage_Im::Instance()->Close();
  client->Deliver(Chat("carol@example.test/uc", "C1", "lost", "2025-01-02T03:05:00.000Z"));
  EXPECT_EQ(sig.received.size(), 1u);
  EXPECT_EQ(notices.codes, (std::vector<int>{13, 0}));
  const auto& problems = GetModule<IDbManager>()->StoreProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].kind, IDbManager::StoreProblemKind::kWriteFailed);
  EXPECT_EQ(CStringToUtf8(problems[0].detail), "本机记录文件未能打开");
  ctrl->StoreFailed.Disconnect(MakeDelegate(&notices, &Notices::On));

  Logger::DestroyInstance();
  SetStateRoot(stateRoot);
  const std::string log = ReadLogFolder(home.filePath("state/Log"));
  EXPECT_NE(log.find("1 received messages could not be stored (SQLITE_FULL)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("1 received messages could not be stored (the store is not open)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("SQLITE_OK"), std::string::npos) << log;
}

// A synchronisation whose batch cannot be stored announces nothing and leaves the
// stamp where it was.
TEST_F(CtrlImTest, SyncNotStorable_KeepsTheTimestampAndHoldsNothingBack) {
  SynchroniseAndTake();
  ctrl->FlushImTimestamp();
  const int64_t before = ImTimestamp();
  CStorage_Im::Instance()->LimitGrowthForTests(0);
  session->events.clear();
  Synchronise(ArchiveAnswer({{false, Chat("carol@example.test/uc", "S1", "one")}}));
  std::vector<ImMsg> held;
  ctrl->TakeDeferredMessages(held);
  EXPECT_TRUE(held.empty());
  EXPECT_TRUE(session->Reported(kDataMessageUpdate));  // the login goes on
  ctrl->FlushImTimestamp();
  EXPECT_EQ(ImTimestamp(), before);
  EXPECT_EQ(ctrl->GetUnreadCount(u"carol@example.test"), 0);
  CStorage_Im::Instance()->LimitGrowthForTests(-1);
}

// A long absence: a full page of the archive asks for the next one until a page is
// short, so no message beyond the first thousand is left out.
TEST_F(CtrlImTest, Sync_FullArchivePagesAreFollowedUntilAllAreIn) {
  const size_t first = client->iqs.size();
  session->RunJobs(kLoginGraph, kDataTenement);
  session->RunJobs(kLoginGraph, kDataSubscriptions);
  std::vector<size_t> queries;
  for (size_t i = first; i < client->iqs.size(); ++i)
    if (client->iqs[i].xml.find("<queryArchive>") != std::string::npos) queries.push_back(i);
  ASSERT_EQ(queries.size(), 2u);
  auto page = [](int from, int count) {
    std::vector<std::pair<bool, std::string>> entries;
    for (int i = from; i < from + count; ++i)
      entries.push_back({true, Chat("bob@example.test/uc", "P" + std::to_string(i), "m")});
    return ArchiveAnswer(entries);
  };
  client->AnswerIq(queries[1], ArchiveAnswer({}));
  client->AnswerIq(queries[0], page(0, 1000));
  EXPECT_FALSE(session->Reported(kDataMessageUpdate));
  int next = client->Find("<startIndex>1000</startIndex>");
  ASSERT_GE(next, 0);
  client->AnswerIq(next, page(1000, 1000));
  next = client->Find("<startIndex>2000</startIndex>");
  ASSERT_GE(next, 0);
  client->AnswerIq(next, page(2000, 500));
  EXPECT_TRUE(session->Reported(kDataMessageUpdate));
  EXPECT_EQ(client->Find("<startIndex>2500</startIndex>"), -1);
  for (int i : {0, 999, 1000, 1999, 2000, 2499})
    EXPECT_EQ(CStorage_Im::Instance()->Exists(u"bob@example.test",
                                              Utf8ToCString("P" + std::to_string(i))),
              1)
        << i;
}

}  // namespace

namespace {

// However a message leaves the unread list, it counts as unread again when it comes
// once more; while it is in the list, it counts once.
TEST_F(CtrlImTest, Unread_EachWayOfClearingForgetsTheMessage) {
  SynchroniseAndTake();
  const auto processed = [](const std::string& inner) {
    return "<message type='normal' from='wymessage.example.test' to='alice@example.test/uc'>"
           "<wyEvent xmlns='" +
           Ns(kNsMessageState) + "'><processed>" + inner + "</processed></wyEvent></message>";
  };
  const struct {
    const char* name;
    std::string id;
    std::function<void(const std::string& id)> clear;
  } cases[] = {
      {"marked read", "U1", [&](const std::string&) { ctrl->MarkRead(u"bob@example.test"); }},
      {"processed elsewhere, by conversation", "U2",
       [&](const std::string&) { client->Deliver(processed("<with>bob@example.test</with>")); }},
      {"processed elsewhere, by id", "U3",
       [&](const std::string& id) {
         client->Deliver(processed("<messageId>" + id + "</messageId>"));
       }},
  };
  for (const auto& c : cases) {
    client->Deliver(Chat("bob@example.test/uc", c.id, "x"));
    client->Deliver(Chat("bob@example.test/uc", c.id, "x"));
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@example.test"), 1) << c.name;
    c.clear(c.id);
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@example.test"), 0) << c.name;
    client->Deliver(Chat("bob@example.test/uc", c.id, "x"));
    EXPECT_EQ(ctrl->GetUnreadCount(u"bob@example.test"), 1) << c.name;
    ctrl->MarkRead(u"bob@example.test");
  }
  EXPECT_EQ(sig.received.size(), 3u);  // each message announced once
}

}  // namespace
