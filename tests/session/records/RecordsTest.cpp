// The small shared records: chat rooms, public accounts, conferences, transfers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "FakeSession.h"
#include "session/records/CallStateInfo.h"
#include "session/records/ConfInfo.h"
#include "session/records/DepartmentNode.h"
#include "session/records/GroupInfo.h"
#include "session/records/PublicAccountInfo.h"
#include "session/records/ScheduleItem.h"
#include "session/records/TenementInfo.h"
#include "session/records/TransferItem.h"

namespace {

TEST(GroupInfo, MembersExactComparison) {
  GroupInfo room;
  room.Members = {u"a@d", u"b@d", u"a@d"};
  EXPECT_EQ(room.HasMember(u"b@d"), 1);
  EXPECT_EQ(room.HasMember(u"B@d"), 0);
  // One call removes one entry, the first match: a, b, a becomes b, a. A duplicate therefore
  // remains a member until it is removed as well. The result is 1 when something was removed and 0
  // when nothing matched.
  EXPECT_EQ(room.RemoveMember(u"a@d"), 1);
  EXPECT_EQ(room.Members, (std::vector<CString>{u"b@d", u"a@d"}));
  EXPECT_EQ(room.RemoveMember(u"c@d"), 0);
  EXPECT_EQ(room.CanExit, 0);
  EXPECT_EQ(room.CreateDate, 0);
}

// Builds the Jid from type and head, so the sorted order can be read from the Jids alone. An empty
// head leaves PyHead without entries instead of adding an empty one.
PublicAccountInfo Account(const char16_t* type, const char16_t* pyHead) {
  PublicAccountInfo a;
  a.Type = type;
  if (*pyHead) a.PyHead.push_back(pyHead);
  a.Jid = CString(type) + u"-" + pyHead;
  return a;
}

// The type ranks first: "system", then "company", then the rest as one group. Inside a group the
// pinyin head decides, and an account without a head comes first. "other-a" precedes "news-c"
// because those two types share a rank and only the heads "a" and "c" are compared.
TEST(PublicAccountLess, SystemThenCompanyThenOthersByPinyin) {
  std::vector<PublicAccountInfo> list = {
      Account(u"company", u"b"), Account(u"other", u"a"), Account(u"system", u"z"),
      Account(u"company", u"a"), Account(u"system", u""), Account(u"news", u"c"),
  };
  std::sort(list.begin(), list.end(), PublicAccountLess);
  std::vector<CString> jids;
  for (const auto& a : list) jids.push_back(a.Jid);
  EXPECT_EQ(jids, (std::vector<CString>{u"system-", u"system-z", u"company-a", u"company-b",
                                        u"other-a", u"news-c"}));
}

// Unknown types used to compare equal to both "system" and "company", which is
// not an order std::sort can work with; many shuffled lists must sort cleanly.
TEST(PublicAccountLess, IsAStrictWeakOrder) {
  std::vector<PublicAccountInfo> list;
  const char16_t* types[] = {u"system", u"company", u"x", u"y"};
  const char16_t* heads[] = {u"a", u"b", u"c", u""};
  // i % 4 picks the type and (i / 4) % 4 the head, so 64 accounts give 16 combinations, four times
  // each. For example, i = 5 gives "company" with "b". The repeats make sure that equal elements
  // are compared too.
  for (int i = 0; i < 64; ++i) list.push_back(Account(types[i % 4], heads[(i / 4) % 4]));
  // A fixed seed makes a failing order repeatable.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(list.begin(), list.end(), rng);
    std::sort(list.begin(), list.end(), PublicAccountLess);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), PublicAccountLess));
    for (const auto& a : list) {
      for (const auto& b : list) {
        // The pairs include each account with itself, so this also checks that no account is less
        // than itself.
        EXPECT_FALSE(PublicAccountLess(a, b) && PublicAccountLess(b, a));
      }
    }
  }
}

TEST(PublicAccountInfo, AdminLists) {
  PublicAccountInfo a;
  a.Admins = {u"x@d", u"y@d"};
  a.SupportAssociates = {u"s@d"};
  EXPECT_TRUE(a.IsAdmin(u"y@d"));
  // The two roles are separate lists: a support associate is not an admin, and removing from one
  // list leaves the other alone.
  EXPECT_FALSE(a.IsAdmin(u"s@d"));
  EXPECT_TRUE(a.IsSupportAssociate(u"s@d"));
  EXPECT_TRUE(a.RemoveAdmin(u"x@d"));
  EXPECT_FALSE(a.RemoveAdmin(u"x@d"));
  EXPECT_TRUE(a.RemoveSupportAssociate(u"s@d"));
  EXPECT_TRUE(a.SupportAssociates.empty());
}

