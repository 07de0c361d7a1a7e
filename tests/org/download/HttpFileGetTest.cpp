// The download worker against a real HTTP server on loopback.
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "org/download/HttpFileGet.h"

namespace {

// /ok: 200 with a body; /missing: 404; /short: announces more bytes than it sends.
class Handler : public Poco::Net::HTTPRequestHandler {
 public:
  // Each branch sets the status and length before send(), because send() writes out the header and
  // anything set later would not reach the client.
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override {
    const std::string uri = request.getURI();
    // rfind with position 0 matches only at the start, so this is a prefix test. The URI still
    // holds its query, and "/ok?token=abc" must land here too.
    if (uri.rfind("/ok", 0) == 0) {
      response.setContentLength(11);
      response.send() << "hello world";
    } else if (uri.rfind("/short", 0) == 0) {
      // The header promises 1000 bytes and only the 3 of "cut" follow, so the client has a good
      // status in hand when the body ends early.
      response.setContentLength(1000);
      response.send() << "cut";
    } else {
      response.setStatus(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
      response.setContentLength(0);
      response.send();
    }
  }
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    // Poco's server deletes the handler once the request is done, so each call must return a new
    // heap object.
    return new Handler;
  }
};

class HttpFileGetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Port 0 lets the system pick a free port, so parallel test runs do not collide. The real
    // number is read back from the socket for Url().
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    port = socket.address().port();
    // The server takes over the factory and the parameters, so neither is deleted here.
    server = std::make_unique<Poco::Net::HTTPServer>(new Factory, socket,
                                                     new Poco::Net::HTTPServerParams);
    server->start();
    // The "sub" folder does not exist yet, so the success test also shows that the download
    // creates the parent folder.
    target = dir.path().toStdString() + "/sub/OrgDigest.csv.gz";
  }
  void TearDown() override { server->stopAll(true); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  // A file that cannot be opened reads as an empty string, which then fails the comparisons with
  // "hello world" or "older".
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  QTemporaryDir dir;
  std::unique_ptr<Poco::Net::HTTPServer> server;
  int port = 0;
  std::string target;
};

TEST_F(HttpFileGetTest, Ok_WritesTheWholeBody) {
  const HttpFileGetResult r = HttpGetToFile(Url("/ok?token=abc"), target, 5);
  EXPECT_EQ(r.Code, 0) << r.Error;
  EXPECT_EQ(r.HttpStatus, 200);
  EXPECT_EQ(r.Bytes, 11);
  EXPECT_EQ(Read(target), "hello world");
  EXPECT_FALSE(std::filesystem::exists(target + ".part"));
}

// A failed download never leaves a cut-off file, and an older file keeps its bytes.
TEST_F(HttpFileGetTest, Failures_LeaveTheTargetAsItWas) {
  // Here the folder is made by hand, since the older file must be in place before the first
  // download starts.
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  std::ofstream(target) << "older";
  const struct {
    std::string url;
    // The status is the one received, even on failure: "/short" gives 200 because the header came
    // through before the body broke off. The ftp URL and the port with no server behind it give 0,
    // as no HTTP answer exists.
    int status;
  } cases[] = {{Url("/missing"), 404},
               {Url("/short"), 200},
               {"ftp://127.0.0.1/ok", 0},
               {"http://127.0.0.1:1/ok", 0}};
  for (const auto& c : cases) {
    const HttpFileGetResult r = HttpGetToFile(c.url, target, 2);
    EXPECT_EQ(r.Code, -1) << c.url;
    EXPECT_EQ(r.HttpStatus, c.status) << c.url;
    EXPECT_FALSE(r.Error.empty()) << c.url;
    EXPECT_EQ(Read(target), "older") << c.url;
    EXPECT_FALSE(std::filesystem::exists(target + ".part")) << c.url;
  }
}

// The name must match as a whole parameter: "mytoken=keep" contains "token=" and still stays
// readable. The mask ends at the next '&', so "x=1" after the token survives.
TEST(MaskUrlTokenTest, HidesOnlyTheTokenValue) {
  const struct {
    std::string url, masked;
  } cases[] = {
      {"http://h/a?token=secret", "http://h/a?token=***"},
      {"http://h/a?thumbnail=large&token=secret&x=1", "http://h/a?thumbnail=large&token=***&x=1"},
      {"http://h/a?mytoken=keep", "http://h/a?mytoken=keep"},
      {"http://h/a", "http://h/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskUrlToken(c.url), c.masked);
}

}  // namespace
