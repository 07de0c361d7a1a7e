// The development server's HTTP side: the JSON-RPC plug-in on port 9090, the
// WebDAV-style store and the control channel's guard.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>
#include <json/reader.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "tests/support/DevServer.h"

namespace {

// Drives the server over real HTTP and checks what comes back. Send makes one request on a
// connection of its own and returns status and body; Rpc builds on it for JSON-RPC, expecting
// status 200 and parsing the body. One server runs for the whole suite, and SetUp resets it before
// a test, so the counts of uploads and logged calls start from nothing. Rules that a test sets
// make the server fail or answer differently on purpose.
struct HttpAnswer {
  int status = 0;
  std::string body;
};

HttpAnswer Send(const DevServer& server, const std::string& method, const std::string& target,
                const std::string& body) {
  // A failed connection or a time-out leaves here as a Poco exception, so the test fails instead
  // of going on with status 0.
  Poco::Net::HTTPClientSession session(server.Host(), static_cast<Poco::UInt16>(server.HttpPort()));
  session.setTimeout(Poco::Timespan(5, 0));
  Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
  // The length is in bytes, so a body with a zero byte in it is sent whole.
  request.setContentLength(static_cast<std::streamsize>(body.size()));
  session.sendRequest(request) << body;
  Poco::Net::HTTPResponse response;
  // The stream belongs to the session, so the body has to be copied out before the session ends
  // with this function.
  std::istream& in = session.receiveResponse(response);
  HttpAnswer answer;
  answer.status = response.getStatus();
  Poco::StreamCopier::copyToString(in, answer.body);
  return answer;
}

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  // EXPECT, not ASSERT: a fatal assertion cannot be used in a function that returns a value. The
  // caller goes on with whatever was parsed.
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text;
  return value;
}

// The look-up body as the client writes it (compact, members sorted, one line feed).
std::string SearchBody(const std::string& key) {
  return "{\"id\":\"01\",\"jsonrpc\":\"2.0\",\"method\":\"utils.client.searchUsername\","
         "\"params\":{\"key\":\"" +
         key + "\"}}\n";
}

class DevServerHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions options;
    options.users = {{"alice", "alice-pw", "13800000001", "", "Alice"},
                     {"erin", "erin-pw", "13800000005", "dimission", ""}};
    server_ = std::make_unique<DevServer>(options);
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { server_->Reset(); }

  // The client posts to the whole URL (absolute-form request target).
  Json::Value Rpc(const std::string& body) {
    const HttpAnswer answer = Send(*server_, "POST", server_->JsonRpcUrl(), body);
    // JSON-RPC errors come with HTTP status 200 too. A test that wants another status has to call
    // Send itself.
    EXPECT_EQ(answer.status, 200);
    return ParseJson(answer.body);
  }

  static std::unique_ptr<DevServer> server_;
};

std::unique_ptr<DevServer> DevServerHttpTest::server_;

