/*
 * Checks how a crash dump's name and URL are built, and what a login does with a dump on disk. The
 * fixture points the server address at a local sink, so the client's PUT arrives there. A test
 * writes the dump, fires the login event, pumps until the count of finished uploads moves, and
 * then looks at the sink's requests and at the file.
 */
#include <Poco/DateTime.h>
#include <Poco/LocalDateTime.h>
#include <utime.h>

#include "BgTaskFixture.h"
#include "PutSink.h"
#include "session/bgtask/CrashDumpUpload.h"

namespace {

namespace fs = std::filesystem;

TEST(CrashDumpNameTest, UserVersionAndUnpaddedDateWithPaddedTime) {
  EXPECT_EQ(
      CStringToUtf8(CrashDumpName(u"alice", u"1.2.3", Poco::LocalDateTime(2024, 3, 5, 7, 8, 9))),
      "alice_1.2.3_2024-3-5_07-08-09");
  EXPECT_EQ(CStringToUtf8(CrashDumpUrl(u"10.0.0.7", u"n")),
            "http://10.0.0.7:9090/plugins/rodiruvid/webdav/logs/windows/n.dmp");
}

class CrashDumpUploadTest : public BgTaskTest {
 protected:
  void SetUp() override {
    BgTaskTest::SetUp();
    Server().CurrentServerAddr = Utf8ToCString(sink.Host());
    dump = root + "/Log/DumpLog/ErrorDebug.dmp";
  }
  // A dump last written at 2024-03-05 07:08:09 local time.
  void WriteDump() {
    WriteFile(dump, "crash dump body");
    const Poco::LocalDateTime modified(2024, 3, 5, 7, 8, 9);
    utimbuf times{};
    // timestamp() turns the local time into the UTC seconds that utime wants, so the expected
    // 07-08-09 in the name holds in whatever time zone the test runs.
    times.actime = times.modtime = modified.timestamp().epochTime();
    ASSERT_EQ(utime(dump.c_str(), &times), 0);
  }
  void LoginAndWaitForUpload() {
    // The count also moves for a refused upload and for a login without a dump, so it marks the
    // end of an attempt, not a success.
    const int done = task->Work().dumpUploadsDone;
    session->OnLogin.Fire();
    ASSERT_TRUE(PumpUntil([&] { return task->Work().dumpUploadsDone > done; }));
  }

  PutSink sink;
  std::string dump;
};

TEST_F(CrashDumpUploadTest, Login_UploadsDumpAndDeletesItAfterSuccess) {
  WriteDump();
  LoginAndWaitForUpload();
  const auto requests = sink.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target,
            "/plugins/rodiruvid/webdav/logs/windows/alice_1.2.3_2024-3-5_07-08-09.dmp");
  EXPECT_EQ(requests[0].body, "crash dump body");
  EXPECT_FALSE(fs::exists(dump));
}

TEST_F(CrashDumpUploadTest, RefusedUpload_KeepsDumpForTheNextLogin) {
  WriteDump();
  // A redirect counts as a refusal too: 301 must leave the dump in place just as 500 and 404 do.
  for (int status : {500, 404, 301}) {
    sink.SetStatus(status);
    LoginAndWaitForUpload();
    EXPECT_TRUE(fs::exists(dump)) << status;
  }
  EXPECT_EQ(sink.Requests().size(), 3u);
  sink.SetStatus(204);
  LoginAndWaitForUpload();
  EXPECT_FALSE(fs::exists(dump));
}

TEST_F(CrashDumpUploadTest, UnreachableServer_KeepsDump) {
  WriteDump();
  RefusingPort nobody;
  Server().CurrentServerAddr = Utf8ToCString(nobody.Host());
  LoginAndWaitForUpload();
  EXPECT_TRUE(fs::exists(dump));
  EXPECT_TRUE(sink.Requests().empty());
}

TEST_F(CrashDumpUploadTest, NoDump_SendsNothing) {
  LoginAndWaitForUpload();
  EXPECT_TRUE(sink.Requests().empty());
}

}  // namespace
