// Bursts both ways at once through the development server: alice (this process)
// sends a burst to bob (a second process) while carol (a third) sends one to her. Every message
// arrives once and in the order it was sent, every one of alice's gets its server
// receipt and is stored again at the receipt's time without its unconfirmed mark,
// and alice hears of each of carol's on her UI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

#include "ImE2eSupport.h"
#include "core/module/ModuleRegistry.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/proto/CProto_Im.h"
#include "im/storage/IStorage_Im.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/ClientPing.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"

namespace {

constexpr int kBurst = 300;

struct Heard {
  std::vector<ImMsg> received, failed;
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
  void Prepared(int graph, int value) {
    if (graph == kLoginGraph && value == 1) prepared = true;
  }
};

// The values of "id=" of the output's lines that start with the tag, in order.
std::vector<std::string> Ids(const std::string& output, const std::string& tag) {
  std::vector<std::string> ids;
  size_t start = 0;
  while (start < output.size()) {
    const size_t end = output.find('\n', start);
    if (end == std::string::npos) break;
    const std::string line = output.substr(start, end - start);
    if (line.rfind(tag + ": id=", 0) == 0) ids.push_back(Field(line, "id"));
    start = end + 1;
  }
  return ids;
}

TEST(ImBurstE2eTest, BurstsBothWays_KeepTheirOrderAndEveryReceipt) {
  DevServer server(ClientServerOptions({"alice", "bob", "carol"}));
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  setenv("HOME", home.path().toUtf8().constData(), 1);
  ModuleRegistry::ResetForTests();
  // No receipt is late on a loaded machine: a late one would take the archive's way.
  CProto_Im::SetReceiptTiming(100, 120000);
  RegisterClientModules({.im = true});
  InitAllModules();
  UseServer(server);
  LoginStandIns standIns;
  standIns.Connect();
  Heard heard;
  CCtrl_UserSession* session = CCtrl_UserSession::Instance();
  session->OnDataPrepared.Connect(MakeDelegate(&heard, &Heard::Prepared));
  CCtrl_Im* im = CCtrl_Im::Instance();
  im->MessageReceived.Connect(MakeDelegate(&heard, &Heard::Received));
  im->SendFailed.Connect(MakeDelegate(&heard, &Heard::Failed));

  PeerProcess bob(server, "bob", "bob123", {"--print-messages"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  session->Login(u"alice", u"alice123");
  ASSERT_TRUE(WaitUntil([&] { return heard.prepared; })) << "login data not prepared";
  std::vector<ImMsg> held;
  im->TakeDeferredMessages(held);

  // Carol's burst goes out while alice sends hers.
  PeerProcess carol(
      server, "carol", "carol123",
      {"--send-to", "alice", "--count", std::to_string(kBurst), "--text", "from-carol"});
  const CString bobJid = Utf8ToCString(server.UserJid("bob"));
  std::vector<ImMsg> sent;
  for (int i = 0; i < kBurst; ++i) {
    ImMsg m;
    m.SessionId = bobJid;
    m.CItems.push_back({{kAttrId, u"0"},
                        {kAttrType, kItemText},
                        {kAttrText, CString::Formatted(u"from-alice %d", i)}});
    im->Send(m);
    sent.push_back(m);
    if (i % 50 == 0) QCoreApplication::processEvents();  // receipts come in between
  }
  CProto_Im* proto = CProto_Im::Instance();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return proto->PendingCount() == 0 && bob.CountLines("text=from-alice") >= kBurst &&
               static_cast<int>(heard.received.size()) >= kBurst;
      },
      180000))
      << "pending " << proto->PendingCount() << ", bob has " << bob.CountLines("text=from-alice")
      << ", alice has " << heard.received.size();
  // Nothing more comes: a last message sent behind the burst reaches bob behind
  // anything alice sent before it, and alice's ping is answered behind anything the
  // server had for her.
  ImMsg last;
  last.SessionId = bobJid;
  last.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, u"burst-end"}});
  im->Send(last);
  ASSERT_FALSE(bob.WaitForLine("text=burst-end", 30000).empty()) << bob.Output();
  ASSERT_TRUE(PingThroughClient(server.Domain())) << "alice's ping was not answered";

  // Bob got alice's burst once each, in her order.
  std::vector<std::string> expected;
  for (const ImMsg& m : sent) expected.push_back(CStringToUtf8(m.Id));
  std::vector<std::string> got;
  for (const std::string& id : Ids(bob.Output(), "received"))
    if (std::find(expected.begin(), expected.end(), id) != expected.end()) got.push_back(id);
  EXPECT_EQ(got, expected);

  // Alice heard carol's burst once each, in her order, on her UI thread.
  std::vector<std::string> carolSent = Ids(carol.Output(), "sent");
  ASSERT_EQ(carolSent.size(), static_cast<size_t>(kBurst)) << carol.Output();
  std::vector<std::string> heardIds;
  for (const ImMsg& m : heard.received) heardIds.push_back(CStringToUtf8(m.Id));
  EXPECT_EQ(heardIds, carolSent);
  EXPECT_FALSE(heard.offUiThread);
  EXPECT_TRUE(heard.failed.empty());

  // Each of alice's is stored at the receipt's time, no longer marked unconfirmed.
  IStorage_Im* storage = GetModule<IStorage_Im>();
  int settled = 0, marked = 0;
  for (const ImMsg& m : sent) {
    ImMsg stored;
    ASSERT_TRUE(storage->Get(m.SessionId, m.Id, stored)) << CStringToUtf8(m.Id);
    if (stored.DateTime != m.DateTime) ++settled;
    CString mark;
    if (storage->GetLocalInfo(m.Id, CString(), u"SendFailed", mark)) ++marked;
  }
  EXPECT_EQ(settled, kBurst);
  EXPECT_EQ(marked, 0);

  session->Logout(1);
  WaitUntil([] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
  UninitAllModules();
  ModuleRegistry::ResetForTests();
  CProto_Im::ResetReceiptTiming();
}

}  // namespace