TEST_F(DevServerHttpTest, SearchUsername_Keys_NameTheAccount) {
  struct Case {
    std::string key;
    std::string username;  // "" = no such user
    std::string status;
  } cases[] = {
      {"alice", "alice", "normal"},
      {"13800000001", "alice", "normal"},
      {"alice@" + server_->Domain(), "alice", "normal"},
      {"13800000005", "erin", "dimission"},
      {"nobody", "", ""},
      {"alice@elsewhere.example", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The answer is const, so looking up a missing member gives a null value and adds nothing; the
    // isMember check below depends on that.
    const Json::Value answer = Rpc(SearchBody(c.key));
    EXPECT_EQ(answer["id"].asString(), "01");
    EXPECT_EQ(answer["jsonrpc"].asString(), "2.0");
    if (c.username.empty()) {
      EXPECT_FALSE(answer["error"]["message"].asString().empty());
      EXPECT_FALSE(answer.isMember("result"));
      continue;
    }
    EXPECT_TRUE(answer["error"].isNull());
    EXPECT_EQ(answer["result"]["username"].asString(), c.username);
    EXPECT_EQ(answer["result"]["status"].asString(), c.status);
    EXPECT_EQ(answer["result"]["jid"].asString(), server_->UserJid(c.username));
  }
}

TEST_F(DevServerHttpTest, JsonRpc_BadCalls_AnswerJsonRpcErrors) {
  struct Case {
    const char* body;
    // These are the codes JSON-RPC 2.0 sets: -32601 for an unknown method, -32700 for text that is
    // not JSON, -32600 for a request without its method.
    int code;
  } cases[] = {
      {"{\"id\":\"7\",\"jsonrpc\":\"2.0\",\"method\":\"no.such.method\",\"params\":{}}", -32601},
      {"not json at all", -32700},
      {"{\"id\":\"7\",\"jsonrpc\":\"2.0\"}", -32600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Json::Value answer = Rpc(c.body);
    EXPECT_EQ(answer["error"]["code"].asInt(), c.code);
  }
}

TEST_F(DevServerHttpTest, JsonRpc_Rules_OverrideAndLogCalls) {
  Json::Value error(Json::objectValue);
  error["mode"] = "error";
  error["error"]["code"] = 5;
  error["error"]["message"] = "busy";
  // The rule is used up by one call: the first look-up gets "busy", the second finds alice again.
  error["count"] = 1;
  server_->SetRpcRule("utils.client.searchUsername", error);

  Json::Value answer = Rpc(SearchBody("alice"));
  EXPECT_EQ(answer["error"]["message"].asString(), "busy");
  answer = Rpc(SearchBody("alice"));
  EXPECT_EQ(answer["result"]["username"].asString(), "alice");

  Json::Value raw(Json::objectValue);
  raw["mode"] = "raw";
  raw["status"] = 500;
  raw["body"] = "{\"result\":7}";
  server_->SetRpcRule("", raw);
  // A raw rule replaces both the HTTP status and the body, so this goes through Send; Rpc would
  // fail on the 500.
  const HttpAnswer http = Send(*server_, "POST", server_->JsonRpcUrl(), SearchBody("alice"));
  EXPECT_EQ(http.status, 500);
  EXPECT_EQ(http.body, "{\"result\":7}");

  const Json::Value calls = server_->RpcCalls();
  // Two calls through Rpc and one through Send: those a rule answered are logged as well.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["body"].asString(), SearchBody("alice"));
  EXPECT_EQ(calls[0]["method"].asString(), "utils.client.searchUsername");
}

TEST_F(DevServerHttpTest, WebDav_Put_StoresAndListsTheBody) {
  const std::string path = "/plugins/rodiruvid/webdav/logs/windows/alice_1.0_2024-1-2_03-04-05.dmp";
  // The length is given because the text has a zero byte: 4 + 1 + 5 + 1 = 11. Without it the
  // string would end after "dump".
  const std::string body("dump\0bytes\xff", 11);
  const HttpAnswer answer = Send(*server_, "PUT", path, body);
  EXPECT_EQ(answer.status, 201);

  const std::vector<DevServerUpload> uploads = server_->Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].path, path);
  EXPECT_EQ(uploads[0].size, 11);
  std::ifstream stored(uploads[0].file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, body);
  EXPECT_EQ(Send(*server_, "GET", path, "").body, body);
}

TEST_F(DevServerHttpTest, WebDav_FailureRule_AnswersStatusAndStoresNothing) {
  const std::string path = "/plugins/rodiruvid/webdav/logs/pack.zip";
  for (int status : {404, 500}) {
    SCOPED_TRACE(status);
    // Without this reset the upload stored for 404 would still be counted in the round for 500.
    server_->Reset();
    // The rule covers paths under this prefix and holds for one request, so the second PUT below
    // is stored.
    server_->SetHttpFailure("/plugins/rodiruvid/webdav/", status, 1);
    EXPECT_EQ(Send(*server_, "PUT", path, "zip").status, status);
    EXPECT_TRUE(server_->Uploads().empty());
    EXPECT_EQ(Send(*server_, "PUT", path, "zip").status / 100, 2);
    EXPECT_EQ(server_->Uploads().size(), 1u);
  }
}

TEST_F(DevServerHttpTest, WebDav_PathLeavingTheStore_Refused) {
  // "%2e%2e" is ".." in percent encoding. Three steps up from webdav/a would end at
  // /plugins/escape, outside the store. The second target names the store itself and no file.
  for (const char* target :
       {"/plugins/rodiruvid/webdav/a/%2e%2e/%2e%2e/%2e%2e/escape", "/plugins/rodiruvid/webdav/"}) {
    SCOPED_TRACE(target);
    EXPECT_GE(Send(*server_, "PUT", target, "x").status, 400);
  }
  EXPECT_TRUE(server_->Uploads().empty());
}

TEST_F(DevServerHttpTest, Control_WithoutToken_Refused) {
  // Send adds no token to the request, which is what the guard must answer with 401.
  EXPECT_EQ(Send(*server_, "POST", "/devctl/reset", "{}").status, 401);
}

}  // namespace
