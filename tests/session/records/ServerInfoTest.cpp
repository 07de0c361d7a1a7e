/*
 * Checks how server lists given as text become host and port entries. ParseXmppServers reads pairs
 * from one text and also sets the current server, while SetServers joins a list of hosts with a
 * separate list of ports. Both replace the entries from an earlier call. TextToInt is tested for
 * the number rules that C's atoi is known for.
 */
#include <gtest/gtest.h>

#include <vector>

#include "session/records/ServerInfo.h"
#include "tests/support/CaseName.h"

namespace {

struct ServerInfoParseCase {
  const char16_t* text;
  std::vector<std::pair<std::u16string, int>> entries;
};

class ParseXmppServersTest : public ::testing::TestWithParam<ServerInfoParseCase> {};

TEST_P(ParseXmppServersTest, Entries) {
  ServerInfo info;
  info.XmppServers.push_back({u"old", 1});
  info.ParseXmppServers(GetParam().text);
  std::vector<std::pair<std::u16string, int>> got;
  for (const ServerEntry& e : info.XmppServers) got.emplace_back(e.Host.str(), e.Port);
  EXPECT_EQ(got, GetParam().entries);
}

// A missing port becomes 5222, a port that is not a number becomes 0, and a third field is
// ignored. Reading stops at the first empty host: "a:1;;b:2" yields only a, and ":5223;b" yields
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseXmppServersTest,
    ::testing::Values(
        ServerInfoParseCase{u"a.example.org:5223;b.example.org",
                            {{u"a.example.org", 5223}, {u"b.example.org", 5222}}},
        ServerInfoParseCase{u"10.0.0.1", {{u"10.0.0.1", 5222}}}, ServerInfoParseCase{u";a:1", {}},
        ServerInfoParseCase{u"", {}}, ServerInfoParseCase{u"a:1;;b:2", {{u"a", 1}}},
        ServerInfoParseCase{u"a:1;", {{u"a", 1}}}, ServerInfoParseCase{u"a:x", {{u"a", 0}}},
        ServerInfoParseCase{u"a:5223:9", {{u"a", 5223}}}, ServerInfoParseCase{u":5223;b", {}}),
    CaseName());

TEST(ServerInfo, ParseXmppServers_FirstEntryBecomesCurrent) {
  ServerInfo info;
  info.ParseXmppServers(u"a:5223;b");
  EXPECT_EQ(info.CurrentServerAddr, u"a");
  EXPECT_EQ(info.CurrentServerPort, 5223);
}

TEST(ServerInfo, ParseXmppServers_EmptyFirstHostKeepsCurrent) {
  ServerInfo info;
  info.CurrentServerAddr = u"kept";
  info.CurrentServerPort = 7;
  // With no entry read, there is nothing to make current, so the old address and port remain.
  info.ParseXmppServers(u";a:1");
  EXPECT_TRUE(info.XmppServers.empty());
  EXPECT_EQ(info.CurrentServerAddr, u"kept");
  EXPECT_EQ(info.CurrentServerPort, 7);
}

TEST(ServerInfo, SetServers_PairsAsFarAsBothGo) {
  ServerInfo info;
  info.SipServers.push_back({u"old", 1});
  // h3 has no port to go with it and is dropped, not given a default.
  info.SetServers(u"h1;h2;h3", u"5060;5061");
  ASSERT_EQ(info.SipServers.size(), 2u);
  EXPECT_EQ(info.SipServers[0].Host, u"h1");
  EXPECT_EQ(info.SipServers[0].Port, 5060);
  EXPECT_EQ(info.SipServers[1].Host, u"h2");
  EXPECT_EQ(info.SipServers[1].Port, 5061);
  info.SetServers(u"", u"");
  EXPECT_TRUE(info.SipServers.empty());
}

TEST(TextToInt, AtoiRules) {
  EXPECT_EQ(TextToInt(u"  42abc"), 42);
  EXPECT_EQ(TextToInt(u"-5"), -5);
  EXPECT_EQ(TextToInt(u"abc"), 0);
  EXPECT_EQ(TextToInt(u""), 0);
  EXPECT_EQ(TextToInt(u"99999999999999999999"), 2147483647);
  // Out-of-range numbers stop at the limits of int. The lowest is written as a subtraction because
  // 2147483648 by itself does not fit an int.
  EXPECT_EQ(TextToInt(u"-99999999999999999999"), -2147483647 - 1);
}

}  // namespace
