// The IM protocol layer over a scripted XMPP client: what it writes, how it reads
// the server's receipts, events and archives, and the receipt time-out on the real
// timer module.
#include <set>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <functional>

#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/LocalDateTimes.h"
#include "core/timer/CTimer.h"
#include "im/proto/CProto_Im.h"
#include "im/proto/ImProtoTexts.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/support/WaitUntil.h"

namespace {

// Runs CProto_Im against a fake XMPP client. A test sends a message or query, reads the stanza the
// client recorded, then plays the server through Deliver or AnswerIq. What comes back lands in
// Results: send and archive answers through the delegate passed with the call, incoming messages
// and processed lists through signals connected in SetUp. Deliver and AnswerIq are expected to
// have called back by the time they return, so the assertions follow directly; time-outs come from
// the real timer and need WaitUntil. The module registry is rebuilt around each test, so pending
// messages do not carry over.
const std::string kDomain = "example.test";

std::string U(const CString& s) { return CStringToUtf8(s); }
std::string Ns(const char16_t* ns) { return CStringToUtf8(ns); }

// Sent and Archive have the same signature and cast an untyped pointer, so the compiler cannot
// tell them apart. Sent belongs with SendMsg and Archive with the archive queries; swapped, they
// would read the wrong structure. Each result is copied so that it can be examined after the
// callback has returned.
struct Results {
  std::vector<SendResult> sends;
  std::vector<ArchiveResult> archives;
  std::vector<ImMsg> received;
  std::vector<std::pair<std::vector<CString>, std::vector<CString>>> processed;
  void Sent(AsyContext*, void* r) { sends.push_back(*static_cast<SendResult*>(r)); }
  void Archive(AsyContext*, void* r) { archives.push_back(*static_cast<ArchiveResult*>(r)); }
  void Received(const ImMsg& m) { received.push_back(m); }
  // Stores the ids as first and the addresses as second. The third argument is left unnamed
  // because no test looks at it.
  void Processed(const std::vector<CString>& ids, const std::vector<CString>& withs,
                 const CString&) {
    processed.emplace_back(ids, withs);
  }
};

ImMsg TextMessage(const char16_t* id, const char16_t* text) {
  ImMsg m;
  m.Id = id;
  m.From = u"alice@example.test";
  m.FromRs = u"uc";
  m.To = u"bob@example.test";
  m.SessionId = m.To;
  m.NeedAck = 1;
  m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, text}});
  return m;
}

// An empty stamp leaves out the delay element altogether instead of writing an empty attribute.
// The arguments go into the XML unescaped, so they must not hold quotes or markup.
std::string Receipt(const std::string& from, const std::string& id, const std::string& stamp) {
  std::string x = "<message from='" + from + "' to='alice@example.test/uc'><received xmlns='" +
                  "urn:xmpp:receipts' id='" + id + "'/>";
  if (!stamp.empty()) x += "<delay xmlns='urn:xmpp:delay' stamp='" + stamp + "'/>";
  return x + "</message>";
}

class ProtoImTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // Changes the environment of the whole process, before any module is registered, so that paths
    // resolved from HOME fall in the temporary directory.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
    // The second number is the receipt limit in milliseconds:
    // NoReceipt_FailsAfterTheLimitWithTheMessageAsSent checks for at least 300 and
    // NoReceiptWhileLoggedOut waits 600 to go past it, so these numbers must change together.
    CProto_Im::SetReceiptTiming(20, 300);
    RegisterModule<ITimer, CTimer>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    FakeRuvClient::Instance()->disconnectOnLogout = true;
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IProto_Im, CProto_Im>();
    InitAllModules();
    // GetLoginInfo returns a reference, so these assignments change the session data itself. The
    // tests then expect FullJid as the sender of stanzas and Domain behind the service address
    // wymessage.example.test.
    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.BareJid = u"alice@example.test";
    login.FullJid = u"alice@example.test/uc";
    login.Domain = u"example.test";
    login.Resource = u"uc";
    client = FakeRuvClient::Instance();
    session = FakeUserSession::Instance();
    proto = CProto_Im::Instance();
    // The signals keep a pointer to res. It stays valid because gtest calls TearDown, which shuts
    // the modules down, before the fixture's members are destroyed.
    proto->MessageReceived.Connect(MakeDelegate(&res, &Results::Received));
    proto->Processed.Connect(MakeDelegate(&res, &Results::Processed));
  }
  // The modules are shut down while the registry still holds them, and only then is it cleared.
  // The receipt timing is static and would otherwise stay shortened for later tests in the same
  // process.
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
    CProto_Im::ResetReceiptTiming();
  }
  // Passes on SendMsg's own return value: 1 when the message was taken, 0 when its id is already
  // waiting for a receipt.
  int Send(const ImMsg& m) {
    return proto->SendMsg(m, MakeDelegate(&res, &Results::Sent), nullptr);
  }

  QTemporaryDir home;
  FakeRuvClient* client = nullptr;
  FakeUserSession* session = nullptr;
  CProto_Im* proto = nullptr;
  Results res;
};

