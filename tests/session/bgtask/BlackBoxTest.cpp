/*
 * Checks the log upload that an uploadBlackBox push sets off: the module verifies the sender, zips
 * the log files under the state root and sends the archive by HTTP PUT. PutSink plays the
 * receiving server and records the requests, and ZipEntries opens the archive it got. Tests push a
 * stanza, wait on the task's count of finished packs, then compare requests, zip content and the
 * packing flag. Two tests of the pure name and address functions come first and need no modules.
 */
#include <Poco/LocalDateTime.h>

#include "BgTaskFixture.h"
#include "PutSink.h"
#include "ZipEntries.h"
#include "session/bgtask/LogPack.h"

namespace {

namespace fs = std::filesystem;

// Follows from the fixture: version 1.2.3, user alice and the fixed clock of 5 March 2024,
// 07:08:09, written as 20240305070809 with zero-padded fields.
const std::string kPackName = "UC_windows-v1.2.3--alice--20240305070809.zip";

TEST(LogPackTest, NameAndUrl) {
  EXPECT_EQ(
      CStringToUtf8(LogPackName(u"1.2.3", u"alice", Poco::LocalDateTime(2024, 3, 5, 7, 8, 9))),
      kPackName);
  // The host of the pushed folder is replaced by the server in use, while port, user part and path
  // are kept; a trailing slash is not doubled. A folder without a host, or an empty server, gives
  // false and an empty address.
  struct Case {
    const char16_t* folder;
    const char16_t* server;
    bool ok;
    const char* url;
  } cases[] = {
      {u"http://elsewhere.example:9090/webdav/logs", u"10.0.0.7", true,
       "http://10.0.0.7:9090/webdav/logs/p.zip"},
      {u"http://user@elsewhere.example/logs/", u"10.0.0.7", true,
       "http://user@10.0.0.7/logs/p.zip"},
      {u"http://10.0.0.7/logs", u"10.0.0.7", true, "http://10.0.0.7/logs/p.zip"},
      {u"/logs", u"10.0.0.7", false, ""},
      {u"", u"10.0.0.7", false, ""},
      {u"http://elsewhere.example/logs", u"", false, ""},
  };
  for (const Case& c : cases) {
    CString url;
    EXPECT_EQ(MakeLogPackUrl(c.folder, c.server, u"p.zip", url), c.ok) << CStringToUtf8(c.folder);
    EXPECT_EQ(CStringToUtf8(url), c.url) << CStringToUtf8(c.folder);
  }
}

// Adds the receiving server and a fixed time to the base fixture.
class BlackBoxTest : public BgTaskTest {
 protected:
  // The base has to run first: it creates the task and sets a server address of its own, which is
  // then replaced by that of the sink.
  void SetUp() override {
    BgTaskTest::SetUp();
    Server().CurrentServerAddr = Utf8ToCString(sink.Host());
    task->SetClock([] { return Poco::LocalDateTime(2024, 3, 5, 7, 8, 9); });
  }
  // Five files from three places: the Log folder, its DumpLog subfolder, and the bin folder with
  // its XmppLog.
  void WriteLogs() {
    WriteFile(root + "/Log/2024-03-05.log", "today");
    WriteFile(root + "/Log/2024-03-04.log", "yesterday");
    WriteFile(root + "/Log/DumpLog/ErrorDebug.dmp", "dump");
    WriteFile(root + "/bin/XmppLog/xmpp.log", "stanzas");
    WriteFile(root + "/bin/VmtSipUA.log", "sip");
  }
  void PushFrom(const std::string& from, const std::string& dir = kFolder,
                const std::string& ns = CStringToUtf8(kNsUtils)) {
    Push(from, ns, "<uploadBlackBox><uploadDir>" + dir + "</uploadDir></uploadBlackBox>");
  }
  // The count grows over the life of the task, so a test waits for 1 after its first upload and
  // for 2 after the second.
  bool WaitForPacks(int count) {
    return PumpUntil([&] { return task->Work().logPacksDone >= count; });
  }
  // A folder that was never created counts as empty.
  bool PackFolderEmpty() const {
    const fs::path pack = root + "/PackageLog";
    return !fs::exists(pack) || fs::is_empty(pack);
  }

