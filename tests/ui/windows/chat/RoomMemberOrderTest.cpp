// The order of a room's members in its side panel, without any window.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/base/TextConv.h"
#include "ui/windows/chat/RoomMemberOrder.h"

namespace {

std::vector<std::string> Names(const std::vector<CString>& jids) {
  std::vector<std::string> out;
  for (const CString& jid : jids) out.push_back(CStringToUtf8(jid));
  return out;
}

std::vector<CString> Jids(std::initializer_list<const char16_t*> list) {
  return std::vector<CString>(list.begin(), list.end());
}

struct World {
  std::set<CString> online;
  std::map<CString, CString> pinyin;
  RoomMemberOrder order{[this](const CString& jid) { return online.count(jid) != 0; },
                        [this](const CString& jid) {
                          CString key = pinyin.count(jid) ? pinyin.at(jid) : CString();
                          key.MakeLower();
                          return key + jid;
                        }};
};

TEST(RoomMemberOrder, AdminFirstThenOnlineThenOfflineEachByKey) {
  struct Case {
    const char* what;
    const char16_t* admin;
    std::vector<CString> members;
    std::vector<CString> online;
    std::vector<std::string> expected;
  } cases[] = {
      {"admin moves to the front though offline", u"d", Jids({u"a", u"b", u"d", u"c"}), Jids({u"c"}),
       {"d", "c", "a", "b"}},
      {"an admin who is no member changes nothing", u"x", Jids({u"b", u"a"}), {}, {"a", "b"}},
      {"no admin", u"", Jids({u"c", u"b", u"a"}), Jids({u"a", u"c"}), {"a", "c", "b"}},
      {"empty room", u"a", {}, {}, {}},
      {"only the admin", u"a", Jids({u"a"}), {}, {"a"}},
  };
  for (const Case& c : cases) {
    World w;
    for (const CString& jid : c.online) w.online.insert(jid);
    w.order.Reset(c.admin, c.members);
    EXPECT_EQ(Names(w.order.Members()), c.expected) << c.what;
  }
}

TEST(RoomMemberOrder, PinyinKeysIgnoreCaseAndFallBackToJid) {
  World w;
  w.pinyin[u"z@x"] = u"Ai";
  w.pinyin[u"a@x"] = u"zhang";
  w.pinyin[u"m@x"] = u"ai";
  w.order.Reset(CString(), Jids({u"a@x", u"z@x", u"m@x", u"b@x"}));
  // The key is the lower-cased pinyin and the JID: "aim@x", "aiz@x", "b@x", "zhanga@x".
  EXPECT_EQ(Names(w.order.Members()), (std::vector<std::string>{"m@x", "z@x", "b@x", "a@x"}));
}

TEST(RoomMemberOrder, PresenceChangeMovesTheMemberAndKeepsTheAdmin) {
  World w;
  w.order.Reset(u"c", Jids({u"a", u"b", u"c", u"d"}));
  EXPECT_EQ(Names(w.order.Members()), (std::vector<std::string>{"c", "a", "b", "d"}));
  EXPECT_EQ(w.order.IndexOf(u"d"), 3);
  w.online.insert(u"d");
  w.order.Sort();
  EXPECT_EQ(Names(w.order.Members()), (std::vector<std::string>{"c", "d", "a", "b"}));
  EXPECT_EQ(w.order.IndexOf(u"d"), 1);
  EXPECT_TRUE(w.order.Contains(u"d"));
  EXPECT_FALSE(w.order.Contains(u"e"));
  EXPECT_EQ(w.order.IndexOf(u"e"), 4);
  EXPECT_EQ(CStringToUtf8(w.order.Admin()), "c");
}

TEST(RoomMemberOrder, RepositionPutsTheMemberWhereASortWould) {
  // Keys of a few letters, so that many members sort alike.
  struct TieWorld {
    std::set<CString> online;
    std::map<CString, CString> key;
    RoomMemberOrder order{[this](const CString& jid) { return online.count(jid) != 0; },
                          [this](const CString& jid) { return key.at(jid); }};
  };
  TieWorld repositioned, sorted;
  std::vector<CString> members;
  unsigned seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int i = 0; i < 300; ++i) {
    const CString jid = CString::Formatted(u"m%d@x", i);
    members.push_back(jid);
    const CString key = CString::Formatted(u"%c", u'a' + next() % 4);
    repositioned.key[jid] = sorted.key[jid] = key;
  }
  repositioned.order.Reset(u"m5@x", members);
  sorted.order.Reset(u"m5@x", members);
  for (int step = 0; step < 2000; ++step) {
    const CString jid = members[next() % members.size()];
    for (auto* w : {&repositioned, &sorted}) {
      if (w->online.count(jid))
        w->online.erase(jid);
      else
        w->online.insert(jid);
    }
    repositioned.order.Reposition(jid);
    sorted.order.Sort();
    ASSERT_EQ(Names(repositioned.order.Members()), Names(sorted.order.Members()))
        << "after step " << step << " (" << CStringToUtf8(jid) << ")";
  }
  repositioned.order.Reposition(u"nobody@x");  // no member: nothing moves
  EXPECT_EQ(Names(repositioned.order.Members()), Names(sorted.order.Members()));
}