// The angle brackets in the text must reach the wire as entities, or the body would be read as
// markup. With no receipt delivered, the message is still counted as pending at the end.
TEST_F(ProtoImTest, SendMsg_WritesXhtmlStanzaAskingForReceiptAndKeepsItPending) {
  ASSERT_EQ(Send(TextMessage(u"M1", u"hi <there>")), 1);
  ASSERT_EQ(client->sentXml.size(), 1u);
  const std::string x = U(client->sentXml[0]);
  EXPECT_NE(x.find("<message type='chat' id='M1' from='alice@example.test/uc' "
                   "to='bob@example.test'>"),
            std::string::npos)
      << x;
  EXPECT_NE(x.find("<body>hi &lt;there&gt;</body>"), std::string::npos) << x;
  EXPECT_NE(x.find(Ns(kNsWyIm)), std::string::npos);
  EXPECT_NE(x.find("<request xmlns='urn:xmpp:receipts'/>"), std::string::npos);
  EXPECT_EQ(proto->PendingCount(), 1u);
}

// The first message with an id wins. The second call must not replace the stored one either: after
// the receipt, the callback gives back text "a", not "b".
TEST_F(ProtoImTest, SendMsg_SameIdWhilePending_ReturnsZeroAndSendsNothing) {
  ASSERT_EQ(Send(TextMessage(u"M1", u"a")), 1);
  EXPECT_EQ(Send(TextMessage(u"M1", u"b")), 0);
  EXPECT_EQ(client->sentXml.size(), 1u);
  client->Deliver(Receipt(kDomain, "M1", "2030-01-02T03:04:05.678Z"));
  ASSERT_EQ(res.sends.size(), 1u);
  EXPECT_EQ(U(res.sends[0].Msg.GetTextOnly()), "a");
}

