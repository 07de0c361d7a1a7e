// The limits a datagram must keep before liblinphone may read it, and the peers whose
// datagrams are taken.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/sip/SipDatagramGuard.h"
#include "tests/support/CaseName.h"

namespace {

using WY::SipDatagramLimits;
using WY::SipDatagramWithinLimits;
using WY::SipPeerSet;

std::string Invite(const std::string& displayName, const std::string& extraHeaders = "",
                   const std::string& body = "") {
  return "INVITE sip:13800000002@127.0.0.1:5060 SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-1\r\n"
         "From: \"" +
         displayName +
         "\" <sip:13800000001@127.0.0.5>;tag=1\r\n"
         "To: <sip:13800000002@127.0.0.5>\r\n"
         "Call-ID: abc@127.0.0.5\r\n"
         "CSeq: 1 INVITE\r\n" +
         extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A header line of exactly `length` bytes without its line end.
std::string HeaderOf(size_t length) {
  const std::string name = "Subject: ";
  return name + std::string(length - name.size(), 's') + "\r\n";
}

// A registrar's 200 OK to a REGISTER listing `bindings` contacts of the account on one
// Contact header, `between` after each comma.
std::string RegisterOk(int bindings, const std::string& between) {
  std::string contact;
  for (int i = 0; i < bindings; ++i) {
    if (i > 0) contact += "," + between;
    contact +=
        "<sip:13800000001@127.0.0.1:" + std::to_string(40000 + i) +
        ";transport=udp>;expires=3600;+sip.instance=\"<urn:uuid:" + std::to_string(10000000 + i) +
        "-1111-2222-3333-444455556666>\"";
  }
  return "SIP/2.0 200 OK\r\n"
         "Via: SIP/2.0/UDP 127.0.0.1:40000;branch=z9hG4bK-1;rport=40000\r\n"
         "From: <sip:13800000001@127.0.0.1>;tag=1\r\n"
         "To: <sip:13800000001@127.0.0.1>;tag=2\r\n"
         "Call-ID: reg-1\r\n"
         "CSeq: 2 REGISTER\r\n"
         "Contact: " +
         contact +
         "\r\n"
         "Content-Length: 0\r\n\r\n";
}

// `length` characters of "a,a,a...".
std::string Commas(size_t length) {
  std::string out;
  while (out.size() < length) out += out.size() % 2 ? ',' : 'a';
  return out;
}

struct LimitCase {
  const char* name;
  std::string datagram;
  bool taken;
};

TEST(SipDatagramGuardTest, Limits_TakeOrdinaryMessagesAndRefuseOverLongParts) {
  std::string manyHeaders, tooManyHeaders;
  for (int i = 0; i < 94; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
  tooManyHeaders = manyHeaders + "X-One: more\r\n";
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=audio 7078 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n";
  const LimitCase cases[] = {
      {"ordinary invite", Invite("Alice 王", "Content-Type: application/sdp\r\n", sdp), true},
      {"keep-alive", "\r\n\r\n", true},
      {"empty", "", true},
      {"display name of 2000", Invite(std::string(2000, 'A')), false},
      {"display name of 1015", Invite(std::string(1015, 'A')), false},
      {"header of the limit", Invite("a", HeaderOf(SipDatagramLimits::kMaxLine)), true},
      {"header over the limit", Invite("a", HeaderOf(SipDatagramLimits::kMaxLine + 1)), false},
      {"folded header over the limit",
       Invite("a", "Subject: " + std::string(600, 's') + "\r\n " + std::string(600, 't') + "\r\n"),
       false},
      {"folded header within", Invite("a", "Subject: short\r\n\tcontinued\r\n"), true},
      {"header over the limit with bare LF",
       "INVITE sip:x SIP/2.0\nSubject: " + std::string(1200, 's') + "\n\n", false},
      {"start line over the limit",
       "INVITE sip:" + std::string(1100, 'u') + "@h SIP/2.0\r\nCSeq: 1 INVITE\r\n\r\n", false},
      {"100 headers", Invite("a", manyHeaders), true},
      {"101 headers", Invite("a", tooManyHeaders), false},
      {"body line over the limit",
       Invite("a", "Content-Type: application/sdp\r\n", "v=0\r\na=" + std::string(1200, 'x') + "\r\n"),
       false},
      // A registrar answers with every binding of the account on one Contact line.
      {"registrar's Contact of 60 bindings", RegisterOk(60, ""), true},
      {"Contact of bindings on folded lines", RegisterOk(8, "\r\n\t"), true},
      {"Contact binding over the limit",
       Invite("a", "Contact: <sip:a@h>, \"" + std::string(1015, 'N') + "\" <sip:b@h>\r\n"), false},
      {"compact Contact binding over the limit",
       Invite("a", "m: <sip:a@h;x=" + std::string(1001, 'p') + ">\r\n"), false},
      // Commas inside a quoted name or a URI do not part values.
      {"commas inside a quoted name",
       Invite("a", "Contact: \"" + Commas(1100) + "\" <sip:b@h>\r\n"), false},
      {"commas inside a URI", Invite("a", "Contact: <sip:b@h;x=" + Commas(1100) + ">\r\n"), false},
      {"escaped quote inside a quoted name",
       Invite("a", "Contact: \"a\\\", " + std::string(1000, 'N') + "\" <sip:b@h>\r\n"), false},
      // Other headers keep the line limit, commas or not.
      {"Subject of commas over the limit", Invite("a", "Subject: " + Commas(1100) + "\r\n"), false},
      {"datagram over the limit",
       Invite("a", "Content-Type: text/plain\r\n",
              [] {
                std::string body;
                while (body.size() <= SipDatagramLimits::kMaxDatagram) body += std::string(80, 'b') + "\r\n";
                return body;
              }()),
       false},
  };
  for (const LimitCase& c : cases)
    EXPECT_EQ(SipDatagramWithinLimits(c.datagram), c.taken) << c.name;
}

sockaddr_in From(const char* address, int port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &out.sin_addr);
  return out;
}

TEST(SipDatagramGuardTest, Peers_AreTheNamedAddressesAndPortsOnly) {
  SipPeerSet peers;
  EXPECT_TRUE(peers.Empty());
  EXPECT_FALSE(peers.Contains(From("127.0.0.5", 5060)));  // none yet: nothing is taken
  ASSERT_TRUE(peers.Add("Sip:127.0.0.5:5070"));
  ASSERT_TRUE(peers.Add("sip:user@127.0.0.6;transport=udp"));
  ASSERT_TRUE(peers.Add("127.0.0.7"));
  EXPECT_FALSE(peers.Add("127.0.0.8:notaport"));
  EXPECT_FALSE(peers.Add(""));
  EXPECT_TRUE(peers.Contains(From("127.0.0.5", 5070)));
  EXPECT_FALSE(peers.Contains(From("127.0.0.5", 5060)));
  EXPECT_TRUE(peers.Contains(From("127.0.0.6", 5060)));
  EXPECT_TRUE(peers.Contains(From("127.0.0.7", 5060)));
  EXPECT_FALSE(peers.Contains(From("127.0.0.7", 5061)));
  EXPECT_FALSE(peers.Contains(From("127.0.0.8", 5060)));
  EXPECT_FALSE(peers.Contains(From("127.0.0.9", 5060)));
  peers.Clear();
  EXPECT_FALSE(peers.Contains(From("127.0.0.5", 5070)));
}

TEST(SipDatagramGuardTest, Split_ReadsHostAndPortOfEveryForm) {
  struct SplitCase {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  const SplitCase cases[] = {
      {"Sip:10.0.0.1:5080", true, "10.0.0.1", 5080},
      {"SIP:sbc.example.com", true, "sbc.example.com", 5060},
      {"sip:100@10.0.0.2:5062;transport=udp", true, "10.0.0.2", 5062},
      {"10.0.0.3", true, "10.0.0.3", 5060},
      {"10.0.0.4:0", false, "", 0},
      {"10.0.0.4:70000", false, "", 0},
      {"sip:", false, "", 0},
  };
  for (const SplitCase& c : cases) {
    std::string host;
    uint16_t port = 0;
    EXPECT_EQ(SipPeerSet::Split(c.text, host, port), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

}  // namespace

namespace {

// A request that opens a dialog (no tag in its To) names its Call-ID, whatever the
// header names' case or form; a response, a request inside a dialog, or one without
// a To or Call-ID names none.
TEST(SipDatagramGuardTest, NewRequestCallId_OfRequestsOutsideADialogOnly) {
  struct CallIdCase {
    const char* name;
    std::string datagram;
    std::string callId;
  };
  auto request = [](const std::string& to, const std::string& callIdLine) {
    return "INVITE sip:13800000002@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-1\r\n"
           "From: <sip:13800000001@127.0.0.5>;tag=1\r\n" +
           to + "\r\n" + callIdLine + "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
  };
  const CallIdCase cases[] = {
      {"Invite", request("To: <sip:13800000002@127.0.0.5>", "Call-ID: abc@h"), "abc@h"},
      {"CompactForms", request("t: <sip:13800000002@127.0.0.5>", "i:  abc@h  "), "abc@h"},
      {"LowerCaseNames", request("to: <sip:b@h>", "call-id: abc@h"), "abc@h"},
      {"TagInTheDisplayName", request("To: \"x;tag=1\" <sip:b@h>", "Call-ID: abc@h"), "abc@h"},
      {"TagInTheUri", request("To: <sip:b@h;tag=1>", "Call-ID: abc@h"), "abc@h"},
      {"InsideADialog", request("To: <sip:b@h>;tag=9", "Call-ID: abc@h"), ""},
      {"TagOnAFoldedLine", request("To: <sip:b@h>\r\n ;tag=9", "Call-ID: abc@h"), ""},
      {"TagWithoutAngleBrackets", request("To: sip:b@h;TAG=9", "Call-ID: abc@h"), ""},
      {"NoTo", request("Subject: x", "Call-ID: abc@h"), ""},
      {"NoCallId", request("To: <sip:b@h>", "Subject: x"), ""},
      {"Response",
       "SIP/2.0 180 Ringing\r\nTo: <sip:b@h>\r\nCall-ID: abc@h\r\nContent-Length: 0\r\n\r\n", ""},
      {"CallIdInTheBody", request("To: <sip:b@h>", "Subject: x") + "Call-ID: abc@h\r\n", ""},
      {"Empty", "", ""},
  };
  for (const CallIdCase& c : cases)
    EXPECT_EQ(std::string(WY::SipNewRequestCallId(c.datagram)), c.callId) << c.name;
}

}  // namespace

namespace {

// The far end's change of a session (an INVITE or UPDATE inside a dialog) names its
// Call-ID; a new call, any other request in the dialog, or a response names none.
TEST(SipDatagramGuardTest, SessionChangeCallId_OfReInvitesAndUpdatesOnly) {
  struct ChangeCase {
    const char* name;
    std::string datagram;
    std::string callId;
  };
  auto request = [](const std::string& method, const std::string& to) {
    return method +
           " sip:13800000002@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-1\r\n"
           "From: <sip:13800000001@127.0.0.5>;tag=1\r\n" +
           to + "\r\nCall-ID: abc@h\r\nCSeq: 2 " + method + "\r\nContent-Length: 0\r\n\r\n";
  };
  const ChangeCase cases[] = {
      {"ReInvite", request("INVITE", "To: <sip:b@h>;tag=9"), "abc@h"},
      {"Update", request("UPDATE", "To: <sip:b@h>;tag=9"), "abc@h"},
      {"TagOnAFoldedLine", request("INVITE", "To: <sip:b@h>\r\n ;tag=9"), "abc@h"},
      {"CompactTo", request("INVITE", "t: sip:b@h;tag=9"), "abc@h"},
      {"NewCall", request("INVITE", "To: <sip:b@h>"), ""},
      {"TagInTheDisplayNameOnly", request("INVITE", "To: \"x;tag=1\" <sip:b@h>"), ""},
      {"Bye", request("BYE", "To: <sip:b@h>;tag=9"), ""},
      {"Ack", request("ACK", "To: <sip:b@h>;tag=9"), ""},
      {"LowerCaseMethod", request("invite", "To: <sip:b@h>;tag=9"), ""},
      {"Response",
       "SIP/2.0 200 OK\r\nTo: <sip:b@h>;tag=9\r\nCall-ID: abc@h\r\nCSeq: 2 INVITE\r\n\r\n", ""},
      {"Empty", "", ""},
  };
  for (const ChangeCase& c : cases)
    EXPECT_EQ(std::string(WY::SipSessionChangeCallId(c.datagram)), c.callId) << c.name;
}

}  // namespace

namespace {

// A new INVITE carrying the Call-ID of one of the agent's own calls, written the ways a
// parser of SIP still reads as the same request: the guard must name that Call-ID (so the
// datagram is dropped), and an in-dialog request (its To tagged) must still name none.
struct HostileCallIdCase {
  const char* name;
  std::string to;          // the To header line(s), without the last line end
  std::string callIdLine;  // the Call-ID header line(s), without the last line end
  std::string callId;      // what the guard must name
};

std::string HostileInvite(const HostileCallIdCase& c) {
  return "INVITE sip:13800000002@127.0.0.1 SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-1\r\n"
         "From: <sip:13800000001@127.0.0.5>;tag=1\r\n" +
         c.to + "\r\n" + c.callIdLine + "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
}

const std::string kLongCallId = std::string(100000, 'c') + "@h";

const HostileCallIdCase kHostileCallIds[] = {
    {"AngleBracketInsideAQuotedDisplayName", "To: \"a>;tag=1\" <sip:b@h>", "Call-ID: own@h",
     "own@h"},
    {"QuotedBackslashQuoteThenTag", "To: \"a\\\">;tag=1\" <sip:b@h>", "Call-ID: own@h", "own@h"},
    {"FoldedCallId", "To: <sip:b@h>", "Call-ID:\r\n own@h", "own@h"},
    {"FoldedCompactCallId", "t: <sip:b@h>", "i:\r\n\town@h", "own@h"},
    {"FoldedToWithoutTag", "To:\r\n <sip:b@h>", "Call-ID: own@h", "own@h"},
    {"HundredThousandCharacterCallId", "To: <sip:b@h>", "Call-ID: " + kLongCallId, kLongCallId},
    {"ReInviteFromTheCallee", "To: <sip:13800000001@h>;tag=abc", "Call-ID: own@h", ""},
    {"ReInviteTagAfterAQuotedName", "To: \"x>y\" <sip:b@h>;tag=abc", "Call-ID: own@h", ""},
    {"ReInviteCompactTaggedTo", "t: sip:b@h ; tag = abc", "i: own@h", ""},
};

class SipHostileCallIdTest : public ::testing::TestWithParam<HostileCallIdCase> {};

TEST_P(SipHostileCallIdTest, NewRequestCallId_NamesTheCallIdOfANewRequestOnly) {
  const HostileCallIdCase& c = GetParam();
  EXPECT_EQ(std::string(WY::SipNewRequestCallId(HostileInvite(c))), c.callId);
}

INSTANTIATE_TEST_SUITE_P(Hostile, SipHostileCallIdTest, ::testing::ValuesIn(kHostileCallIds),
                         CaseName());

}  // namespace