  static inline const std::string kFolder =
      "http://collector.elsewhere.example:9090/plugins/rodiruvid/webdav/logs/blackbox";
  // Built with the fixture, so its address is known in SetUp, and destroyed only after TearDown
  // has stopped the modules.
  PutSink sink;
};

TEST_F(BlackBoxTest, PushFromOwnUtilsService_UploadsEveryLogToTheOwnServer) {
  WriteLogs();
  PushFrom("wyutils.example.org");
  ASSERT_TRUE(WaitForPacks(1));
  const auto requests = sink.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  // Sent to the sink, the server in use, whatever host the push named.
  EXPECT_EQ(requests[0].target, "/plugins/rodiruvid/webdav/logs/blackbox/" + kPackName);
  const auto entries = ZipEntries(requests[0].body);
  // Files from Log keep their path relative to it, hence DumpLog/ErrorDebug.dmp, while those from
  // bin land at the top level. Only these five are compared, so further entries, such as a log of
  // the test run itself, do no harm.
  const std::map<std::string, std::string> expected = {{"2024-03-05.log", "today"},
                                                       {"2024-03-04.log", "yesterday"},
                                                       {"DumpLog/ErrorDebug.dmp", "dump"},
                                                       {"xmpp.log", "stanzas"},
                                                       {"VmtSipUA.log", "sip"}};
  for (const auto& [name, content] : expected) {
    ASSERT_TRUE(entries.count(name)) << name;
    EXPECT_EQ(entries.at(name), content) << name;
  }
  // The archive must not contain itself.
  EXPECT_EQ(entries.count(kPackName), 0u);
  EXPECT_TRUE(PackFolderEmpty());
  EXPECT_FALSE(task->Work().packing);
}

// The senders are near misses: ordinary users, the bare domain, another service of the same
// domain, and names that merely begin like the right one.
TEST_F(BlackBoxTest, PushFromAnyoneElse_SendsNothing) {
  WriteLogs();
  const char* senders[] = {"bob@example.org/uc",
                           "bob@example.org",
                           "wyutils.evil.example",
                           "example.org",
                           "wyorganization.example.org",
                           "wyutils.example.org.evil.example",
                           ""};
  for (const char* from : senders) PushFrom(from);
  // The right sender under another namespace is not the push either.
  PushFrom("wyutils.example.org", kFolder, CStringToUtf8(kNsOrganization));
  // Nothing will signal completion here, so a fixed wait gives a wrong upload time to appear.
  Pump(200);
  EXPECT_TRUE(sink.Requests().empty());
  // The pack folder does not even exist, so the push was turned down before any packing began.
  EXPECT_FALSE(fs::exists(root + "/PackageLog"));
  EXPECT_NE(LogText().find("Ignored uploadBlackBox from bob@example.org/uc"), std::string::npos);
}

TEST_F(BlackBoxTest, SenderCheck_IgnoresCaseAndResource) {
  PushFrom("WyUtils.Example.ORG/any");
  ASSERT_TRUE(WaitForPacks(1));
  EXPECT_EQ(sink.Requests().size(), 1u);
}

TEST_F(BlackBoxTest, FolderWithoutHost_SendsNothingAndLeavesPackingFree) {
  PushFrom("wyutils.example.org", "/plugins/rodiruvid/webdav/logs");
  PushFrom("wyutils.example.org", "");
  Pump(100);
  EXPECT_TRUE(sink.Requests().empty());
  // A flag left set would make the module ignore later pushes, as the next test shows for a push
  // during packing.
  EXPECT_FALSE(task->Work().packing);
}

TEST_F(BlackBoxTest, SecondPushWhilePacking_IsIgnored) {
  WriteLogs();
  // With the gate closed the first upload stays unfinished. Waiting for its request below makes
  // sure the second push arrives while packing is under way.
  sink.SetGate(false);
  PushFrom("wyutils.example.org");
  ASSERT_TRUE(sink.WaitForRequests(1, 5000));
  PushFrom("wyutils.example.org");
  EXPECT_TRUE(task->Work().packing);
  sink.SetGate(true);
  ASSERT_TRUE(WaitForPacks(1));
  // Leaves time for a second upload to show up in case the push had been queued instead of
  // dropped.
  Pump(100);
  EXPECT_EQ(sink.Requests().size(), 1u);
  // Idle again: the next push packs anew.
  PushFrom("wyutils.example.org");
  ASSERT_TRUE(WaitForPacks(2));
  EXPECT_EQ(sink.Requests().size(), 2u);
}

// No logs are written and the server answers 500, yet the pack still counts as done, the folder is
// emptied and a second push is served.
TEST_F(BlackBoxTest, NoLogsAndFailedUpload_StillSendsAZipAndFreesPacking) {
  sink.SetStatus(500);
  PushFrom("wyutils.example.org");
  ASSERT_TRUE(WaitForPacks(1));
  ASSERT_EQ(sink.Requests().size(), 1u);
  EXPECT_FALSE(task->Work().packing);
  EXPECT_TRUE(PackFolderEmpty());
  PushFrom("wyutils.example.org");
  ASSERT_TRUE(WaitForPacks(2));
  EXPECT_EQ(sink.Requests().size(), 2u);
}

TEST_F(BlackBoxTest, StalePackFolder_IsEmptiedBeforePacking) {
  // The leftover sits in a subfolder, so clearing only the top-level files would not be enough.
  WriteFile(root + "/PackageLog/old/leftover.txt", "old");
  WriteLogs();
  PushFrom("wyutils.example.org");
  ASSERT_TRUE(WaitForPacks(1));
  const auto entries = ZipEntries(sink.Requests().at(0).body);
  EXPECT_EQ(entries.count("old/leftover.txt"), 0u);
}

}  // namespace