TEST_F(ProtoImTest, Receipt_SettlesOnlyWhenSentByTheServerSideOrThePeer) {
  const struct {
    std::string from;
    bool settles;
  } cases[] = {
      {kDomain, true},
      {"wymessage." + kDomain, true},
      {"WyMessage.Example.Test/x", true},
      // The message went to bob: a server may relay his client's receipt.
      {"bob@" + kDomain + "/uc", true},
      {"bob@" + kDomain, true},
      {"Bob@" + kDomain + "/phone/2", true},
      {"mallory@" + kDomain + "/uc", false},
      {"bob@evil.test/uc", false},
      {"alice@" + kDomain + "/uc", false},
      {"wymessage.evil.test", false},
      {"evil.test", false},
      {"", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets its own id, R1 to R12. A refused receipt leaves its message pending, so
    // reusing the id would make the next Send return 0.
    const CString id = CString::Formatted(u"R%d", ++n);
    res.sends.clear();
    ASSERT_EQ(Send(TextMessage(id.GetString(), u"x")), 1);
    client->Deliver(Receipt(c.from, U(id), "2030-01-02T03:04:05.678Z"));
    EXPECT_EQ(res.sends.size(), c.settles ? 1u : 0u) << c.from;
    if (c.settles && !res.sends.empty()) {
      EXPECT_EQ(res.sends[0].Code, 0);
    }
  }
}

// The result's time is the server's stamp, kept to the millisecond and converted back to UTC text
// for the comparison, so the machine's time zone has no influence.
TEST_F(ProtoImTest, Receipt_GivesTheServerStampAsTime) {
  ASSERT_EQ(Send(TextMessage(u"M1", u"x")), 1);
  client->Deliver(Receipt(kDomain, "M1", "2030-01-02T03:04:05.678Z"));
  ASSERT_EQ(res.sends.size(), 1u);
  EXPECT_EQ(U(LocalDateTimeToIsoText(res.sends[0].Time)), "2030-01-02T03:04:05.678Z");
  EXPECT_EQ(U(res.sends[0].Msg.Id), "M1");
  EXPECT_EQ(proto->PendingCount(), 0u);
}

TEST_F(ProtoImTest, ReceiptWithoutStamp_SettlesAtServerNowNotAt1970) {
  ASSERT_EQ(Send(TextMessage(u"M1", u"x")), 1);
  client->Deliver(Receipt(kDomain, "M1", ""));
  ASSERT_EQ(res.sends.size(), 1u);
  // A default-constructed LocalDateTime is the current time. The difference may have either sign,
  // hence abs; a time left at 1970 would be off by decades, far beyond the 60 seconds allowed.
  const Poco::Timespan diff = Poco::LocalDateTime() - res.sends[0].Time;
  EXPECT_LT(std::abs(diff.totalSeconds()), 60);
}

// Covers an id that was not sent and one whose wait has already failed with -1. A late receipt for
// the second must not call back again, so the count stays at 1.
TEST_F(ProtoImTest, ReceiptForUnknownOrExpiredId_IsIgnored) {
  client->Deliver(Receipt(kDomain, "NOPE", "2030-01-02T03:04:05.678Z"));
  EXPECT_TRUE(res.sends.empty());
  ASSERT_EQ(Send(TextMessage(u"M1", u"x")), 1);
  ASSERT_TRUE(WaitUntil([&] { return res.sends.size() == 1; }));
  EXPECT_EQ(res.sends[0].Code, -1);
  client->Deliver(Receipt(kDomain, "M1", "2030-01-02T03:04:05.678Z"));
  EXPECT_EQ(res.sends.size(), 1u);
}

TEST_F(ProtoImTest, NoReceipt_FailsAfterTheLimitWithTheMessageAsSent) {
  // Started before the send, so the measured time covers the whole wait and falls below 300 only
  // if the failure comes early.
  QElapsedTimer t;
  t.start();
  ASSERT_EQ(Send(TextMessage(u"M1", u"x")), 1);
  ASSERT_TRUE(WaitUntil([&] { return res.sends.size() == 1; }));
  EXPECT_GE(t.elapsed(), 300);
  EXPECT_EQ(res.sends[0].Code, -1);
  EXPECT_EQ(U(res.sends[0].Msg.GetTextOnly()), "x");
  EXPECT_EQ(proto->PendingCount(), 0u);
}

// While the session reports logged out, twice the limit passes without a failure, since a receipt
// cannot arrive then. Once loggedIn is 1 again the same message fails with -1, so it was held and
// not dropped.
TEST_F(ProtoImTest, NoReceiptWhileLoggedOut_FailsOnlyAfterTheNextLogin) {
  session->loggedIn = 0;
  ASSERT_EQ(Send(TextMessage(u"M1", u"x")), 1);
  EXPECT_FALSE(WaitUntil([&] { return !res.sends.empty(); }, 600));
  session->loggedIn = 1;
  ASSERT_TRUE(WaitUntil([&] { return res.sends.size() == 1; }));
  EXPECT_EQ(res.sends[0].Code, -1);
}

// The callback calls SendMsg from inside the handling of a time-out, so the pending messages
// change while an expired one is being reported. M1 fails, M2 is sent from its callback, and the
// receipt for M2 then arrives as the second code, 0.
TEST_F(ProtoImTest, FailureCallbackMaySendAgain) {
  struct Resender {
    CProto_Im* proto;
    std::vector<int> codes;
    void Done(AsyContext*, void* r) {
      auto* s = static_cast<SendResult*>(r);
      codes.push_back(s->Code);
      // The code is pushed before this check, so the size is 1 just for the first result. That
      // limits the test to one resend even if M2 fails too.
      if (s->Code != 0 && codes.size() == 1) {
        ImMsg again = s->Msg;
        again.Id = u"M2";
        proto->SendMsg(again, MakeDelegate(this, &Resender::Done), nullptr);
      }
    }
  } resender{proto, {}};
  proto->SendMsg(TextMessage(u"M1", u"x"), MakeDelegate(&resender, &Resender::Done), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return resender.codes.size() == 1; }));
  // The single entry is M2: M1 had to leave the pending list, and M2 had to survive being added
  // during the callback.
  EXPECT_EQ(proto->PendingCount(), 1u);
  client->Deliver(Receipt(kDomain, "M2", "2030-01-02T03:04:05.678Z"));
  ASSERT_EQ(resender.codes.size(), 2u);
  EXPECT_EQ(resender.codes[1], 0);
}

