// The client against a real HTTP server on loopback.
#include <gtest/gtest.h>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <mutex>

#include "core/dispatch/CTrdDispatcher.h"
#include "core/jsonrpc/CJsonRpc.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"

namespace {

// State shared between the test and the server's handler threads. Handlers record requests and
// read the answer under mu; a test sets answer and status before making the call that uses them.
struct Peer {
  std::mutex mu;
  std::vector<std::string> bodies, targets;
  std::string answer = R"({"result":{"username":"u1"}})";
  int status = 200;
};

class Handler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Handler(Peer* peer) : peer_(peer) {}
  void handleRequest(Poco::Net::HTTPServerRequest& req,
                     Poco::Net::HTTPServerResponse& resp) override {
    std::string body;
    Poco::StreamCopier::copyToString(req.stream(), body);
    std::string answer;
    {
      // The lock covers recording the request and copying the answer, but not the sending, so a
      // slow connection does not hold up other handlers.
      std::lock_guard<std::mutex> lock(peer_->mu);
      peer_->bodies.push_back(body);
      peer_->targets.push_back(req.getURI());
      answer = peer_->answer;
      resp.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(peer_->status));
    }
    // The length has to be set before send(), which writes the headers. It counts bytes, which
    // tells the client where the body ends.
    resp.setContentLength(static_cast<std::streamsize>(answer.size()));
    resp.send() << answer;
  }

 private:
  Peer* peer_;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Factory(Peer* peer) : peer_(peer) {}
  // The server deletes the handler after its request, so a new one is made each time; what must
  // last is kept in the Peer.
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new Handler(peer_);
  }

 private:
  Peer* peer_;
};

// Receives the callbacks of both call forms. They share one counter, so a test can wait for a
// mixed number of answers.
struct Answer {
  int calls = 0;
  JsonRpcResult result;
  JsonRpcRawResult raw;
  int contextValue = 0;
  void OnCall(AsyContext* ctx, void* r) {
    ++calls;
    // The result is copied out, so the checks made after the callback do not depend on how long r
    // stays valid.
    result = *static_cast<JsonRpcResult*>(r);
    // Calls made without a context leave 0 here.
    contextValue = ctx ? ctx->value : 0;
  }
  void OnRaw(AsyContext*, void* r) {
    ++calls;
    raw = *static_cast<JsonRpcRawResult*>(r);
  }
};

