/*
 * Checks UploadFileByPut against a live PutServer: what goes over the wire, which answers count as
 * success, and which inputs fail. Each test writes its files into an ArchiveTestFolder, uploads
 * them, and then compares the recorded requests with what was expected. The recorded list keeps
 * arrival order, and the uploads run one after another, so request i belongs to case i.
 */
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include "core/archive/UploadFileByPut.h"
#include "tests/core/archive/ArchiveTestFolder.h"
#include "tests/core/archive/PutServer.h"

namespace {

// Builds content in which a lost, repeated or swapped block shows up. The i * 131 part alone
// repeats every 256 bytes; i / 7 shifts it, so byte 0 is 0, byte 256 is 36 and byte 8192 is 146.
std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

}  // namespace

TEST(UploadFileByPut, Success_SendsWholeFileWithLengthAndKeepAlive) {
  ArchiveTestFolder folder;
  PutServer server;
  const std::string content = Bytes(3 * 8192 + 17);  // several blocks and a tail
  auto file = folder.Write("ErrorDebug.dmp", content);

  EXPECT_TRUE(UploadFileByPut(ToCString(file), Utf8ToCString(server.Url("/webdav/logs/u_1.dmp"))));

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].uri, "/webdav/logs/u_1.dmp");
  EXPECT_EQ(requests[0].contentLength, static_cast<long long>(content.size()));
  EXPECT_TRUE(requests[0].keepAlive);
  // Compared inside EXPECT_TRUE so that a failure does not print 24593 bytes of binary data twice.
  EXPECT_TRUE(requests[0].body == content);
}

TEST(UploadFileByPut, RequestTarget_TableOfUrls) {
  struct Case {
    const char* localName;
    const char* pathAndQuery;
    const char* target;
  };
  // A path that ends in "/" gets the local file name appended, ahead of any query, with the space
  // as %20 and "#" as %23. A path with a last segment, such as "/logs" or "/logs/b.zip", is sent
  // unchanged and the local name is not used.
  const Case cases[] = {
      {"a.zip", "/logs/", "/logs/a.zip"},
      {"a.zip", "/logs/?token=t1", "/logs/a.zip?token=t1"},
      {"a b#1.zip", "/logs/", "/logs/a%20b%231.zip"},
      {"a.zip", "/logs/b.zip?x=1&y=2", "/logs/b.zip?x=1&y=2"},
      {"a.zip", "/logs", "/logs"},
  };
  ArchiveTestFolder folder;
  PutServer server;
  for (const Case& c : cases) {
    auto file = folder.Write(c.localName, "zip");
    EXPECT_TRUE(UploadFileByPut(ToCString(file), Utf8ToCString(server.Url(c.pathAndQuery))));
  }
  auto requests = server.Requests();
  // Must stop the test on a mismatch, because the loop below uses the request index on cases.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].uri, cases[i].target) << cases[i].pathAndQuery;
  }
}

// A server that did not take the file must not look like success: the
// caller deletes the file on success.
TEST(UploadFileByPut, AnswerStatus_OnlyTwoHundredsSucceed) {
  struct Case {
    int status;
    bool uploaded;
  };
  const Case cases[] = {{200, true},  {201, true},  {204, true},  {301, false},
                        {403, false}, {404, false}, {500, false}, {503, false}};
  ArchiveTestFolder folder;
  auto file = folder.Write("a.zip", "data");
  PutServer server;
  for (const Case& c : cases) {
    server.SetStatus(c.status);
    EXPECT_EQ(UploadFileByPut(ToCString(file), Utf8ToCString(server.Url("/logs/"))), c.uploaded)
        << c.status;
  }
  // Eight cases must give exactly eight requests: a refused upload still reaches the server once,
  // and a 503 is not retried.
  EXPECT_EQ(server.Requests().size(), std::size(cases));
}

TEST(UploadFileByPut, EmptyFile_SendsZeroLength) {
  ArchiveTestFolder folder;
  PutServer server;
  auto file = folder.Write("empty.log", "");
  EXPECT_TRUE(UploadFileByPut(ToCString(file), Utf8ToCString(server.Url("/logs/"))));
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The server records -1 for a missing header, so 0 proves that the length was sent even with no
  // body.
  EXPECT_EQ(requests[0].contentLength, 0);
  EXPECT_EQ(requests[0].body, "");
}

TEST(UploadFileByPut, MissingFile_FailsWithoutRequest) {
  ArchiveTestFolder folder;
  PutServer server;
  EXPECT_FALSE(
      UploadFileByPut(ToCString(folder / "missing.dmp"), Utf8ToCString(server.Url("/logs/"))));
  // A path that exists but names a folder is refused like a missing one, also before anything is
  // sent.
  EXPECT_FALSE(UploadFileByPut(ToCString(folder.path()), Utf8ToCString(server.Url("/logs/"))));
  EXPECT_TRUE(server.Requests().empty());
}

TEST(UploadFileByPut, UnreachableOrBadUrl_Fails) {
  ArchiveTestFolder folder;
  auto file = folder.Write("a.zip", "data");
  int closedPort;
  {
    // Binding to port 0 yields a free port, and leaving the scope closes the socket. Nothing
    // listens there afterwards, so the connection is refused.
    Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
    closedPort = probe.address().port();
  }
  // One URL per kind of failure: no listener, an IPv6 bracket that is never closed, and no URL at
  // all.
  const std::string urls[] = {
      "http://127.0.0.1:" + std::to_string(closedPort) + "/logs/",
      "http://[::1/broken",
      "",
  };
  for (const std::string& url : urls) {
    EXPECT_FALSE(UploadFileByPut(ToCString(file), Utf8ToCString(url))) << url;
  }
}