// Gives the first id and address as attributes of processed and the second pair as child elements,
// so a reader has to collect both forms.
std::string ProcessedEvent(const std::string& from) {
  return "<message type='normal' from='" + from + "' to='alice@example.test/uc'><wyEvent xmlns='" +
         Ns(kNsMessageState) +
         "'><processed messageId='A' with='bob@example.test'><messageId>B</messageId>"
         "<with>carol@example.test</with></processed></wyEvent></message>";
}

// Attributes come before children, which gives A then B, and bob then carol.
TEST_F(ProtoImTest, ProcessedEvent_FromServerFiresBothListsInDocumentOrder) {
  client->Deliver(ProcessedEvent("wymessage." + kDomain));
  ASSERT_EQ(res.processed.size(), 1u);
  ASSERT_EQ(res.processed[0].first.size(), 2u);
  EXPECT_EQ(U(res.processed[0].first[0]), "A");
  EXPECT_EQ(U(res.processed[0].first[1]), "B");
  ASSERT_EQ(res.processed[0].second.size(), 2u);
  EXPECT_EQ(U(res.processed[0].second[0]), "bob@example.test");
  EXPECT_EQ(U(res.processed[0].second[1]), "carol@example.test");
}

// A user on the same domain cannot mark messages as processed. The stanza must not turn up as a
// received message either.
TEST_F(ProtoImTest, ProcessedEvent_FromAnotherUserIsIgnored) {
  client->Deliver(ProcessedEvent("mallory@" + kDomain + "/uc"));
  EXPECT_TRUE(res.processed.empty());
  EXPECT_TRUE(res.received.empty());
}

// An empty id produces the attribute id='', which is different from a stanza with no id attribute
// at all. Id and text are inserted unescaped.
std::string ChatStanza(const std::string& from, const std::string& to, const std::string& id,
                       const std::string& text) {
  return "<message type='chat' id='" + id + "' from='" + from + "' to='" + to + "'><body>" + text +
         "</body><delay xmlns='urn:xmpp:delay' from='example.test' "
         "stamp='2030-01-02T03:04:05.678Z'/></message>";
}

// Wraps a complete chat stanza, sent by alice from another resource, in a server event. Only the
// outer sender varies, and that is the one which decides whether the copy is accepted.
std::string SyncCopy(const std::string& from) {
  return "<message type='normal' from='" + from + "' to='alice@example.test/uc'><wyEvent xmlns='" +
         Ns(kNsMessage) + "'><userSendMsgSynchronize>" +
         ChatStanza("alice@example.test/DU_Vuvora", "bob@example.test", "S1", "from my phone") +
         "</userSendMsgSynchronize></wyEvent></message>";
}

// The fields come from the inner stanza, not the wrapper. Since alice is the inner sender, the
// direction is sent and the session is the receiver, bob.
TEST_F(ProtoImTest, OwnDeviceCopy_FromServerIsReadAsTheInnerMessage) {
  client->Deliver(SyncCopy("wymessage." + kDomain));
  ASSERT_EQ(res.received.size(), 1u);
  const ImMsg& m = res.received[0];
  EXPECT_EQ(U(m.Id), "S1");
  EXPECT_EQ(U(m.From), "alice@example.test");
  EXPECT_EQ(U(m.FromRs), "DU_Vuvora");
  EXPECT_EQ(U(m.SessionId), "bob@example.test");
  EXPECT_EQ(m.GetDirection(u"alice@example.test"), ImMsg::kSent);
}

