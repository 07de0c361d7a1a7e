// The receiver's answer to a peer-to-peer offer: the program sends a file to a raw
// XMPP peer that fetches the ping address like a real client, then answers the offer
// itself with an error. The sender's transfer ends as failed, once, whatever follows.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/XmppTestPeer.h"

namespace fs = std::filesystem;

namespace {

constexpr char kStanzas[] = "urn:ietf:params:xml:ns:xmpp-stanzas";

std::string OfferLineField(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  const size_t end = line.find(' ', from);
  return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// The request an IQ set of the program carries in its extension, or null.
const gloox::Tag* PeerRequest(const gloox::Tag& iq, const std::string& name) {
  if (iq.name() != "iq" || iq.findAttribute("type") != "set") return nullptr;
  const gloox::Tag* ext = iq.findChild("wyExtension");
  return ext ? ext->findChild(name) : nullptr;
}

// Fetches the address like the receiving client does, so that the sender keeps
// this host as its peer.
bool Fetch(const std::string& address) {
  try {
    const Poco::URI uri(address);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPathEtc(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    std::ostringstream ignored;
    Poco::StreamCopier::copyStream(body, ignored);
    return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
  } catch (const Poco::Exception&) {
    return false;
  }
}

std::string Joined(const std::vector<std::string>& stanzas) {
  std::string all;
  for (const std::string& s : stanzas) all += s + "\n";
  return all;
}

struct OfferAnswerCase {
  const char* name;
  std::vector<std::string> errors;  // the error answers to the offer, in order
  bool withdrawnFirst;              // the peer withdraws the offer before answering
  int result;                       // the sender's one result
};

void PrintTo(const OfferAnswerCase& c, std::ostream* out) { *out << c.name; }

class OnlineOfferAnswerE2eTest : public ::testing::TestWithParam<OfferAnswerCase> {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions options;
    options.users = SeedUsers({"alice", "bob"});
    server_ = std::make_unique<DevServer>(options);
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  static std::unique_ptr<DevServer> server_;
  QTemporaryDir dir_;
};

std::unique_ptr<DevServer> OnlineOfferAnswerE2eTest::server_;

std::string Error(const std::string& type, const std::string& condition) {
  return "<error type='" + type + "'><" + condition + " xmlns='" + kStanzas + "'/></error>";
}

TEST_P(OnlineOfferAnswerE2eTest, ErrorAnswer_TheSenderFailsOnce) {
  const OfferAnswerCase& c = GetParam();
  const fs::path source = fs::path(dir_.path().toStdString()) / "notes.txt";
  std::ofstream(source) << "a few lines of notes\n";

  XmppTestPeer::Options options;
  options.resource = "uc";  // where the program sends peer-to-peer offers
  XmppTestPeer bob(*server_, "bob", "bob123", options);
  bob.KeepIqRequests("wyExtension");  // answered here, by hand
  ASSERT_TRUE(bob.Connect());
  // Without any answer the offer's own time limit ends it: shortened from the product's
  // 40 s for this run.
  const bool silent = c.errors.empty() && !c.withdrawnFirst;
  std::vector<std::string> args = {"--send-online-file", source.string(), "--to", "bob"};
  if (silent) args.insert(args.end(), {"--file-request-limit-ms", "8000"});
  ProgramClient alice(*server_, "alice", "alice123", args);

  // The ping address, fetched and answered as a receiving client does.
  const std::string ping = bob.WaitForStanza(
      [](const gloox::Tag& t) { return PeerRequest(t, "pingHttpServer") != nullptr; }, 30000);
  ASSERT_FALSE(ping.empty()) << alice.Output();
  std::unique_ptr<gloox::Tag> pingIq = XmppTestPeer::Parse(ping);
  const std::string aliceJid = pingIq->findAttribute("from");
  const gloox::Tag* address = PeerRequest(*pingIq, "pingHttpServer")->findChild("serverAddr");
  ASSERT_NE(address, nullptr) << ping;
  ASSERT_TRUE(Fetch(address->cdata())) << address->cdata();
  bob.SendRaw("<iq type='result' id='" + pingIq->findAttribute("id") + "' to='" + aliceJid +
              "'/>");

  // The offer itself.
  const std::string offer = bob.WaitForStanza(
      [](const gloox::Tag& t) { return PeerRequest(t, "sendOnlineFile") != nullptr; }, 15000);
  ASSERT_FALSE(offer.empty()) << alice.Output();
  std::unique_ptr<gloox::Tag> offerIq = XmppTestPeer::Parse(offer);
  const std::string ns = offerIq->findChild("wyExtension")->findAttribute("xmlns");
  const gloox::Tag* file = PeerRequest(*offerIq, "sendOnlineFile")->findChild("file");
  ASSERT_NE(file, nullptr) << offer;
  const std::string id = file->findAttribute("id");
  EXPECT_EQ(OfferLineField(alice.WaitForLine("online send: id="), "id"), id) << alice.Output();

  if (c.withdrawnFirst) {
    const std::string cancel = bob.SendIq("set", aliceJid,
                                          "<wyExtension xmlns='" + ns + "'><cancelOnlineFile><fileId>" +
                                              id + "</fileId></cancelOnlineFile></wyExtension>");
    EXPECT_FALSE(bob.WaitForIqAnswer(cancel, 15000).empty());
    EXPECT_FALSE(alice.WaitForLine("transfer result: id=" + id).empty()) << alice.Output();
  }
  for (const std::string& error : c.errors)
    bob.SendRaw("<iq type='error' id='" + offerIq->findAttribute("id") + "' to='" + aliceJid +
                "'>" + error + "</iq>");

  const std::string result = alice.WaitForLine("transfer result: id=" + id, silent ? 40000 : 15000);
  ASSERT_FALSE(result.empty()) << "the sender's transfer did not end\n"
                               << alice.Output() << "\nbob:\n" << Joined(bob.Received());
  EXPECT_EQ(OfferLineField(result, "result"), std::to_string(c.result)) << alice.Output();
  EXPECT_FALSE(alice.WaitForLine("transfer stage: id=" + id + " stage=8").empty());

  // A later offer of bob's, shown once the program has handled all the answers before it.
  const std::string marker = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  bob.SendIq("set", aliceJid,
             "<wyExtension xmlns='" + ns + "'><sendOnlineFile><file id='" + marker +
                 "' name='later.txt' size='1' createTime='2026-01-01T00:00:00.000'/>"
                 "<transfer type='http' addr='http://127.0.0.1:9/later.txt'/></sendOnlineFile>"
                 "</wyExtension>");
  EXPECT_FALSE(alice.WaitForLine("online offer: id=" + marker).empty()) << alice.Output();
  EXPECT_EQ(alice.Count("transfer result: id=" + id), 1) << alice.Output();
  EXPECT_EQ(alice.Count("transfer stage: id=" + id + " stage=8"), 1) << alice.Output();
}

const std::string kUnavailable = Error("cancel", "service-unavailable");

INSTANTIATE_TEST_SUITE_P(
    Answers, OnlineOfferAnswerE2eTest,
    ::testing::Values(
        OfferAnswerCase{"ServiceUnavailable", {kUnavailable}, false, 2},
        OfferAnswerCase{"ItemNotFound", {Error("cancel", "item-not-found")}, false, 2},
        OfferAnswerCase{"RecipientUnavailable", {Error("wait", "recipient-unavailable")}, false,
                        2},
        OfferAnswerCase{"UndefinedConditionWithText",
                        {"<error type='cancel'><undefined-condition xmlns='" + std::string(kStanzas) +
                         "'/><text xmlns='" + kStanzas + "'>busy</text></error>"},
                        false, 2},
        OfferAnswerCase{"ErrorTwice", {kUnavailable, Error("cancel", "item-not-found")}, false, 2},
        // Withdrawn by the peer: it ended as withdrawn, and the error changes nothing.
        OfferAnswerCase{"ErrorAfterWithdrawal", {kUnavailable}, true, 4},
        OfferAnswerCase{"NoAnswer", {}, false, 2}),
    CaseName());

}  // namespace
