// Peer-to-peer offers left untaken from four users, each offering as many as are kept
// from one, fill every place the program keeps: a fifth user's offer is still taken,
// and a place is freed by withdrawing the oldest offer of one of the four.
#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "filetransfer/handlers/OnlineHandler.h"
#include "session/proto/ProtocolConstants.h"
#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/XmppTestPeer.h"

namespace {

// The extension namespace is stored as a UTF-16 constant; the stanzas here are built as UTF-8
// text, so it is converted through QString.
std::string FloodOnlineNs() { return QString::fromStdU16String(kNsOnlineFile).toStdString(); }

// One id serves as file id, file name and address path, so a line logged by the program can be
// traced back to its offer: "bob-3" gives bob-3.txt. The id is pasted in unescaped and must hold
// no XML special characters.
std::string FloodOffer(const std::string& id) {
  return "<wyExtension xmlns='" + FloodOnlineNs() + "'><sendOnlineFile><file id='" + id +
         "' name='" + id +
         ".txt' size='10' createTime='2026-01-01T00:00:00.000'/>"
         "<transfer type='http' addr='http://127.0.0.1:9/" +
         id +
         ".txt'/></sendOnlineFile>"
         "</wyExtension>";
}

// The type of the answer to the IQ, "" when none came in time.
std::string AnswerType(XmppTestPeer& peer, const std::string& iqId) {
  // An empty string means no answer within 20 s, so a comparison with "result" fails for silence
  // as well as for an error.
  const std::string answer = peer.WaitForIqAnswer(iqId, 20000);
  if (answer.empty()) return "";
  return XmppTestPeer::Parse(answer)->findAttribute("type");
}

class OfferFloodE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions options;
    options.users = SeedUsers({"alice", "bob", "carol", "dave", "erin", "mallory"});
    server_ = std::make_unique<DevServer>(options);
  }
  static void TearDownTestSuite() { server_.reset(); }

  static std::unique_ptr<DevServer> server_;
};

std::unique_ptr<DevServer> OfferFloodE2eTest::server_;

TEST_F(OfferFloodE2eTest, FourUsersFillEveryPlace_AFifthUsersOfferIsStillTaken) {
  ProgramClient alice(*server_, "alice", "alice123", {"--print-transfers"});
  const std::string logged = alice.WaitForLine("logged in: ", "", 30000);
  ASSERT_FALSE(logged.empty()) << alice.Output();
  // 11 is the length of "logged in: "; what follows it on the line is the address the offers are
  // sent to.
  const std::string aliceJid = logged.substr(logged.find("logged in: ") + 11);
  ASSERT_FALSE(alice.WaitForLine("data prepared: graph 1 complete", "", 30000).empty());

  constexpr int kEach = OnlineHandler::kOffersPerPeer;
  const std::vector<std::string> flooders = {"bob", "carol", "dave", "erin"};
  // Four full users must fill the total exactly. With other limits a place could stay free, and
  // the fifth offer would prove nothing, so the build stops instead.
  static_assert(4 * OnlineHandler::kOffersPerPeer == OnlineHandler::kOffersTotal);
  // The peers outlive the loop: one of them must still be connected to hear its offer withdrawn.
  std::vector<std::unique_ptr<XmppTestPeer>> peers;
  for (const std::string& user : flooders) {
    peers.push_back(std::make_unique<XmppTestPeer>(*server_, user, user + "123"));
    ASSERT_TRUE(peers.back()->Connect()) << user;
    std::vector<std::string> iqs;
    // All offers go out before the first answer is awaited, in index order, which makes "-0" the
    // oldest of each user.
    for (int i = 0; i < kEach; ++i)
      iqs.push_back(
          peers.back()->SendIq("set", aliceJid, FloodOffer(user + "-" + std::to_string(i))));
    for (int i = 0; i < kEach; ++i)
      ASSERT_EQ(AnswerType(*peers.back(), iqs[i]), "result") << user << "'s offer " << i;
  }
  ASSERT_FALSE(alice.WaitForLine("online offer: id=erin-" + std::to_string(kEach - 1)).empty())
      << alice.Output();

  XmppTestPeer mallory(*server_, "mallory", "mallory123");
  ASSERT_TRUE(mallory.Connect());
  // Mallory has no offers yet, so only the total can stand in the way, not the limit per user.
  const std::string iq = mallory.SendIq("set", aliceJid, FloodOffer("mallory-0"));
  EXPECT_EQ(AnswerType(mallory, iq), "result") << "the fifth user's offer was refused";
  EXPECT_FALSE(alice.WaitForLine("online offer: id=mallory-0").empty()) << alice.Output();
  // The place it took was one of the four's oldest, withdrawn at its sender too.
  const std::string withdrawn = alice.WaitForLine("online offer withdrawn: id=");
  ASSERT_FALSE(withdrawn.empty()) << alice.Output();
  const size_t at = withdrawn.find("id=") + 3;
  // From "id=erin-0 ..." this takes "erin-0"; without a following space the count is huge and
  // substr stops at the end of the line.
  const std::string id = withdrawn.substr(at, withdrawn.find(' ', at) - at);
  // Which of the four loses an offer is left open; the user is read from the id, "erin-0" giving
  // "erin".
  const std::string sender = id.substr(0, id.find('-'));
  EXPECT_EQ(id, sender + "-0") << "not the oldest of its sender's: " << withdrawn;
  bool told = false;
  // flooders and peers share their index. If the id names none of the four, told stays false and
  // the last check fails.
  for (size_t i = 0; i < flooders.size(); ++i) {
    if (flooders[i] != sender) continue;
    told = !peers[i]
                ->WaitForStanza(
                    [&](const gloox::Tag& t) {
                      // Each step down may find nothing, so null is passed along and other stanzas
                      // simply do not match.
                      const gloox::Tag* ext = t.findChild("wyExtension");
                      const gloox::Tag* cancel = ext ? ext->findChild("cancelOnlineFile") : nullptr;
                      const gloox::Tag* file = cancel ? cancel->findChild("fileId") : nullptr;
                      return t.name() == "iq" && file && file->cdata() == id;
                    },
                    15000)
                .empty();
  }
  EXPECT_TRUE(told) << "no sender heard its offer withdrawn";
}

}  // namespace