// The copy is refused although bob is the inner message's receiver. Being the peer is enough for a
// receipt, but not for a synchronised copy.
TEST_F(ProtoImTest, OwnDeviceCopy_FromAnotherUserIsIgnored) {
  client->Deliver(SyncCopy("bob@" + kDomain + "/uc"));
  EXPECT_TRUE(res.received.empty());
}

// Three stanzas go in and one comes out: normal and groupchat are dropped even with a body. For an
// incoming message the session is the sender's bare address.
TEST_F(ProtoImTest, IncomingChat_IsDecodedWithTheServerStamp_OtherTypesDropped) {
  client->Deliver(ChatStanza("bob@example.test/uc", "alice@example.test/uc", "C1", "hello"));
  client->Deliver(
      "<message type='normal' id='N1' from='bob@example.test/uc'><body>x</body></message>");
  client->Deliver(
      "<message type='groupchat' id='G1' from='r@example.test/b'><body>x</body></message>");
  ASSERT_EQ(res.received.size(), 1u);
  EXPECT_EQ(U(res.received[0].GetTextOnly()), "hello");
  EXPECT_EQ(U(res.received[0].SessionId), "bob@example.test");
  EXPECT_EQ(U(LocalDateTimeToIsoText(res.received[0].DateTime)), "2030-01-02T03:04:05.678Z");
}

TEST_F(ProtoImTest, MessagesWithoutIds_EachKeepsAnIdOfItsOwn) {
  const std::string noId =
      "<message type='chat' from='bob@example.test/uc' to='alice@example.test/uc'><body>ok</body></message>";
  // The same text is delivered twice, then a stanza with an empty id. Live messages need ids that
  // differ even for identical content, so the set must hold three, none of them empty.
  client->Deliver(noId);
  client->Deliver(noId);
  client->Deliver(ChatStanza("bob@example.test/uc", "alice@example.test/uc", "", "ok"));
  ASSERT_EQ(res.received.size(), 3u);
  std::set<std::string> ids;
  for (const ImMsg& m : res.received) ids.insert(U(m.Id));
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.count(""), 0u);

  // From the archive: the same id at every fetch, another for another message.
  const auto fetch = [&] {
    ArchiveQuery q;
    q.With = u"bob@example.test";
    q.MaxNumber = 10;
    q.Callback = MakeDelegate(&res, &Results::Archive);
    proto->QueryArchive(q);
    // Answers the newest request, because the second fetch adds another one to the client's list.
    // For the same reason the result is taken from the back of archives.
    client->AnswerIq(client->iqs.size() - 1,
                     "<iq type='result' id='1'><wyExtension xmlns='" + Ns(kNsMessage) +
                         "'><queryArchive><archives><archive><content>" + noId +
                         "</content></archive><archive><content>" +
                         ChatStanza("bob@example.test/uc", "alice@example.test", "", "two") +
                         "</content></archive></archives></queryArchive></wyExtension></iq>");
    // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
    // lambda that returns a vector.
    EXPECT_EQ(res.archives.back().Messages.size(), 2u);
    std::vector<std::string> got;
    for (const auto& e : res.archives.back().Messages) got.push_back(U(e.Msg.Id));
    return got;
  };
  const std::vector<std::string> first = fetch();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NE(first[0], "");
  EXPECT_NE(first[0], first[1]);
  // An archived message without an id must get the same one at each fetch, so that fetching a page
  // twice does not make one message look like two.
  EXPECT_EQ(fetch(), first);
}

// A receipt child decides what the stanza is, whatever its type says: neither stanza is announced
// as a message. The sender rule still applies, so the one from mallory leaves M1 pending and the
// one from bob settles it.
TEST_F(ProtoImTest, ReceiptAsChat_IsNotAMessage_SettlesOnlyFromThePeer) {
  ASSERT_EQ(Send(TextMessage(u"M1", u"x")), 1);
  client->Deliver(
      "<message type='chat' from='mallory@example.test/uc'><received "
      "xmlns='urn:xmpp:receipts' id='M1'/></message>");
  EXPECT_TRUE(res.sends.empty());
  EXPECT_TRUE(res.received.empty());
  client->Deliver(
      "<message type='chat' from='bob@example.test/uc'><received "
      "xmlns='urn:xmpp:receipts' id='M1'/></message>");
  ASSERT_EQ(res.sends.size(), 1u);
  EXPECT_EQ(res.sends[0].Code, 0);
  EXPECT_TRUE(res.received.empty());
}

