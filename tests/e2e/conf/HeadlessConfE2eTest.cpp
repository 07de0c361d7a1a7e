// The headless program arranges a conference (--conference USER,USER) and every
// member's program prints the member states the service pushes.
#include <gtest/gtest.h>

#include "tests/e2e/im/ImE2eSupport.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"

namespace {

class HeadlessConfE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new DevServer(ClientServerOptions({"alice", "bob", "carol"}, SeedNames::kLatin));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { server->Reset(); }
  static DevServer* server;
};
DevServer* HeadlessConfE2eTest::server = nullptr;

TEST_F(HeadlessConfE2eTest, Conference_ArrangedByNameAndMemberStatesPrintedEverywhere) {
  PeerProcess bob(*server, "bob", "bob123", {"--join-conferences"});
  PeerProcess carol(*server, "carol", "carol123", {"--join-conferences"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  ASSERT_TRUE(carol.WaitReady()) << carol.Output();
  PeerProcess alice(*server, "alice", "alice123", {"--conference", "bob,13800000003"});
  const std::string created = alice.WaitForLine("conference: created");
  ASSERT_NE(created.find("code=0"), std::string::npos) << alice.Output();
  const size_t at = created.find("serial=");
  ASSERT_NE(at, std::string::npos);
  const int serial = std::stoi(created.substr(at + 7));

  // The bridge is calling everyone in: each program sees carol connecting.
  for (PeerProcess* p : {&alice, &bob, &carol})
    EXPECT_FALSE(p->WaitForLine("number=13800000003 name=").empty()) << p->Output();
  EXPECT_FALSE(alice.WaitForLine("number=13800000001 name=alice state=2 role=2").empty())
      << alice.Output();

  // The bridge reports bob's answer: everyone sees him connected.
  Json::Value report;
  report["serial"] = serial;
  report["number"] = "13800000002";
  report["state"] = 3;
  ASSERT_TRUE(server->Control("POST", "conf/member-state", report)["ok"].asBool());
  for (PeerProcess* p : {&alice, &bob, &carol})
    EXPECT_FALSE(p->WaitForLine("number=13800000002 name=bob state=3 role=1").empty())
        << p->Output();
}

}  // namespace