class JsonRpcHttpTest : public ::testing::Test {
 protected:
  // Both modules are registered before InitAllModules runs. The server binds port 0, so the system
  // picks a free port, and the URL can only be built once the server exists. The server takes
  // ownership of the factory.
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<IJsonRpc, CJsonRpc>();
    InitAllModules();
    server = std::make_unique<Poco::Net::HTTPServer>(
        new Factory(&peer), Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0)),
        new Poco::Net::HTTPServerParams);
    server->start();
    url = CString::Formatted(u"http://127.0.0.1:%d/plugins/rodiruvid/jsonrpc", server->port());
  }
  void TearDown() override {
    server->stop();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // Processes events while waiting, so answers delivered through the event loop can arrive. It
  // gives up silently after 15 seconds, which is why the tests check the count afterwards. calls
  // is taken by reference to see it change.
  void WaitFor(const int& calls, int n) {
    QElapsedTimer t;
    t.start();
    while (calls < n && t.elapsed() < 15000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // Declared before server and so destroyed after it, since the handlers hold a pointer to it.
  Peer peer;
  std::unique_ptr<Poco::Net::HTTPServer> server;
  CString url;
  Answer answer;
};

TEST_F(JsonRpcHttpTest, Call_PostsBodyAndAnswersOnUiThread) {
  IJsonRpc* rpc = GetModule<IJsonRpc>();
  rpc->Call(url, u"utils.client.searchUsername", {{u"key", u"a/b\n"}},
            MakeDelegate(&answer, &Answer::OnCall), new AsyContext(77));
  WaitFor(answer.calls, 1);
  ASSERT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.contextValue, 77);
  EXPECT_EQ(answer.result.Code, 0);
  // Each member of the result object becomes a name and value pair; here that is username with
  // "u1".
  ASSERT_EQ(answer.result.Members.size(), 1u);
  EXPECT_EQ(CStringToUtf8(answer.result.Members[0].second), "u1");
  // Handler threads write these lists, so reading them takes the same lock.
  std::lock_guard<std::mutex> lock(peer.mu);
  ASSERT_EQ(peer.bodies.size(), 1u);
  // The slash in the value is sent as \/ and the line break as the two characters \n.
  EXPECT_NE(peer.bodies[0].find(R"("params":{"key":"a\/b\n"})"), std::string::npos);
  EXPECT_NE(peer.bodies[0].find(R"("id":")"), std::string::npos);
  // The request target is the whole URL.
  EXPECT_EQ(peer.targets[0], CStringToUtf8(url));
}

TEST_F(JsonRpcHttpTest, Call_ServerError500WithJsonBodyIsRead) {
  // An error status does not discard the body: Code becomes -1, while the error's own code and
  // message arrive in Value and Text.
  peer.status = 500;
  peer.answer = R"({"error":{"code":5,"message":"boom"}})";
  GetModule<IJsonRpc>()->Call(url, u"m", {}, MakeDelegate(&answer, &Answer::OnCall), nullptr);
  WaitFor(answer.calls, 1);
  EXPECT_EQ(answer.result.Code, -1);
  EXPECT_EQ(answer.result.Value, 5);
  EXPECT_EQ(CStringToUtf8(answer.result.Text), "boom");
}

TEST_F(JsonRpcHttpTest, CallRaw_UnreachableServerAnswersOnceWithFailure) {
  // A port nobody listens on: bind one, then close it.
  int port;
  {
    // Port 0 yields a free port, and the socket closes at the end of the block, so the later
    // connection finds no listener.
    Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
    port = s.address().port();
  }
  GetModule<IJsonRpc>()->CallRaw(CString::Formatted(u"http://127.0.0.1:%d/x", port), u"m", u"",
                                 MakeDelegate(&answer, &Answer::OnRaw), nullptr);
  WaitFor(answer.calls, 1);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.raw.Code, -1);
}

TEST_F(JsonRpcHttpTest, Call_AnswerNestedDeeperThanTheReaderAllows_FailsCleanly) {
  const std::pair<const char*, const char*> nestings[] = {{"[", "]"}, {"{\"a\":", "}"}};
  for (const auto& [open, close] : nestings) {
    std::string deep = "1";
    // Each pass wraps the text once more: two passes with brackets give [[1]]. Arrays and objects
    // are both tried, 2000 levels deep.
    for (int i = 0; i < 2000; ++i) deep = open + deep + close;
    peer.answer = R"({"result":)" + deep + "}";
    // Starts the counter at 0 again, so that waiting for 2 counts only this round's Call and
    // CallRaw.
    answer = Answer();
    GetModule<IJsonRpc>()->Call(url, u"m", {}, MakeDelegate(&answer, &Answer::OnCall), nullptr);
    GetModule<IJsonRpc>()->CallRaw(url, u"m", u"", MakeDelegate(&answer, &Answer::OnRaw), nullptr);
    WaitFor(answer.calls, 2);
    EXPECT_EQ(answer.calls, 2) << open;
    EXPECT_EQ(answer.result.Code, -1) << open;
    EXPECT_EQ(answer.raw.Code, -1) << open;
  }
}

TEST_F(JsonRpcHttpTest, ManyCalls_EachAnsweredExactlyOnce) {
  constexpr int kCalls = 20;
  // The calls are all issued before events are processed, so many can be under way together.
  for (int i = 0; i < kCalls; ++i)
    GetModule<IJsonRpc>()->Call(url, u"m", {}, MakeDelegate(&answer, &Answer::OnCall), nullptr);
  WaitFor(answer.calls, kCalls);
  EXPECT_EQ(answer.calls, kCalls);
}

}  // namespace