TEST_F(ProtoImTest, QueryArchive_PayloadAndAnswer) {
  ArchiveQuery q;
  q.StartTime = IsoTextToLocalDateTime(u"2030-01-02T03:04:05.000Z");
  q.EndTime = IsoTextToLocalDateTime(u"2030-01-03T00:00:00.000Z");
  q.With = u"bob'@example.test";
  q.MaxNumber = 1000;
  q.Direction = IProto_Im::kBothDirections;
  q.OnlyUnprocessed = 1;
  q.Callback = MakeDelegate(&res, &Results::Archive);
  proto->QueryArchive(q);
  ASSERT_EQ(client->iqs.size(), 1u);
  const std::string iq = client->iqs[0].xml;
  EXPECT_NE(iq.find("to='wymessage.example.test'"), std::string::npos) << iq;
  EXPECT_NE(iq.find(Ns(kNsMessage)), std::string::npos);
  // The start goes out one millisecond later than asked, 05.001 for 05.000, so a message stamped
  // exactly at StartTime is left out. The end is sent unchanged.
  EXPECT_NE(iq.find("<startTime>2030-01-02T03:04:05.001Z</startTime>"), std::string::npos) << iq;
  EXPECT_NE(iq.find("<endTime>2030-01-03T00:00:00.000Z</endTime>"), std::string::npos);
  EXPECT_NE(iq.find("<with>bob&apos;@example.test</with>"), std::string::npos) << iq;
  EXPECT_NE(iq.find("<isASC>false</isASC>"), std::string::npos);
  EXPECT_NE(iq.find("<maxNumber>1000</maxNumber>"), std::string::npos);
  // Both directions are expressed by leaving the element out; one direction writes inbound or
  // outbound.
  EXPECT_EQ(iq.find("inOrOutBound"), std::string::npos);
  EXPECT_NE(iq.find("<onlyUnProcessed>true</onlyUnProcessed>"), std::string::npos);

  const std::string archived = ChatStanza("bob@example.test/uc", "alice@example.test", "A1", "one");
  client->AnswerIq(0, "<iq type='result' id='1'><wyExtension xmlns='" + Ns(kNsMessage) +
                          "'><queryArchive><archives>"
                          "<archive><isProcessed>false</isProcessed><content>" +
                          archived +
                          "</content></archive>"
                          "<archive><content>" +
                          ChatStanza("bob@example.test/uc", "alice@example.test", "A2", "two") +
                          "</content></archive>"
                          "<archive><isProcessed>false</isProcessed><content/></archive>"
                          "</archives></queryArchive></wyExtension></iq>");
  ASSERT_EQ(res.archives.size(), 1u);
  EXPECT_EQ(res.archives[0].Code, 0);
  // Three archive entries went in. The last has an empty content element and is skipped without
  // failing the answer or leaving a gap in the list.
  ASSERT_EQ(res.archives[0].Messages.size(), 2u);
  EXPECT_EQ(U(res.archives[0].Messages[0].Msg.Id), "A1");
  EXPECT_EQ(res.archives[0].Messages[0].IsProcessed, 0);
  EXPECT_EQ(res.archives[0].Messages[1].IsProcessed, 1);  // missing counts as read
  EXPECT_TRUE(res.received.empty());                      // archives are not announced
}

// An open end still writes endTime, but empty. The queries carry no callback and are not answered,
// so just the request text is examined.
TEST_F(ProtoImTest, QueryArchive_DirectionsAndOpenEnd) {
  const struct {
    int direction;
    const char* element;
  } cases[] = {{1, "<inOrOutBound>inbound</inOrOutBound>"},
               {2, "<inOrOutBound>outbound</inOrOutBound>"}};
  for (const auto& c : cases) {
    ArchiveQuery q;
    q.EndTime = ArchiveQuery::NoEnd();
    q.Direction = c.direction;
    proto->QueryArchive(q);
    const std::string iq = client->iqs.back().xml;
    EXPECT_NE(iq.find(c.element), std::string::npos) << iq;
    EXPECT_NE(iq.find("<endTime></endTime>"), std::string::npos) << iq;
  }
}