TEST(ConfInfo, DefaultsAndMembers) {
  ConfInfo conf;
  EXPECT_EQ(conf.Subject, u"未命名会议");
  EXPECT_EQ(conf.Duration, 30);
  EXPECT_EQ(ConfMember().State, 1);
  EXPECT_EQ(ConfMember().Role, 0);

  ConfMember chair;
  chair.SipAccount = u"8001";
  chair.CallNumber = u"13800000001";
  ConfMember other;
  other.SipAccount = u"8002";
  other.CallNumber = u"13800000002";
  conf.AddMember(chair);
  conf.AddMember(other);
  ConfMember replacement = other;
  replacement.Name = u"new";
  conf.AddMember(replacement);  // an existing key keeps its member
  ASSERT_NE(conf.FindMember(u"13800000002"), nullptr);
  // The first member with this number had no name, so an empty name shows that the second
  // AddMember did not overwrite it.
  EXPECT_EQ(conf.FindMember(u"13800000002")->Name, u"");
  EXPECT_EQ(conf.FindMember(u"nobody"), nullptr);

  EXPECT_EQ(conf.GetMemberValue(u"8001"), 0);  // no chairman number yet
  conf.ChairmanNumber = u"13800000001";
  // The argument is a SIP account but ChairmanNumber is a call number. The member links them: 8001
  // has the call number 13800000001, which equals the chairman's, so the value is 1.
  EXPECT_EQ(conf.GetMemberValue(u"8001"), 1);
  EXPECT_EQ(conf.GetMemberValue(u"8002"), 0);
}

TEST(TransferItem, DefaultsAndPeers) {
  TransferItem t;
  EXPECT_EQ(t.RetryCount, 1);
  EXPECT_EQ(t.Direction, 0);
  EXPECT_EQ(t.Size, 0);
  t.Sender = u"me@d/uc";
  t.Receiver = u"peer@d";
  // The own jid is compared with the bare part of Sender: "me@d/uc" is "me@d", so the peer is the
  // receiver. For a different own jid the peer is the sender, returned with its resource.
  EXPECT_EQ(t.GetPeerJid(u"me@d"), u"peer@d");
  EXPECT_EQ(t.GetPeerJid(u"other@d"), u"me@d/uc");
  EXPECT_EQ(t.GetSessionJid(u"me@d"), u"peer@d");
  // A group id takes precedence over the peer, so a transfer in a room belongs to the room's
  // session.
  t.GroupId = u"room@riduzezezozo.d";
  EXPECT_EQ(t.GetSessionJid(u"me@d"), u"room@riduzezezozo.d");

  FakeSession session;
  // The overloads without an argument take the own jid from the current login, which the fake
  // session supplies here.
  session.login.BareJid = u"me@d";
  t.GroupId.Empty();
  EXPECT_EQ(t.GetPeerJid(), u"peer@d");
  EXPECT_EQ(t.GetSessionJid(), u"peer@d");

  TransferItem copy;
  // The target comes first and the source second.
  TransferItem::Assign(copy, t);
  EXPECT_EQ(copy.Sender, t.Sender);
  EXPECT_EQ(copy.CreateDate.timestamp(), t.CreateDate.timestamp());
}

TEST(TransferItem, DirectionFromStored) {
  // A stored direction other than 0 is kept, even where the sender is the own jid. 0 means it has
  // to be worked out: 1 if the sender's bare jid is the own one, else 2.
  EXPECT_EQ(TransferItem::DirectionFromStored(2, u"me@d/uc", u"me@d"), 2);
  EXPECT_EQ(TransferItem::DirectionFromStored(0, u"me@d/uc", u"me@d"), 1);
  EXPECT_EQ(TransferItem::DirectionFromStored(0, u"peer@d", u"me@d"), 2);
}

TEST(PlainRecords, Defaults) {
  EXPECT_EQ(TenementInfo().Valid, 0);
  EXPECT_EQ(TenementInfo().IsVoiceGatewayEnabled, 0);
  EXPECT_EQ(DepartmentNode().MemberCount, 0);
  EXPECT_EQ(ScheduleItem().RemindType, 0);
  EXPECT_EQ(CallStateInfo().StartTime, 0);
}

}  // namespace
