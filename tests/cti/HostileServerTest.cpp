// The session against a CTI server that does not play by the rules, on loopback:
// malformed and over-long frames, unknown codes, repeated and unasked-for answers,
// quotes and separators in fields, a frame cut by the link's end, and a new login
// while the old link still has answers on the way. After each attack a plain answer
// must still arrive, and nothing but what is listed may reach the listener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cti/VmtCti.h"
#include "tests/cti/RawPeer.h"
#include "tests/cti/RecordingListener.h"
#include "tests/support/CaseName.h"

namespace {

std::string HostileAck(int seq, int mainCode, int subCode, const std::string& body, int kind = 1) {
  return RawPeer::Stuff(RawPeer::Payload(kind, seq, mainCode, subCode, body));
}

// The plain answer sent after every attack.
const std::string& HostileSentinel() {
  static const std::string s = HostileAck(777, 1, 3, std::string(1, '\0'));
  return s;
}

std::string HostilePhoneMessage() {
  std::string body(48 + 48 + 512, '\0');
  const std::string from = "\"'<b>x</b>;,|&amp;\t";
  body.replace(0, from.size(), from);
  body.replace(48, 4, "8001");
  for (size_t i = 96; i < body.size(); ++i) body[i] = "\"';,<>&|"[i % 8];  // no terminator
  return body;
}

struct HostileCase {
  const char* name;
  std::string wire;
  std::vector<std::string> events;  // what the listener gets before the plain answer
};

std::vector<HostileCase> HostileCases() {
  const std::string cut = HostileAck(1, 1, 3, std::string(1, '\0'));
  return {
      {"EmptyFrame", "\xE9\xEA", {}},
      {"ShorterThanTheHeads", RawPeer::Stuff(std::string(40, 'x')), {}},
      {"LoneEndAndBytesOutsideFrames", std::string("\xEA\x01\x02junk\xEA", 8), {}},
      {"FrameCutByTheNextStart", cut.substr(0, 30), {}},
      {"Overlong100000Bytes", "\xE9" + std::string(100000, 'A') + "\xEA", {}},
      {"Overlong100000Escapes", "\xE9" + std::string(100000, '\xE8') + "\xEA", {}},
      {"OnlyEscapes", "\xE9" + std::string(100, '\xE8') + "\xEA", {}},
      {"UnknownKindMainAndSub",
       HostileAck(1, 1, 3, std::string(1, '\0'), 3) + HostileAck(1, 1, 3, std::string(1, '\0'), 255) + HostileAck(1, 19, 1, "x") +
           HostileAck(1, 200, 1, "x") + HostileAck(1, 1, 200, "x") + HostileAck(1, 1, 0xFF, "x", 2) + HostileAck(1, 1, 0x7F, "x", 2),
       {}},
      {"SameAnswerTwiceInOneWrite", cut + cut, {"OnEndCallAck", "OnEndCallAck"}},
      {"AnswerToARequestNeverMade", HostileAck(4242, 1, 2, std::string(5, '\x01')), {"OnMakeCallAck"}},
      {"QuotesAndSeparatorsInFields", RawPeer::Stuff(RawPeer::Payload(2, 0, 1, 0x89, HostilePhoneMessage())),
       {"OnPhoneMessageNty"}},
  };
}

class HostileLink : public ::testing::Test {
 protected:
  void SetUp() override {
    cti.RegisterListener(&listener);
    cti.SetRemoteAddr("127.0.0.1", peer.Port());
    ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", "pw", 5));
    ASSERT_TRUE(peer.Accept());
    ASSERT_EQ(peer.ReadFrames(1).size(), 1u);
  }
  void TearDown() override { cti.RegisterListener(nullptr); }
  RawPeer peer;
  RecordingListener listener;
  WY::VmtCti cti;
};

class HostileServer : public HostileLink, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileServer, NothingButTheListedEventsAndThePlainAnswerStillComes) {
  const HostileCase& c = GetParam();
  peer.Write(c.wire + HostileSentinel());
  ASSERT_TRUE(listener.WaitFor("OnEndCallAck", 1 + (c.name == std::string("SameAnswerTwiceInOneWrite") ? 2 : 0)))
      << "the plain answer after the attack did not come";
  std::vector<std::string> names;
  for (const auto& e : listener.Events()) names.push_back(e.name);
  std::vector<std::string> expected = c.events;
  expected.push_back("OnEndCallAck");
  EXPECT_EQ(names, expected);
  const auto events = listener.Events();
  EXPECT_EQ(events.back().seq, 777);
  if (c.events == std::vector<std::string>{"OnMakeCallAck"}) {
    EXPECT_EQ(events[0].seq, 4242);
  }
  if (c.events == std::vector<std::string>{"OnPhoneMessageNty"}) {
    EXPECT_EQ(events[0].record, HostilePhoneMessage());  // byte for byte, nothing read past it
  }
  EXPECT_TRUE(cti.User() == "8001");
  EXPECT_EQ(listener.Count("OnLinkLost"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileServer, ::testing::ValuesIn(HostileCases()), CaseName());

// A frame cut half-way by the end of the link is never delivered; the loss is
// reported once.
TEST_F(HostileLink, FrameCutByTheLinkEnd_NotDeliveredAndLossReportedOnce) {
  const std::string frame = HostileAck(9, 1, 3, std::string(1, '\0'));
  peer.Write(frame.substr(0, frame.size() / 2));
  peer.Close();
  ASSERT_TRUE(listener.WaitFor("OnLinkLost"));
  cti.Logout("8001");
  EXPECT_EQ(listener.Count("OnLinkLost"), 1u);
  EXPECT_EQ(listener.Count("OnEndCallAck"), 0u);
}

// A new login while the old link still has answers on the way: the old link is
// reported lost once, the new one logs in, and answers on it are delivered.
TEST_F(HostileLink, LoginAgainWhileAnswersArePending_OldLinkLostOnceNewOneWorks) {
  WY::EndCallReq req{};
  WY::BoundedCopy(req.user, "8001");
  for (unsigned short seq = 1; seq <= 5; ++seq) cti.EndCall(seq, req);
  ASSERT_EQ(peer.ReadFrames(6).size(), 6u);
  RawPeer second;
  cti.SetRemoteAddr("127.0.0.1", second.Port());
  ASSERT_TRUE(cti.Login(WY::VmtLoginNormal, "8001", "pw", 5));
  ASSERT_TRUE(listener.WaitFor("OnLinkLost"));
  ASSERT_TRUE(second.Accept());
  ASSERT_EQ(second.ReadFrames(1).size(), 1u);
  second.Write(HostileAck(3, 1, 3, std::string(1, '\0')) + HostileSentinel());
  ASSERT_TRUE(listener.WaitFor("OnEndCallAck", 2));
  EXPECT_EQ(listener.Count("OnLinkLost"), 1u);
  EXPECT_EQ(listener.Events().back().seq, 777);
}

}  // namespace