// One query object is sent twice and gives two independent requests. An error stanza and an empty
// answer, which stands for a time-out, both lead to one callback with -1 and no messages.
TEST_F(ProtoImTest, QueryArchive_ErrorAndTimeOutGiveMinusOneAndNothing) {
  ArchiveQuery q;
  q.Callback = MakeDelegate(&res, &Results::Archive);
  proto->QueryArchive(q);
  proto->QueryArchive(q);
  client->AnswerIq(0, "<iq type='error' id='1'><error type='cancel'/></iq>");
  client->AnswerIq(1, "");
  ASSERT_EQ(res.archives.size(), 2u);
  for (const auto& a : res.archives) {
    EXPECT_EQ(a.Code, -1);
    EXPECT_TRUE(a.Messages.empty());
  }
}

// The answer sits below queryArchivesById and not queryArchive, so the reader has to follow the
// element that was asked for. The id with "<" must be escaped in the request.
TEST_F(ProtoImTest, QueryArchivesById_EscapesIdsAndReadsItsOwnPath) {
  proto->QueryArchivesById({u"A1", u"x<y"}, MakeDelegate(&res, &Results::Archive), nullptr);
  const std::string iq = client->iqs.at(0).xml;
  EXPECT_NE(iq.find("<queryArchivesById><messageId>A1</messageId><messageId>x&lt;y</messageId>"
                    "</queryArchivesById>"),
            std::string::npos)
      << iq;
  client->AnswerIq(0, "<iq type='result' id='1'><wyExtension xmlns='" + Ns(kNsMessage) +
                          "'><queryArchivesById><archives><archive><isProcessed>true"
                          "</isProcessed><content>" +
                          ChatStanza("bob@example.test/uc", "alice@example.test", "A1", "one") +
                          "</content></archive></archives></queryArchivesById></wyExtension></iq>");
  ASSERT_EQ(res.archives.size(), 1u);
  EXPECT_EQ(res.archives[0].Code, 0);
  ASSERT_EQ(res.archives[0].Messages.size(), 1u);
}

// The first id and the first address are each written as an attribute and again as a child. Two
// ids therefore read back as A, A, B' and one address as two, so whoever handles the lists must
// accept duplicates.
TEST_F(ProtoImTest, SendProcessed_WritesFirstIdTwiceAndReadsBack) {
  proto->SendProcessed({u"A", u"B'"}, {u"bob@example.test"});
  ASSERT_EQ(client->sentXml.size(), 1u);
  const std::string x = U(client->sentXml[0]);
  EXPECT_NE(x.find("to='wymessage.example.test' type='normal'"), std::string::npos) << x;
  EXPECT_NE(x.find("from='alice@example.test/uc'"), std::string::npos);
  TiXmlDocument doc;
  doc.Parse(x.c_str());
  ASSERT_NE(doc.RootElement(), nullptr) << x;
  CString tag;
  // The element returned belongs to doc, so doc has to outlive the reading of the ids and
  // addresses.
  const TiXmlElement* processed = FindWyEventChild(doc.RootElement(), tag);
  std::vector<CString> ids, withs;
  ReadProcessed(processed, ids, withs);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(U(ids[0]), "A");
  EXPECT_EQ(U(ids[1]), "A");
  EXPECT_EQ(U(ids[2]), "B'");
  ASSERT_EQ(withs.size(), 2u);
}

TEST_F(ProtoImTest, RequestOffline_SendsTheOfflineDiscoveryQuery) {
  proto->RequestOffline();
  ASSERT_EQ(client->sentXml.size(), 1u);
  const std::string x = U(client->sentXml[0]);
  // The match ends at the opening quote of the id because its value is not fixed.
  EXPECT_NE(x.find("<iq type='get' id='"), std::string::npos);
  EXPECT_NE(x.find("http://jabber.org/protocol/disco#info"), std::string::npos);
  EXPECT_NE(x.find("node='http://jabber.org/protocol/offline'"), std::string::npos);
}

}  // namespace