TEST(RoomMemberOrder, EveryMemberComingOnline_LooksUpAFewMembersForEach) {
  // Presence and directory look-ups are what a window's order costs: a sort for each
  // presence of a large room would look up every member each time.
  long lookups = 0;
  std::set<CString> online;
  RoomMemberOrder order([&](const CString& jid) { return ++lookups, online.count(jid) != 0; },
                        [&](const CString& jid) { return ++lookups, jid; });
  std::vector<CString> members;
  for (int i = 0; i < 3000; ++i) members.push_back(CString::Formatted(u"m%04d@x", i));
  order.Reset(u"", members);
  lookups = 0;
  for (const CString& jid : members) {
    online.insert(jid);
    order.Reposition(jid);
  }
  // About 2 + 2 log2(3000) each; a sort each would be 6000 each.
  EXPECT_LT(lookups, 3000L * 64) << "each presence looks up about the whole room";
  EXPECT_EQ(order.Members(), members);  // all online, by key
}

}  // namespace

namespace {

std::vector<std::string> FullySorted(World& w) {
  RoomMemberOrder fresh([&w](const CString& jid) { return w.online.count(jid) != 0; },
                        [&w](const CString& jid) {
                          CString key = w.pinyin.count(jid) ? w.pinyin.at(jid) : CString();
                          key.MakeLower();
                          return key + jid;
                        });
  fresh.Reset(w.order.Admin(), w.order.Members());
  return Names(fresh.Members());
}

// A lost connection forgets every presence first and then tells of each member in turn:
// while the others wait for their turn the panel's order no longer matches what is
// known of them, and each member told of must still land where a sort would put it.
TEST(RoomMemberOrder, PresencesAllGoneBeforeEachIsTold_EndsAsASort) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    World w;
    std::vector<CString> members;
    unsigned s = seed;
    auto next = [&s] { return s = s * 1103515245u + 12345u, (s >> 16) & 0x7fff; };
    for (int i = 0; i < 200; ++i) {
      const CString jid = CString::Formatted(u"m%03d@x", i);
      members.push_back(jid);
      if (next() % 2) w.online.insert(jid);
    }
    for (size_t i = members.size(); i > 1; --i) std::swap(members[i - 1], members[next() % i]);
    w.order.Reset(u"", members);
    std::vector<CString> told = w.order.Members();
    w.online.clear();
    for (size_t i = told.size(); i > 1; --i) std::swap(told[i - 1], told[next() % i]);
    for (const CString& jid : told) w.order.Reposition(jid);
    EXPECT_EQ(Names(w.order.Members()), FullySorted(w)) << "seed " << seed;
  }
}

// A room record may name a member twice: both stay together where a sort puts them.
TEST(RoomMemberOrder, MemberListedTwice_MovesWithItsCopy) {
  World w;
  w.order.Reset(u"", Jids({u"a", u"d", u"b", u"d", u"c"}));
  w.online.insert(u"d");
  w.order.Reposition(u"d");
  EXPECT_EQ(Names(w.order.Members()), FullySorted(w));
  w.online.erase(u"d");
  w.order.Reposition(u"d");
  EXPECT_EQ(Names(w.order.Members()), FullySorted(w));
}

}  // namespace
