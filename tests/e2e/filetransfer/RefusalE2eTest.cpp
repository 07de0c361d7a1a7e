// The program's refusals of a peer's requests, as the peer receives them through the
// real server: each is an error with a defined condition and its type. Without one the
// server drops the error, and the peer waits out its own time limit.
#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/CaseName.h"
#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/XmppTestPeer.h"

namespace {

// Each case logs the program in as alice and a test peer as bob on one server shared by the suite.
// Bob sends the case's optional first request, then the refused one, and the answer is parsed and
// held against the error type and condition the case names. The cases are rows of a table, so
// another refusal needs only another RefusalCase.
constexpr char kRefusalConditionNs[] = "urn:ietf:params:xml:ns:xmpp-stanzas";

struct RefusalCase {
  const char* name;
  // Must not be null: the test reads its first character to tell whether there is a request to
  // send.
  const char* first;    // a request sent before, answered as it may be ("" for none)
  const char* request;  // the refused request, inside the online-file extension
  const char* type;
  const char* condition;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusalCase; a failing case is then shown by its name.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalE2eTest : public ::testing::TestWithParam<RefusalCase> {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions options;
    options.users = SeedUsers({"alice", "bob"});
    server_ = std::make_unique<DevServer>(options);
  }
  static void TearDownTestSuite() { server_.reset(); }

  static std::unique_ptr<DevServer> server_;
};

std::unique_ptr<DevServer> RefusalE2eTest::server_;

TEST_P(RefusalE2eTest, RefusedRequest_ThePeerGetsAnErrorWithItsCondition) {
  const RefusalCase& c = GetParam();
  ProgramClient alice(*server_, "alice", "alice123", {});
  ASSERT_TRUE(alice.WaitReady()) << alice.Output();
  XmppTestPeer bob(*server_, "bob", "bob123");
  ASSERT_TRUE(bob.Connect());
  // The resource makes this a full JID, so the server routes the IQ to alice's session; one sent
  // to the bare JID would be answered by the server itself.
  const std::string aliceJid = server_->UserJid("alice") + "/uc";
  const std::string ns = server_->Namespace("/ruv/client/onlineFile");
  // Returns the IQ's id, by which the answer is awaited. The request is pasted in as XML,
  // unescaped, so it must be well formed.
  auto ask = [&](const std::string& request) {
    return bob.SendIq("set", aliceJid,
                      "<wyExtension xmlns='" + ns + "'>" + request + "</wyExtension>");
  };
  // Only the arrival of an answer counts here, result or error. Waiting for it means alice has
  // dealt with the first request before the second is sent.
  if (*c.first) {
    ASSERT_FALSE(bob.WaitForIqAnswer(ask(c.first), 20000).empty()) << alice.Output();
  }

  const std::string answer = bob.WaitForIqAnswer(ask(c.request), 20000);
  ASSERT_FALSE(answer.empty()) << "no answer came through the server\n" << alice.Output();
  std::unique_ptr<gloox::Tag> iq = XmppTestPeer::Parse(answer);
  ASSERT_TRUE(iq) << answer;
  EXPECT_EQ(iq->findAttribute("type"), "error") << answer;
  const gloox::Tag* error = iq->findChild("error");
  ASSERT_NE(error, nullptr) << answer;
  EXPECT_EQ(error->findAttribute("type"), c.type) << answer;
  // The child is looked up by name alone, so its namespace is checked separately below.
  const gloox::Tag* condition = error->findChild(c.condition);
  ASSERT_NE(condition, nullptr) << answer;
  EXPECT_EQ(condition->xmlns(), kRefusalConditionNs) << answer;
}

// In OfferOfAnIdInUse both offers carry the id F-1 but differ in name and address (a.txt, then
// b.txt), so the conflict rests on the id and not on a repeated file.
INSTANTIATE_TEST_SUITE_P(
    Requests, RefusalE2eTest,
    ::testing::Values(
        RefusalCase{"PingOfAnAddressNotAllowed", "",
                    "<pingHttpServer><serverAddr>http://metadata.internal/latest</serverAddr>"
                    "</pingHttpServer>",
                    "modify", "not-acceptable"},
        RefusalCase{"PingNotReached", "",
                    "<pingHttpServer><serverAddr>http://127.0.0.1:9/ping/</serverAddr>"
                    "<overTime>1</overTime><retryCount>1</retryCount></pingHttpServer>",
                    "wait", "remote-server-timeout"},
        RefusalCase{"OfferWithoutAnId", "",
                    "<sendOnlineFile><file name='n' size='5'/>"
                    "</sendOnlineFile>",
                    "modify", "bad-request"},
        RefusalCase{"OfferOfAnIdInUse",
                    "<sendOnlineFile><file id='F-1' name='a.txt' size='5' "
                    "createTime='2026-01-01T00:00:00.000'/><transfer "
                    "type='http' addr='http://127.0.0.1:9/tempfile/a'/>"
                    "</sendOnlineFile>",
                    "<sendOnlineFile><file id='F-1' name='b.txt' size='5' "
                    "createTime='2026-01-01T00:00:00.000'/><transfer type='http' "
                    "addr='http://127.0.0.1:9/tempfile/b'/></sendOnlineFile>",
                    "cancel", "conflict"},
        RefusalCase{"RequestNobodyServes", "", "<unknownRequest/>", "cancel",
                    "service-unavailable"}),
    CaseName());

}  // namespace
